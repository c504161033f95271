// The device frame of window 0: every texture layer drawn with its position, zoom,
// rotation, opacity and blend mode, a mask or a second image through the effect's
// passes, read back into the capture layer; and one layer captured into a new image.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/obj_free.h"
#include "graphics/scale.h"

// Renders window 0's texture layers into the back buffer and copies the result into the capture
// layer's pixels. d3d_render_frame drives a frame: it checks the device, clears, opens the scene,
// walks the tree and then reads back. The walk hands each visible layer to d3d_draw_layer, which
// draws it tile by tile with the states of its blend mode, through an effect pass when a mask or
// second image applies. d3d_capture_layer takes the same route for one layer, but into the capture
// texture. Both open the scene and the effect first, because a pass can only run inside a begun
// effect.
ObjNode* g_capture_layer = nullptr;

void d3d_capture_layer_set(ObjNode* node) { g_capture_layer = node; }

namespace {

// Initialising this registers the pointer's address at static start-up, so that g_capture_layer is
// cleared with its node instead of pointing at freed memory.
const bool s_capture_tracked = obj_track_ref(&g_capture_layer);

// The vertices are passed straight from the stack, with sizeof(D3dVertex) as the stride, so
// padding or a new field would shift what the device reads.
static_assert(sizeof(D3dVertex) == D3D_VERTEX_STRIDE, "the vertex layout the device reads");

D3dDevice* dev() { return g_d3d_device.get(); }
D3dEffect* fx() { return g_d3d_effect.get(); }

void rs(uint32_t state, uint32_t value) { plat_d3d_set_render_state(dev(), state, value); }
void tss(uint32_t stage, uint32_t type, uint32_t value) { plat_d3d_set_texture_stage_state(dev(), stage, type, value); }
// Sets one fixed-function stage: the colour operation with its two arguments, then the same for
// alpha. These states count only while no pixel shader is bound, which is why d3d_draw_layer
// unbinds it first.
void stage(uint32_t s, uint32_t op, uint32_t a1, uint32_t a2, uint32_t aop, uint32_t aa1, uint32_t aa2) {
    tss(s, D3DTSS_COLOROP, op);
    tss(s, D3DTSS_COLORARG1, a1);
    tss(s, D3DTSS_COLORARG2, a2);
    tss(s, D3DTSS_ALPHAOP, aop);
    tss(s, D3DTSS_ALPHAARG1, aa1);
    tss(s, D3DTSS_ALPHAARG2, aa2);
}
// The device computes source * src (op) target * dst. MIN and MAX ignore both factors.
void blend(uint32_t src, uint32_t dst, uint32_t op) {
    rs(D3DRS_SRCBLEND, src);
    rs(D3DRS_DESTBLEND, dst);
    rs(D3DRS_BLENDOP, op);
}

constexpr uint32_t TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, FAC = D3DTA_TFACTOR;

// Modes whose vertex colour carries the opacity. The rest get opaque black vertices, which does no
// harm in the default states because those read the texture factor and not the diffuse colour.
bool vertex_alpha_mode(uint8_t mode) {
    switch (mode) {
        case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 98: case 100: return true;
        default: return false;
    }
}

// The stage and blend states of a blend mode. Modes without states of their own draw
// as mode 0 (normal alpha blending) rather than with whatever the last layer left.
int blend_states(uint8_t mode, uint32_t a) {
    switch (mode) {
        // Additive: target + texture * alpha, with the opacity applied through the alpha only.
        case 1:
            stage(0, D3DTOP_SELECTARG1, TEX, CUR, D3DTOP_MODULATE, TEX, DIF);
            stage(1, D3DTOP_DISABLE, TEX, CUR, D3DTOP_DISABLE, TEX, CUR);
            blend(D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD);
            return 0;
        // Subtractive: REVSUBTRACT takes the source, scaled by its alpha, away from the target.
        case 2:
            stage(0, D3DTOP_MODULATE, DIF, TEX, D3DTOP_MODULATE, DIF, TEX);
            stage(1, D3DTOP_DISABLE, TEX, CUR, D3DTOP_DISABLE, TEX, CUR);
            blend(D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT);
            return 0;
        case 3:
            // Replaces the stage 1 texture that d3d_draw_layer has just bound, so blend_states
            // must run after the textures are set.
            if (plat_d3d_set_texture(dev(), 1, g_d3d_white_tex.get()) != D3D_OK) return -1;
            rs(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
            stage(0, D3DTOP_MODULATE, DIF, TEX, D3DTOP_MODULATE, DIF, TEX);
            // Multiply must fade towards white, not black: the result is current * alpha + white *
            // (1 - alpha). At alpha 0 the target is multiplied by 1 and stays unchanged.
            stage(1, D3DTOP_BLENDCURRENTALPHA, CUR, TEX, D3DTOP_SELECTARG1, CUR, CUR);
            blend(D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD);
            return 0;
        case 5:
            // Screen: source * (1 - target) + target. Stage 1 fades towards black here, since
            // black adds nothing where the layer is transparent.
            if (plat_d3d_set_texture(dev(), 1, g_d3d_black_tex.get()) != D3D_OK) return -1;
            stage(0, D3DTOP_MODULATE, TEX, DIF, D3DTOP_MODULATE, TEX, DIF);
            stage(1, D3DTOP_BLENDCURRENTALPHA, CUR, TEX, D3DTOP_SELECTARG1, CUR, CUR);
            blend(D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD);
            return 0;
        case 6:
            stage(0, D3DTOP_MODULATE, TEX, DIF, D3DTOP_MODULATE, TEX, DIF);
            stage(1, D3DTOP_DISABLE, TEX, CUR, D3DTOP_DISABLE, TEX, CUR);
            blend(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX);
            return 0;
        case 7:
            // MIN keeps the darker channel, so transparent parts have to fade to white; the
            // texture factor supplies it without a second texture.
            rs(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
            stage(0, D3DTOP_MODULATE, TEX, DIF, D3DTOP_MODULATE, TEX, DIF);
            stage(1, D3DTOP_BLENDCURRENTALPHA, CUR, FAC, D3DTOP_SELECTARG1, CUR, CUR);
            blend(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN);
            return 0;
        case 9:
            stage(0, D3DTOP_MODULATE, TEX, DIF, D3DTOP_MODULATE, TEX, DIF);
            stage(1, D3DTOP_DISABLE, TEX, CUR, D3DTOP_DISABLE, TEX, CUR);
            // Exclusion: s * (1 - d) + d * (1 - s). A white source inverts the target and a black
            // one leaves it alone.
            blend(D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD);
            return 0;
        default:
            // The opacity goes into the alpha byte of the texture factor, e.g. 128 gives
            // 0x80000000, and stage 0 multiplies the texture's alpha by it.
            rs(D3DRS_TEXTUREFACTOR, a << 24);
            stage(0, D3DTOP_SELECTARG1, TEX, CUR, D3DTOP_MODULATE, TEX, FAC);
            stage(1, D3DTOP_SELECTARG1, TEX, CUR, D3DTOP_MODULATE, TEX, FAC);
            tss(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            tss(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
            blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
            return 0;
    }
}

// The fraction of a position as the 16.16 fixed point keeps it.
float frac16(float p) {
    // 10.25 becomes 671744, whose remainder by 65536 is 16384, so the result is 0.25. The
    // remainder keeps the sign: -0.5 stays -0.5.
    const int64_t q = int64_t(double(p) * 65536.0);
    return float(q % 65536) / 65536.0f;
}

void sampler_filters() {
    auto tex_filter = [](uint8_t f) { return f == 0 ? D3DTEXF_POINT : f == 2 ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR; };
    auto mip_filter = [](uint8_t f) {
        return f == 0xFF ? D3DTEXF_NONE : f == 0 ? D3DTEXF_POINT : f == 1 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC;
    };
    // Both samplers get the same filters, because stage 1 holds the mask or second image that is
    // drawn together with the layer's own tile in stage 0.
    for (uint32_t s = 0; s < 2; ++s) {
        plat_d3d_set_sampler_state(dev(), s, D3DSAMP_MAGFILTER, tex_filter(g_mag_filter));
        plat_d3d_set_sampler_state(dev(), s, D3DSAMP_MINFILTER, tex_filter(g_min_filter));
        plat_d3d_set_sampler_state(dev(), s, D3DSAMP_MIPFILTER, mip_filter(g_tex_mip_filter));
    }
}

// A layer named by a mask or second-image path. -1 when the path cannot be resolved;
// a path naming no node gives none.
int resolve(const char* path, ObjAttr** out) {
    *out = nullptr;
    // No path is the usual case of a layer without a mask or second image, so it counts as success
    // with *out left null.
    if (!path || !path[0]) return 0;
    char full[TREE_PATH_MAX];
    if (tree_resolve_path(full, path, g_layer_cwd, 1) < 0) return -1;
    *out = attr_of(tree_find(g_layer_root, full, 0));
    return 0;
}

// Gives null for a missing layer, a missing tile table or an index past its end. A mask with fewer
// tiles than the layer therefore binds no texture for the surplus tiles.
D3dTexture* tile_of(const ObjAttr* a, int index) {
    if (!a || !a->tiles || index >= int(a->tile_cols) * int(a->tile_rows)) return nullptr;
    return static_cast<D3dTexture*>(a->tiles[index]);
}

}  // namespace

void d3d_build_vertices(void* vertex, float x, float y, uint32_t colour, float u, float v) {
    d3d_make_vertex(static_cast<D3dVertex*>(vertex), x, y, 0.0f, colour, u, v);
}

// Shifts the corners of one quad in place; no matrix is involved. `vertices` must hold four
// D3dVertex entries.
void d3d_build_matrix(void* vertices, float tx, float ty, float tz) {
    auto* v = static_cast<D3dVertex*>(vertices);
    for (int i = 0; i < 4; ++i) {
        v[i].x += tx;
        v[i].y += ty;
        v[i].z += tz;
    }
}

// Fills the current render target with transparent black, so the target must be set before the
// call. Depth is not touched.
void d3d_clear() { plat_d3d_clear(dev(), D3DCLEAR_TARGET, 0, 1.0f, 0); }

void d3d_effect_end() {
    if (fx()) plat_d3dx_effect_end(fx());
}

int d3d_draw_layer(ObjAttr* image, ObjAttr* mask, ObjAttr* second, int draw, uint8_t blend_mode) {
    if (!image || !dev() || !tile_of(image, 0)) return 0;
    // The clamp keeps the multiplication below from carrying between bytes: 128 * 0x01010101 is
    // 0x80808080, the same value in alpha, red, green and blue.
    const uint32_t a = draw ? uint32_t(std::clamp<int32_t>(image->opacity, 0, 255)) : 0;
    const uint32_t colour = vertex_alpha_mode(blend_mode) ? a * 0x01010101u : 0xFF000000u;

    // The character runtime has already placed, scaled and rotated the player inside its
    // frame-size tile, so the tile is drawn at 0,0 in full size and unrotated. Using the layer's
    // values here would apply them twice.
    const bool emote = image->kind == 2 && g_emote_present;
    const float X = emote ? 0.f : float(image->x100) / 100.f, Y = emote ? 0.f : float(image->y100) / 100.f;
    // The zoom is stored in hundredths of a percent: 15000 becomes 150, and a 256-pixel tile is
    // then drawn 384 wide.
    const float Zx = emote ? 100.f : float(image->zoom_x) / 100.f, Zy = emote ? 100.f : float(image->zoom_y) / 100.f;
    float R[3] = {0, 0, 0};
    if (!emote)
        for (int i = 0; i < 3; ++i) R[i] = image->rot[i] / 100.f;
    const float Ox = float(image->origin_x) / 100.f, Oy = float(image->origin_y) / 100.f;
    D3dMatrix rot;
    // Degrees to radians. The angles are stored in hundredths of a degree, so 9000 becomes 90 and
    // then about 1.5708.
    constexpr double k_rad = 0.01745329238474369;
    plat_d3dx_matrix_rotation_yaw_pitch_roll(&rot, float(R[0] * k_rad), float(R[1] * k_rad), float(R[2] * k_rad));
    const bool rotated = R[0] != 0 || R[1] != 0 || R[2] != 0;

    plat_d3d_set_pixel_shader_none(dev());
    int pass = -1;
    // A mask wins over a second image, but only with a softness of at least 1; that also keeps the
    // division by mask_soft further down away from zero.
    if (mask && image->mask_soft >= 1)
        pass = 1;
    else if (second)
        pass = 0;
    // Without an effect, or when the pass cannot begin, the layer is still drawn, with the plain
    // stage states and no mask or second image.
    if (pass >= 0 && (!fx() || plat_d3dx_effect_begin_pass(fx(), uint32_t(pass)) != D3D_OK)) pass = -1;

    int result = 0;
    const int cols = image->tile_cols, rows = image->tile_rows;
    // Direct3D 9 puts pixel centres on whole coordinates, so the quad moves by half a pixel to
    // line texels up with pixels.
    float top = Y - 0.5f;
    for (int r = 0; r < rows && result == 0; ++r) {
        const float th = float(image->tile_heights[r]);
        const float bottom = top + th * Zy / 100.f;
        float left = X - 0.5f;
        for (int c = 0; c < cols; ++c) {
            const int index = r * cols + c;
            const float tw = float(image->tile_widths[c]);
            const float right = left + tw * Zx / 100.f;
            // Nudges the texture coordinate by a quarter of the position's sub-pixel part. With X
            // = 10.25 the left edge is 9.75, and on a 256-wide tile the shift is 0.75 / 256 / 4,
            // about 0.0007.
            auto du = [&](float p) { return frac16(p) / tw / 4.f; };
            auto dv = [&](float p) { return frac16(p) / th / 4.f; };
            D3dVertex v[4] = {};
            // Bottom left, bottom right, top left, top right: the order a triangle strip needs to
            // cover the quad with two triangles.
            d3d_build_vertices(&v[0], left, bottom, colour, du(left), 1 + dv(bottom));
            d3d_build_vertices(&v[1], right, bottom, colour, 1 + du(right), 1 + dv(bottom));
            d3d_build_vertices(&v[2], left, top, colour, du(left), dv(top));
            d3d_build_vertices(&v[3], right, top, colour, 1 + du(right), dv(top));
            if (rotated) {
                // Moves the pivot to 0,0 for the rotation and back afterwards; otherwise the layer
                // would swing around the window's top left corner.
                d3d_build_matrix(v, -Ox, -Oy, 0);
                for (D3dVertex& p : v) {
                    const D3dVector3 q = plat_d3dx_transform_coord({p.x, p.y, p.z}, rot);
                    p.x = q.x, p.y = q.y, p.z = q.z;
                }
                d3d_build_matrix(v, Ox, Oy, 0);
            }
            D3dTexture* own = tile_of(image, index);
            // Tiles are paired by index alone, so a mask or second image lines up only when it is
            // cut into the same grid as the layer.
            D3dTexture* extra = pass == 1 ? tile_of(mask, index) : pass == 0 ? tile_of(second, index) : nullptr;
            if (plat_d3d_set_texture(dev(), 2, nullptr) != D3D_OK || plat_d3d_set_texture(dev(), 0, own) != D3D_OK ||
                plat_d3d_set_texture(dev(), 1, extra) != D3D_OK || blend_states(blend_mode, a) != 0) {
                // The break leaves the column loop and `result` stops the row loop, so the pass is
                // still ended below.
                result = -1;
                break;
            }
            if (pass == 0) {
                plat_d3dx_effect_set_texture(fx(), "KS_Texture1", own);
                plat_d3dx_effect_set_texture(fx(), "KS_Texture2", extra);
                plat_d3dx_effect_set_float(fx(), "KS_AlphaVal", float(image->opacity) / 256.f);
                plat_d3dx_effect_set_float(fx(), "KS_FadeVal", float(image->fade) / 256.f);
                // Parameters changed inside a running pass reach the device only after a commit,
                // so each tile needs its own before the draw call.
                plat_d3dx_effect_commit(fx());
            } else if (pass == 1) {
                plat_d3dx_effect_set_texture(fx(), "KS_Texture1", own);
                plat_d3dx_effect_set_texture(fx(), "KS_Texture2", extra);
                plat_d3dx_effect_set_float(fx(), "KS_AlphaVal", float(image->opacity) / 256.f);
                const double soft = image->mask_soft;
                // The softer the edge, the smaller the factor on the level: level 128 with
                // softness 1 gives 128 * 384 / 65536 = 0.75, and level 256 with softness 2 gives
                // exactly 1.
                plat_d3dx_effect_set_float(fx(), "KS_FadeVal", float(image->mask_level * (256.0 / soft + 128.0) / 65536.0));
                plat_d3dx_effect_set_float(fx(), "KS_FadeVal2", float(soft));
                plat_d3dx_effect_commit(fx());
            }
            if (plat_d3d_draw_primitive_up(dev(), D3DPT_TRIANGLESTRIP, 2, v, sizeof(D3dVertex)) != D3D_OK) {
                result = -1;
                break;
            }
            // The next tile starts at the exact edge of this one, so rounding cannot open a gap
            // between them.
            left = right;
        }
        top = bottom;
    }
    if (pass >= 0) plat_d3dx_effect_end_pass(fx());
    return result;
}

int d3d_draw_tree(ObjNode* node) {
    ObjAttr* na = attr_of(node);
    if (!na || !na->pixels) return 0;
    for (ObjNode* c = node->first_child; c; c = c->next) {
        // A group's children are drawn before its own image and so lie under it. They are also
        // drawn before the group's own visibility and opacity are tested.
        if (c->is_group && d3d_draw_tree(c) != 0) return -1;
        ObjAttr* a = attr_of(c);
        if (!a) return 0;
        if (a->kind == 0 || a->visible == 0 || a->opacity == 0) continue;
        if (!a->pixels) return 0;
        if (a->kind == 2 && g_emote_present) {
            D3dSurface* target = nullptr;
            // The runtime draws the character into the layer's single tile first; d3d_draw_layer
            // then uses that tile like any other texture.
            if (D3dTexture* t = tile_of(a, 0); t && plat_d3d_texture_surface(t, 0, &target) == D3D_OK) {
                plat_d3d_set_render_target(dev(), 0, target);
                plat_d3d_clear(dev(), D3DCLEAR_TARGET, 0x00808080u, 1.0f, 0);
                g_d3d_emote_hooks.draw_layer(a);
                // The tile must stop being the render target before it is sampled. Going back to
                // the back buffer ties this walk to the device frame: a caller with another target
                // would lose it here.
                plat_d3d_set_render_target(dev(), 0, g_d3d_backbuffer.get());
                plat_d3d_release(target);
            }
        }
        ObjAttr *mask = nullptr, *second = nullptr;
        if (resolve(a->mask_path, &mask) != 0 || resolve(a->second_path, &second) != 0) return -1;
        // The result is ignored on purpose of the walk: one layer that fails to draw does not keep
        // the following ones off the frame.
        d3d_draw_layer(a, mask, second, 1, a->blend_mode);
    }
    return 0;
}

int d3d_readback(D3dSurface* surface, uint8_t* pixels, int32_t width, int32_t height) {
    if (!surface || !pixels || !g_d3d_readback_surface || width <= 0 || height <= 0) return -1;
    // The read-back surface has the frame size of the last start, so a larger request would read
    // past its rows.
    if (width > g_d3d_frame_w || height > g_d3d_frame_h) return -1;
    D3dSurface* rb = g_d3d_readback_surface.get();
    if (plat_d3d_render_target_data(dev(), surface, rb) != D3D_OK) return -1;
    D3dLockedRect lr{};
    if (plat_d3d_lock(rb, &lr, 0) != D3D_OK) return -1;
    // Row by row, because the surface's pitch may be larger than width * 4 while the destination
    // is packed.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixels + size_t(y) * size_t(width) * 4, lr.bits + size_t(y) * size_t(lr.pitch), size_t(width) * 4);
    return plat_d3d_unlock(rb) == D3D_OK ? 0 : -1;
}

void d3d_render_frame() {
    if (!g_gpu_active && !g_gpu_present && !g_capture_layer) return;
    // Comes before any other device call, since it may rebuild the device and its targets.
    if (!d3d_check_device()) return;
    // The presentation surface of the active mode is never made: that frame goes to
    // the back buffer too, without the effect and without a read-back.
    plat_d3d_set_render_target(dev(), 0, g_d3d_backbuffer.get());
    d3d_clear();
    plat_d3d_begin_scene(dev());
    if (!g_gpu_active) {
        // Stays begun for the whole walk, so that each layer can open its own pass inside it.
        if (fx()) plat_d3dx_effect_begin(fx(), nullptr, 0);
        sampler_filters();
    }
    d3d_draw_tree(g_windows[0] ? g_windows[0]->root_node : nullptr);
    if (!g_gpu_active) d3d_effect_end();
    plat_d3d_end_scene(dev());
    if (g_gpu_active) return;
    ObjAttr* cap = attr_of(g_capture_layer);
    const WindowRec* w0 = g_windows[0];
    // The sizes must match exactly, since the read-back writes rows of the capture layer's width.
    // The layer is marked dirty only after new pixels have arrived.
    if (cap && w0 && cap->pixels && cap->width == w0->width && cap->height == w0->height &&
        d3d_readback(g_d3d_backbuffer.get(), cap->pixels, cap->width, cap->height) == 0)
        comp_mark_dirty(g_capture_layer);
}

void d3d_capture_end() {
    d3d_effect_end();
    plat_d3d_end_scene(dev());
}

int d3d_capture_layer(ObjNode* src, ObjNode* dst) {
    ObjAttr* s = attr_of(src);
    ObjAttr* d = attr_of(dst);
    if (!dev() || !g_d3d_backbuffer || !s || !d || !g_windows[0]) return 0;
    D3dSurface* target = nullptr;
    // Drawing into a texture of its own leaves the back buffer's picture alone. The surface
    // obtained here holds a reference, which each later exit has to release.
    if (plat_d3d_texture_surface(g_d3d_capture_tex.get(), 0, &target) != D3D_OK) return 0;
    if (plat_d3d_set_render_target(dev(), 0, target) != D3D_OK) {
        plat_d3d_release(target);
        return 0;
    }
    d3d_clear();
    plat_d3d_begin_scene(dev());
    if (fx()) plat_d3dx_effect_begin(fx(), nullptr, 0);
    sampler_filters();
    d3d_draw_layer(s, nullptr, nullptr, 1, s->blend_mode);
    d3d_capture_end();
    const int32_t w = g_windows[0]->width, h = g_windows[0]->height;
    // Allocated before the destination is touched, so running out of memory leaves its old image
    // in place.
    PixelBuf* px = img_alloc_pixels(nullptr, w, h, "");
    if (!px) {
        plat_d3d_release(target);
        return -1;
    }
    cg_set_pixels(d, px, w, h);
    comp_mark_dirty(dst);
    // Reads through d->pixels, so it must follow cg_set_pixels, which gives the destination its
    // new image.
    d3d_readback(target, d->pixels, w, h);
    // The capture texture stays bound as render target; d3d_render_frame sets the back buffer
    // again before it draws.
    plat_d3d_release(target);
    return 0;
}
