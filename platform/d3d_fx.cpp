// The drawing device's effect object (its parameters and pass state; the passes
// themselves run in the rasteriser) and the utility calls: a texture from a BMP image
// in memory, surface conversion with dither, and the matrix functions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/bytes.h"
#include "platform/d3d_internal.h"

namespace {

constexpr char k_effect_text[] = "fx_2_0 technique KS_ShaderTest1 { pass 0 pass 1 pass 2 pass 3 }";
// Any value but 0 would do, since 0 stands for no technique in the lookup and in the effect.
constexpr uintptr_t k_technique = 1;

// Compares generations rather than device pointers; a null on either side counts as different.
bool same_device(const D3dDevice* dev, const D3dObject* o) { return dev && o && o->generation == dev->generation; }

// The new reference is taken before the old one is dropped; the other order could free a texture
// that is set again into the slot holding its last reference.
void set_tex(D3dTexture*& slot, D3dTexture* tex) {
    plat_d3d_add_ref(tex);
    if (slot) plat_d3d_release(slot);
    slot = tex;
}

// Each slot's reference is exchanged first, and only then does the plain assignment bring the
// floats over. Assignment alone would copy pointers without counting them. A new float field is
// copied by itself, but a fourth texture needs both loops and `keep` widened.
void copy_params(D3dFxParams& to, const D3dFxParams& from) {
    for (int i = 0; i < 3; ++i) set_tex(to.tex[i], from.tex[i]);
    D3dTexture* keep[3] = {to.tex[0], to.tex[1], to.tex[2]};
    to = from;
    for (int i = 0; i < 3; ++i) to.tex[i] = keep[i];
}

// Copies the four bits into both halves of the byte, so 15 becomes 255 and 8 becomes 136.
uint8_t expand4(uint32_t v) { return uint8_t(v * 17); }
// Nearest of sixteen levels: 128 gives (1920 + 127) / 255 = 8. The clamp matters for dithering,
// where the carried error can push a value outside a byte.
uint32_t quantise4(int32_t v) { return uint32_t((std::clamp(v, 0, 255) * 15 + 127) / 255); }

// BGRA bytes of one pixel of a surface.
void read_px(const D3dSurface* s, uint32_t x, uint32_t y, uint8_t out[4]) {
    // There is no bounds check, so x and y must lie inside the surface. A format other than
    // A8R8G8B8 is read as 16 bits, low byte first: 0xF084 gives blue 68, green 136, red 0, alpha
    // 255.
    const uint8_t* row = s->bits.data() + size_t(y) * s->pitch;
    if (s->format == D3DFMT_A8R8G8B8) {
        std::memcpy(out, row + size_t(x) * 4, 4);
        return;
    }
    const uint16_t v = uint16_t(row[x * 2] | (row[x * 2 + 1] << 8));
    out[0] = expand4(v & 15);
    out[1] = expand4((v >> 4) & 15);
    out[2] = expand4((v >> 8) & 15);
    out[3] = expand4(v >> 12);
}

}  // namespace

// The effect as the engine ships it: the device recognises its description and runs
// the passes it names.
const char* const k_plat_d3d_effect_data = k_effect_text;
// Leaves out the terminating zero, because creation compares exactly this many bytes and one more
// would make the match fail.
const uint32_t k_plat_d3d_effect_size = sizeof k_effect_text - 1;

// Accepts only the text above, byte for byte, and needs no terminator in `data`. `out` is nulled
// before the other checks, so a failed call leaves null there.
int32_t plat_d3dx_create_effect(D3dDevice* dev, const void* data, uint32_t size, uint32_t, D3dEffect** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!dev || !data) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_EFFECT)) return f;
    const std::string_view given(static_cast<const char*>(data), size);
    if (given != std::string_view(k_effect_text)) return D3DXERR_INVALIDDATA;
    auto* e = new (std::nothrow) D3dEffect();
    if (!e) return D3D_E_OUTOFMEMORY;
    // The device pointer is stored without taking a reference, so the device must still exist
    // whenever a pass begins or ends.
    e->device = dev;
    e->generation = dev->generation;
    d3d_count_made();
    *out = e;
    return D3D_OK;
}

// Every failure, an injected one included, answers 0, which setting the technique then refuses.
uintptr_t plat_d3dx_effect_technique(D3dEffect* fx, const char* name) {
    if (!fx || !name || d3d_fault(D3D_CALL_TECHNIQUE) != 0) return 0;
    return std::string_view(name) == "KS_ShaderTest1" ? k_technique : 0;
}

int32_t plat_d3dx_effect_set_technique(D3dEffect* fx, uintptr_t technique) {
    if (!fx || technique != k_technique) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_SET_TECHNIQUE)) return f;
    fx->technique = technique;
    return D3D_OK;
}

int32_t plat_d3dx_effect_begin(D3dEffect* fx, uint32_t* passes, uint32_t) {
    // A technique must be set first, and a second begin without an end is refused.
    if (!fx || fx->technique == 0 || fx->begun) return D3DERR_INVALIDCALL;
    fx->begun = true;
    // Agrees with the highest pass number, 3, that beginning a pass accepts.
    if (passes) *passes = 4;
    return D3D_OK;
}

int32_t plat_d3dx_effect_begin_pass(D3dEffect* fx, uint32_t pass) {
    // Passes don't nest: the open one must end before the next begins.
    if (!fx || !fx->begun || fx->pass >= 0 || pass > 3) return D3DERR_INVALIDCALL;
    fx->pass = int32_t(pass);
    // Takes a snapshot of the parameters. Setters called during the pass write to `pending` only
    // and reach drawing through a commit or the next pass.
    copy_params(fx->committed, fx->pending);
    fx->device->active_fx = fx;
    return D3D_OK;
}

int32_t plat_d3dx_effect_commit(D3dEffect* fx) {
    if (!fx || fx->pass < 0) return D3DERR_INVALIDCALL;
    copy_params(fx->committed, fx->pending);
    return D3D_OK;
}

int32_t plat_d3dx_effect_end_pass(D3dEffect* fx) {
    if (!fx || fx->pass < 0) return D3DERR_INVALIDCALL;
    fx->pass = -1;
    // Another effect may have begun a pass since then and taken this place; its pointer must stay.
    if (fx->device->active_fx == fx) fx->device->active_fx = nullptr;
    return D3D_OK;
}

int32_t plat_d3dx_effect_end(D3dEffect* fx) {
    if (!fx || !fx->begun) return D3DERR_INVALIDCALL;
    // Closes a pass left open; otherwise `pass` would block the next one and the device would go
    // on pointing here. The committed textures stay referenced after the end, until a later
    // snapshot replaces them.
    if (fx->pass >= 0) plat_d3dx_effect_end_pass(fx);
    fx->begun = false;
    return D3D_OK;
}

int32_t plat_d3dx_effect_set_texture(D3dEffect* fx, const char* name, D3dTexture* tex) {
    // A null texture is allowed and empties the slot, while one from another device generation is
    // refused.
    if (!fx || !name || (tex && !same_device(fx->device, tex))) return D3DERR_INVALIDCALL;
    const std::string_view n(name);
    const int i = n == "KS_Texture1" ? 0 : n == "KS_Texture2" ? 1 : n == "KS_Texture3" ? 2 : -1;
    if (i < 0) return D3DERR_INVALIDCALL;
    set_tex(fx->pending.tex[i], tex);
    return D3D_OK;
}

int32_t plat_d3dx_effect_set_float(D3dEffect* fx, const char* name, float value) {
    if (!fx || !name) return D3DERR_INVALIDCALL;
    // Names must match exactly, case included. The value is stored without a range check.
    const std::string_view n(name);
    if (n == "KS_AlphaVal")
        fx->pending.alpha = value;
    else if (n == "KS_FadeVal")
        fx->pending.fade = value;
    else if (n == "KS_FadeVal2")
        fx->pending.fade2 = value;
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

namespace {
// Returns a pointer into the given parameters, not a copy, or null for an unknown name.
float* float2_of(D3dFxParams& p, std::string_view n) {
    if (n == "KS_TexSize") return p.tex_size;
    if (n == "KS_TexDiffU") return p.tex_diff_u;
    if (n == "SharpN") return p.sharp;
    return nullptr;
}
}  // namespace

int32_t plat_d3dx_effect_get_float2(D3dEffect* fx, const char* name, float out[2]) {
    // The pointers are tested before the lookup because a string_view can't be built from null. It
    // reads `pending`, so the answer may be ahead of what a running pass uses.
    float* f = fx && name && out ? float2_of(fx->pending, name) : nullptr;
    if (!f) return D3DERR_INVALIDCALL;
    out[0] = f[0];
    out[1] = f[1];
    return D3D_OK;
}

int32_t plat_d3dx_texture_from_bmp(D3dDevice* dev, const void* data, uint32_t size, uint32_t usage, uint32_t format,
                                   uint32_t pool, uint32_t filter, D3dTexture** out) {
    d3d_raster_flush();
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!dev || !data || (filter & 0xFF) != D3DX_FILTER_BOX) return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_TEXTURE_FROM_BMP)) return f;
    const auto* b = static_cast<const uint8_t*>(data);
    // A BMP's 14-byte file header and 40-byte info header must be present before any field is
    // read.
    if (size < 54 || b[0] != 'B' || b[1] != 'M') return D3DXERR_INVALIDDATA;
    const uint32_t offset = le_load32(b + 10);
    const uint32_t info = le_load32(b + 14);
    const int32_t w = int32_t(le_load32(b + 18));
    // The sign gives the row order: positive heights are stored bottom row first, negative ones
    // top row first.
    const int32_t h_signed = int32_t(le_load32(b + 22));
    const uint16_t planes = le_load16(b + 26), bpp = le_load16(b + 28);
    const uint32_t compression = le_load32(b + 30);
    if (info < 40 || planes != 1 || (bpp != 32 && bpp != 24) || compression != 0) return D3DXERR_INVALIDDATA;
    // These limits keep the negation below from overflowing and the size of the pixel data within
    // 2^30 bytes.
    if (w <= 0 || w > 16384 || h_signed == 0 || h_signed < -16384 || h_signed > 16384) return D3DXERR_INVALIDDATA;
    const uint32_t h = uint32_t(h_signed < 0 ? -h_signed : h_signed);
    // Rows are padded to a multiple of four bytes: five pixels of 24 bits take 15 bytes, stored as
    // 16.
    const uint64_t stride = (uint64_t(w) * (bpp / 8) + 3) & ~uint64_t(3);
    // The sum is made in 64 bits, since a large offset would wrap around in 32 and pass the test.
    if (offset < 54 || uint64_t(offset) + stride * h > size) return D3DXERR_INVALIDDATA;
    D3dTexture* t = nullptr;
    // Made only after the whole image has passed its checks, so no later exit has to release it.
    if (const int32_t r = plat_d3d_create_texture(dev, uint32_t(w), h, 1, usage, format, pool, &t)) return r;
    D3dSurface* s = t->level0;
    for (uint32_t y = 0; y < h; ++y) {
        // For a height of 4 stored bottom first, y = 0 reads stored row 3.
        const uint8_t* row = b + offset + stride * (h_signed > 0 ? h - 1 - y : y);
        for (uint32_t x = 0; x < uint32_t(w); ++x) {
            const uint8_t* p = row + size_t(x) * (bpp / 8);
            // 24-bit images carry no alpha and become opaque.
            const uint8_t a = bpp == 32 ? p[3] : 255;
            if (format == D3DFMT_A8R8G8B8) {
                uint8_t* d = s->bits.data() + size_t(y) * s->pitch + size_t(x) * 4;
                d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = a;
            } else {
                const uint16_t v = uint16_t(quantise4(p[0]) | (quantise4(p[1]) << 4) | (quantise4(p[2]) << 8) |
                                            (quantise4(a) << 12));
                uint8_t* d = s->bits.data() + size_t(y) * s->pitch + size_t(x) * 2;
                d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
            }
        }
    }
    *out = t;
    return D3D_OK;
}

int32_t plat_d3dx_load_surface(D3dSurface* dst, D3dSurface* src, uint32_t filter) {
    d3d_raster_flush();
    // A surface can't be converted onto itself. With the equal sizes required next, the box filter
    // has nothing to scale.
    if (!dst || !src || dst == src || (filter & 0xFF) != D3DX_FILTER_BOX) return D3DERR_INVALIDCALL;
    if (dst->width != src->width || dst->height != src->height || dst->generation != src->generation)
        return D3DERR_INVALIDCALL;
    if (const int32_t f = d3d_fault(D3D_CALL_LOAD_SURFACE)) return f;
    const uint32_t w = dst->width, h = dst->height;
    // Nothing is lost going to eight bits per channel, so the dither flag has no effect here.
    if (dst->format == D3DFMT_A8R8G8B8) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) read_px(src, x, y, dst->bits.data() + size_t(y) * dst->pitch + x * 4);
        return D3D_OK;
    }
    // Into four bits per channel; with diffusion each pixel's rounding error moves on to
    // its right and lower neighbours (7, 3, 5 and 1 sixteenths).
    const bool dither = (filter & D3DX_FILTER_DITHER_DIFFUSION) != 0;
    // Pixel x keeps its error in slot x + 1. The spare slot at each end takes what the edge pixels
    // push outside the row, so no edge test is needed, and that share is dropped.
    std::vector<int32_t> err_row(size_t(w + 2) * 4, 0), err_next(size_t(w + 2) * 4, 0);
    for (uint32_t y = 0; y < h; ++y) {
        // After the swap this buffer still holds the errors of the row just finished.
        std::fill(err_next.begin(), err_next.end(), 0);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t px[4];
            read_px(src, x, y, px);
            uint32_t q[4];
            for (int c = 0; c < 4; ++c) {
                // Errors are stored in sixteenths and divided only here, after the shares of
                // several neighbours have added up.
                const int32_t want = px[c] + (dither ? err_row[(x + 1) * 4 + c] / 16 : 0);
                q[c] = quantise4(want);
                if (!dither) continue;
                // Measured from the clamped value, so an overshoot past 0 or 255 is not carried
                // on. For 110 the level is 6, which reads back as 102: the error is 8, the right
                // neighbour gets 56, and 56 / 16 adds 3 to it.
                const int32_t e = std::clamp(want, 0, 255) - expand4(q[c]);
                err_row[(x + 2) * 4 + c] += e * 7;
                err_next[x * 4 + c] += e * 3;
                err_next[(x + 1) * 4 + c] += e * 5;
                err_next[(x + 2) * 4 + c] += e;
            }
            const uint16_t v = uint16_t(q[0] | (q[1] << 4) | (q[2] << 8) | (q[3] << 12));
            uint8_t* d = dst->bits.data() + size_t(y) * dst->pitch + size_t(x) * 2;
            d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
        }
        std::swap(err_row, err_next);
    }
    return D3D_OK;
}

D3dMatrix* plat_d3dx_matrix_multiply(D3dMatrix* out, const D3dMatrix* a, const D3dMatrix* b) {
    // Built in a local so that `out` may be the same matrix as a or b. With row vectors the
    // product applies a first, then b.
    D3dMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
    return out;
}

D3dMatrix* plat_d3dx_matrix_translation(D3dMatrix* out, float x, float y, float z) {
    *out = {};
    // The offset sits in the fourth row, where transform_coord adds it. With zeros this is the
    // identity that the rotation functions start from.
    out->m[0][0] = out->m[1][1] = out->m[2][2] = out->m[3][3] = 1;
    out->m[3][0] = x, out->m[3][1] = y, out->m[3][2] = z;
    return out;
}

D3dMatrix* plat_d3dx_matrix_rotation_z(D3dMatrix* out, float angle) {
    plat_d3dx_matrix_translation(out, 0, 0, 0);
    const float c = std::cos(angle), s = std::sin(angle);
    // A positive quarter turn takes (1, 0) to (0, 1).
    out->m[0][0] = c, out->m[0][1] = s;
    out->m[1][0] = -s, out->m[1][1] = c;
    return out;
}

// Roll about z first, then pitch about x, then yaw about y.
D3dMatrix* plat_d3dx_matrix_rotation_yaw_pitch_roll(D3dMatrix* out, float yaw, float pitch, float roll) {
    D3dMatrix z, x, y, zx;
    plat_d3dx_matrix_rotation_z(&z, roll);
    plat_d3dx_matrix_translation(&x, 0, 0, 0);
    // A positive pitch turns the y axis towards z, and the yaw below turns the z axis towards x.
    x.m[1][1] = std::cos(pitch), x.m[1][2] = std::sin(pitch);
    x.m[2][1] = -std::sin(pitch), x.m[2][2] = std::cos(pitch);
    plat_d3dx_matrix_translation(&y, 0, 0, 0);
    y.m[0][0] = std::cos(yaw), y.m[0][2] = -std::sin(yaw);
    y.m[2][0] = std::sin(yaw), y.m[2][2] = std::cos(yaw);
    // The order of the two products matters, since each multiplication applies its left matrix
    // first.
    plat_d3dx_matrix_multiply(&zx, &z, &x);
    return plat_d3dx_matrix_multiply(out, &zx, &y);
}

D3dMatrix* plat_d3dx_matrix_look_at_lh(D3dMatrix* out, const D3dVector3* eye, const D3dVector3* at,
                                       const D3dVector3* up) {
    auto sub = [](D3dVector3 a, D3dVector3 b) { return D3dVector3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](D3dVector3 a, D3dVector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto cross = [](D3dVector3 a, D3dVector3 b) {
        return D3dVector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto norm = [&](D3dVector3 a) {
        const float l = std::sqrt(dot(a, a));
        // A zero vector is returned as it is instead of being divided by zero. When eye and target
        // coincide, the axes come out as zeros, not NaN.
        return l > 0 ? D3dVector3{a.x / l, a.y / l, a.z / l} : a;
    };
    const D3dVector3 zaxis = norm(sub(*at, *eye));
    const D3dVector3 xaxis = norm(cross(*up, zaxis));
    // Needs no normalising when the other two are at right angles and of unit length.
    const D3dVector3 yaxis = cross(zaxis, xaxis);
    *out = {};
    // The axes fill the columns, so a row vector times this matrix yields its dot product with
    // each axis.
    out->m[0][0] = xaxis.x, out->m[0][1] = yaxis.x, out->m[0][2] = zaxis.x;
    out->m[1][0] = xaxis.y, out->m[1][1] = yaxis.y, out->m[1][2] = zaxis.y;
    out->m[2][0] = xaxis.z, out->m[2][1] = yaxis.z, out->m[2][2] = zaxis.z;
    // Moves the eye to the origin. From eye (0, 0, -5) looking at the origin, the z entry is 5, so
    // the origin lands five units ahead.
    out->m[3][0] = -dot(xaxis, *eye), out->m[3][1] = -dot(yaxis, *eye), out->m[3][2] = -dot(zaxis, *eye);
    out->m[3][3] = 1;
    return out;
}

D3dVector3 plat_d3dx_transform_coord(const D3dVector3& v, const D3dMatrix& m) {
    const float x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0];
    const float y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1];
    const float z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2];
    const float w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + m.m[3][3];
    // Divides by w for projective matrices; affine ones give w = 1. At w = 0 the undivided
    // coordinates come back, so a caller can't tell that case from the result.
    return w != 0 ? D3dVector3{x / w, y / w, z / w} : D3dVector3{x, y, z};
}
