// The CPU drawing device: object lifetimes, surface rules, the raster rules, the stage
// cascade and blend unit, the effect's passes, the utility calls and the test controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d.h"

namespace {

// One pre-transformed vertex as the draw call reads it: 16 bytes of position, 4 of colour and
// eight pairs of texture coordinates, 84 in all. The draws pass raw memory with sizeof(Vertex) as
// the stride, so the fields must keep their order and carry no padding; the assertion below
// catches a change in total size, but not two fields swapped.
struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float tc[8][2];
};
static_assert(sizeof(Vertex) == D3D_VERTEX_STRIDE);

// A device with a w x h back buffer as render target, released (and checked) at the end.
struct Dev {
    // The size is kept here because pixels() sizes its copy and its result from it, not from the
    // surface it is handed.
    uint32_t w_ = 0, h_ = 0;
    D3d9* d3d = nullptr;
    D3dDevice* dev = nullptr;
    int32_t live_before = 0;
    // The order matters: the reset comes first, so that controls set by an earlier test do not
    // reach this one, and the live count is taken before the first object is made, so the
    // destructor can compare against it. Tests that use the controls must therefore set them after
    // building a Dev.
    Dev(uint32_t w = 16, uint32_t h = 8) : w_(w), h_(h) {
        plat_d3d_test_reset();
        live_before = plat_d3d_live_count();
        d3d = plat_d3d_create(D3D_SDK_VERSION);
        D3dPresentParams pp{};
        pp.back_buffer_width = w;
        pp.back_buffer_height = h;
        pp.back_buffer_format = D3DFMT_A8R8G8B8;
        EXPECT_EQ(plat_d3d_create_device(d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        // Blending starts switched on. layer_states leaves this switch alone, so a test that wants
        // the shaded colour written unblended has to turn it off itself.
        plat_d3d_set_render_state(dev, D3DRS_ALPHABLENDENABLE, 1);
        plat_d3d_begin_scene(dev);
    }
    // Runs at the end of the test's scope, so a texture or surface the test still holds shows up
    // as a count above live_before and fails here. The device goes before the object that created
    // it, and the final reset drops limits and refusals that would otherwise reach the next test.
    ~Dev() {
        plat_d3d_release(dev);
        plat_d3d_release(d3d);
        EXPECT_EQ(plat_d3d_live_count(), live_before);
        plat_d3d_test_reset();
    }
    // A texture filled from BGRA pixels through a system-memory surface.
    D3dTexture* texture(uint32_t w, uint32_t h, const std::vector<uint32_t>& argb, uint32_t fmt = D3DFMT_A8R8G8B8) {
        // The caller owns the returned texture and releases it once. argb must hold at least w * h
        // pixels, top row first, with no padding between rows.
        D3dTexture* t = nullptr;
        EXPECT_EQ(plat_d3d_create_texture(dev, w, h, 1, D3DUSAGE_RENDERTARGET, fmt, D3DPOOL_DEFAULT, &t), D3D_OK);
        D3dSurface* sys = nullptr;
        D3dSurface* lvl = nullptr;
        // The pixels take a detour through system memory because a surface in video memory cannot
        // be locked.
        plat_d3d_create_offscreen_surface(dev, w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys);
        D3dLockedRect lr;
        EXPECT_EQ(plat_d3d_lock(sys, &lr, D3DLOCK_DISCARD), D3D_OK);
        // Rows are copied one at a time because the pitch is a byte distance set by the surface,
        // which need not equal w * 4.
        for (uint32_t y = 0; y < h; ++y) std::memcpy(lr.bits + y * lr.pitch, &argb[y * w], w * 4);
        plat_d3d_unlock(sys);
        plat_d3d_texture_surface(t, 0, &lvl);
        // The surface update copies between like formats, while the D3DX load converts, so a
        // format other than that of the system surface takes the second way.
        if (fmt == D3DFMT_A8R8G8B8)
            EXPECT_EQ(plat_d3d_update_surface(dev, sys, lvl), D3D_OK);
        else
            EXPECT_EQ(plat_d3dx_load_surface(lvl, sys, D3DX_FILTER_BOX), D3D_OK);
        // The level surface shares its texture's reference count, so this gives back the reference
        // taken by plat_d3d_texture_surface and leaves the caller's own on t.
        plat_d3d_release(lvl);
        plat_d3d_release(sys);
        return t;
    }
    // The render target's pixels as 0xAARRGGBB.
    std::vector<uint32_t> pixels(D3dSurface* rt = nullptr) {
        // With no argument the back buffer is read, even if another render target is set at the
        // time. A surface passed in must have the size and format of the back buffer, since the
        // copy below refuses a mismatch.
        D3dSurface* bb = rt;
        if (!bb) plat_d3d_back_buffer(dev, 0, 0, &bb);
        D3dSurface* sys = nullptr;
        D3dLockedRect lr;
        std::vector<uint32_t> out;
        const uint32_t w = width(), h = height();
        plat_d3d_create_offscreen_surface(dev, w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys);
        // This copy needs the finished pixels, so draws that are still waiting have to be carried
        // out by now.
        EXPECT_EQ(plat_d3d_render_target_data(dev, bb, sys), D3D_OK);
        plat_d3d_lock(sys, &lr, 0);
        out.resize(w * h);
        // The result is packed: pixel (x, y) is at out[y * w + x] whatever the pitch, which is how
        // the tests index it.
        for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[y * w], lr.bits + y * lr.pitch, w * 4);
        plat_d3d_unlock(sys);
        plat_d3d_release(sys);
        // Fetching the back buffer added a reference, which is returned here; a surface supplied
        // by the caller is left alone.
        if (!rt) plat_d3d_release(bb);
        return out;
    }
    uint32_t width() const { return w_; }
    uint32_t height() const { return h_; }
    // Four vertices make a strip of two triangles that share the diagonal from the right bottom to
    // the left top corner. A pixel centre on that diagonal must be drawn by one of the two, not
    // both.
    int32_t draw(const Vertex q[4]) { return plat_d3d_draw_primitive_up(dev, D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vertex)); }
};

// (left, bottom), (right, bottom), (left, top), (right, top), as the layer drawing makes them.
void quad(Vertex q[4], float l, float t, float r, float b, uint32_t colour) {
    const float pos[4][2] = {{l, b}, {r, b}, {l, t}, {r, t}};
    // v is 0 at the top edge and 1 at the bottom, so the first row of a texture lands at the top
    // of the quad.
    const float uv[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        // Clearing first leaves z and texture coordinate sets 1 to 7 at zero. A second texture is
        // thus sampled at (0, 0) over the whole quad unless the test fills set 1, which makes no
        // difference for a 1 x 1 texture.
        q[i] = {};
        // rhw of 1 at all four corners means no perspective, so colours and coordinates run
        // linearly across the quad.
        q[i].x = pos[i][0], q[i].y = pos[i][1], q[i].rhw = 1;
        q[i].diffuse = colour;
        q[i].tc[0][0] = uv[i][0], q[i].tc[0][1] = uv[i][1];
    }
}

// Diffuse only: the stage passes the vertex colour, no blending.
void diffuse_only(D3dDevice* dev) {
    // SELECTARG1 passes its first argument on unchanged, so the second argument of the stage needs
    // no value.
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // This switches blending off, so a test that wants diffuse colours blended must turn it on
    // again after calling this function.
    plat_d3d_set_render_state(dev, D3DRS_ALPHABLENDENABLE, 0);
}

// The texture's colour with its alpha times the factor, over the target.
void layer_states(D3dDevice* dev, uint32_t alpha) {
    // Only the top byte of the factor is filled, so alpha must lie in 0 to 255. The zero colour
    // part has no effect, because the colour operation selects the texture alone.
    plat_d3d_set_render_state(dev, D3DRS_TEXTUREFACTOR, alpha << 24);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Both alphas count as fractions of 255: a texel alpha of 128 with a factor of 200 gives 128 *
    // 200 / 255, about 100.
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    plat_d3d_set_texture_stage_state(dev, 0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    // With blending enabled the target becomes source * a + target * (1 - a), where a is the
    // product computed by the stage.
    plat_d3d_set_render_state(dev, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    plat_d3d_set_render_state(dev, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    plat_d3d_set_render_state(dev, D3DRS_BLENDOP, D3DBLENDOP_ADD);
}

}  // namespace

// Pins down what the live count means: a texture together with its level surface is one object,
// and both handles feed one reference count. The Dev leak check rests on this.
TEST(D3dDevice, ObjectsCountWhileAliveAndTextureLevelsShareTheirTexture) {
    Dev d;
    const int32_t base = plat_d3d_live_count();
    D3dTexture* t = nullptr;
    ASSERT_EQ(plat_d3d_create_texture(d.dev, 32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3D_OK);
    D3dSurface* s = nullptr;
    ASSERT_EQ(plat_d3d_texture_surface(t, 0, &s), D3D_OK);
    // One more than the base, not two, although two pointers are held by now.
    EXPECT_EQ(plat_d3d_live_count(), base + 1);
    EXPECT_EQ(plat_d3d_release(t), 1u);  // the surface still holds it
    EXPECT_EQ(plat_d3d_release(s), 0u);
    EXPECT_EQ(plat_d3d_live_count(), base);
    // Releasing null is allowed and reports zero references left.
    EXPECT_EQ(plat_d3d_release(nullptr), 0u);
}

// Builds its devices by hand instead of through Dev, because it needs two of them one after the
// other from the same D3d9 object, with a texture that outlives the first.
TEST(D3dDevice, ResourcesOfAReleasedDeviceAreRefusedByTheNextOne) {
    plat_d3d_test_reset();
    const int32_t before = plat_d3d_live_count();
    D3d9* d3d = plat_d3d_create(D3D_SDK_VERSION);
    D3dPresentParams pp{};
    pp.back_buffer_width = 8, pp.back_buffer_height = 8, pp.back_buffer_format = D3DFMT_A8R8G8B8;
    D3dDevice* a = nullptr;
    ASSERT_EQ(plat_d3d_create_device(d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &a), D3D_OK);
    D3dTexture* old = nullptr;
    plat_d3d_create_texture(a, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &old);
    // The texture is still referenced here, so it survives its device and can be offered to the
    // next one.
    plat_d3d_release(a);
    D3dDevice* b = nullptr;
    ASSERT_EQ(plat_d3d_create_device(d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &b), D3D_OK);
    EXPECT_EQ(plat_d3d_set_texture(b, 0, old), D3DERR_INVALIDCALL);
    D3dSurface* s = nullptr;
    // A level surface can still be taken from the orphaned texture; it is binding that surface to
    // the new device that must fail.
    plat_d3d_texture_surface(old, 0, &s);
    EXPECT_EQ(plat_d3d_set_render_target(b, 0, s), D3DERR_INVALIDCALL);
    plat_d3d_release(s);
    plat_d3d_release(old);
    plat_d3d_release(b);
    plat_d3d_release(d3d);
    // Back at the starting count, which also shows that the two refused calls kept no reference to
    // the old texture.
    EXPECT_EQ(plat_d3d_live_count(), before);
}

// Walks through the lock state and the copy rules on four surfaces that differ in one respect
// each: memory, format or size. The steps depend on each other, since sys has to be locked for the
// first refused copy and unlocked for the one that succeeds.
TEST(D3dDevice, SurfaceRules) {
    Dev d(8, 4);
    D3dSurface *sys = nullptr, *sys16 = nullptr, *small = nullptr, *bb = nullptr;
    plat_d3d_create_offscreen_surface(d.dev, 8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys);
    plat_d3d_create_offscreen_surface(d.dev, 8, 4, D3DFMT_A4R4G4B4, D3DPOOL_SYSTEMMEM, &sys16);
    plat_d3d_create_offscreen_surface(d.dev, 4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small);
    plat_d3d_back_buffer(d.dev, 0, 0, &bb);
    D3dLockedRect lr;
    EXPECT_EQ(plat_d3d_lock(bb, &lr, 0), D3DERR_INVALIDCALL);  // video memory is never locked
    EXPECT_EQ(plat_d3d_lock(sys, &lr, 0), D3D_OK);
    // Eight pixels of four bytes, with no padding at the end of the row.
    EXPECT_EQ(lr.pitch, 32);
    // A second lock is refused while the first is open, and the surface stays locked, as the next
    // check shows.
    EXPECT_EQ(plat_d3d_lock(sys, &lr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(plat_d3d_render_target_data(d.dev, bb, sys), D3DERR_INVALIDCALL);  // still locked
    EXPECT_EQ(plat_d3d_unlock(sys), D3D_OK);
    EXPECT_EQ(plat_d3d_unlock(sys), D3DERR_INVALIDCALL);
    EXPECT_EQ(plat_d3d_render_target_data(d.dev, bb, sys), D3D_OK);
    EXPECT_EQ(plat_d3d_render_target_data(d.dev, bb, sys16), D3DERR_INVALIDCALL);  // other format
    EXPECT_EQ(plat_d3d_render_target_data(d.dev, bb, small), D3DERR_INVALIDCALL);  // other size
    EXPECT_EQ(plat_d3d_render_target_data(d.dev, sys, small), D3DERR_INVALIDCALL);  // not a target
    // The same size rule in the upload direction: 4 x 4 pixels do not fit an 8 x 4 target, while
    // the full-size sys on the next line does.
    EXPECT_EQ(plat_d3d_update_surface(d.dev, small, bb), D3DERR_INVALIDCALL);
    EXPECT_EQ(plat_d3d_update_surface(d.dev, sys, bb), D3D_OK);
    EXPECT_EQ(plat_d3d_clear(d.dev, D3DCLEAR_TARGET | 2, 0, 1, 0), D3DERR_INVALIDCALL);  // colour only
    for (D3dSurface* s : {sys, sys16, small, bb}) plat_d3d_release(s);
}

TEST(D3dDevice, ClearFillsTheTargetWithTheColour) {
    Dev d(4, 2);
    // The four bytes differ, so channels stored in the wrong order would show up in the
    // comparison.
    ASSERT_EQ(plat_d3d_clear(d.dev, D3DCLEAR_TARGET, 0x80402010u, 1.0f, 0), D3D_OK);
    for (uint32_t p : d.pixels()) EXPECT_EQ(p, 0x80402010u);
}

// Pixel centres lie on whole coordinates; a centre on a left or top edge is inside, on a
// right or bottom edge outside.
TEST(D3dDevice, RasterRulesCoverEachCentreOnce) {
    // A quad and the block of pixels it should cover. For edges at 0.2 and 3.2 the first centre
    // inside is 1 and the last is 3. An empty result is written with the first index above the
    // last, which makes the inclusive test below false for every pixel.
    struct Case {
        float l, t, r, b;
        int x0, y0, x1, y1;  // covered columns and rows, inclusive
    } cases[] = {
        {-0.5f, -0.5f, 3.5f, 1.5f, 0, 0, 3, 1},  // the layer drawing's half-pixel shift
        {0.0f, 0.0f, 3.0f, 2.0f, 0, 0, 2, 1},    // edges through centres: left and top in
        {0.2f, 0.2f, 3.2f, 2.2f, 1, 1, 3, 2},
        {-0.5f, -0.5f, 0.49f, 0.49f, 0, 0, 0, 0},
        {0.6f, 0.6f, 0.9f, 0.9f, 1, 1, 0, 0},  // covers no centre
    };
    for (const Case& c : cases) {
        Dev d(8, 4);
        diffuse_only(d.dev);
        plat_d3d_clear(d.dev, D3DCLEAR_TARGET, 0, 1, 0);
        // Additive blending shows a pixel drawn twice by the two triangles.
        plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, 1);
        // ONE and ONE add the source to the target. A centre covered once gives 0x40 per channel,
        // one drawn by both triangles 0x80, and a missed one 0. The colour is low enough for the
        // doubled value not to saturate, so the three results stay distinct.
        plat_d3d_set_render_state(d.dev, D3DRS_SRCBLEND, D3DBLEND_ONE);
        plat_d3d_set_render_state(d.dev, D3DRS_DESTBLEND, D3DBLEND_ONE);
        Vertex q[4];
        quad(q, c.l, c.t, c.r, c.b, 0x40404040u);
        // Both rasterisers must obey the same rules. The pixels are read within each turn, so a
        // waiting draw is finished before the switch changes.
        for (bool general : {false, true}) {
            plat_d3d_force_general(general);
            plat_d3d_clear(d.dev, D3DCLEAR_TARGET, 0, 1, 0);
            ASSERT_EQ(d.draw(q), D3D_OK);
            const auto px = d.pixels();
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    const bool in = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                    EXPECT_EQ(px[y * 8 + x], in ? 0x40404040u : 0u)
                        << "quad " << c.l << "," << c.t << " pixel " << x << "," << y << " general " << general;
                }
        }
    }
}

// Draws the same layer with the general path off and then on and demands identical bytes. Twelve
// combinations are run: two filters, three zooms and two offsets.
TEST(D3dDevice, FastAndGeneralPathsWriteTheSameBytes) {
    // A textured layer at several sizes and offsets, sampled both ways.
    std::vector<uint32_t> img(16 * 8);
    // The largest product, 127 * 0x010305, stays below 2^24, so the alpha of every texel remains
    // 0x80. The layer is therefore translucent, and the result depends on the target as well as on
    // the texture.
    for (size_t i = 0; i < img.size(); ++i) img[i] = 0x80000000u | uint32_t(i * 0x010305u);
    for (uint32_t filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
        for (float zoom : {1.0f, 1.5f, 0.9f})
            for (float off : {-0.5f, 0.25f}) {
                Dev d(40, 20);
                D3dTexture* t = d.texture(16, 8, img);
                plat_d3d_set_texture(d.dev, 0, t);
                layer_states(d.dev, 200);
                // Both filters are set because the zooms lie on both sides of 1: at 0.9 the
                // texture is minified, at 1.5 it is magnified.
                plat_d3d_set_sampler_state(d.dev, 0, D3DSAMP_MAGFILTER, filter);
                plat_d3d_set_sampler_state(d.dev, 0, D3DSAMP_MINFILTER, filter);
                Vertex q[4];
                quad(q, 3 + off, 2 + off, 3 + off + 16 * zoom, 2 + off + 8 * zoom, 0xFFFFFFFFu);
                std::vector<uint32_t> out[2];
                for (int general = 0; general < 2; ++general) {
                    plat_d3d_force_general(general != 0);
                    // The target has to start out the same both times, since blending reads it.
                    plat_d3d_clear(d.dev, D3DCLEAR_TARGET, 0xFF102030u, 1, 0);
                    ASSERT_EQ(d.draw(q), D3D_OK);
                    out[general] = d.pixels();
                }
                EXPECT_EQ(out[0], out[1]) << "filter " << filter << " zoom " << zoom << " offset " << off;
                // Two equal but untouched images would pass the comparison above. The pixel at
                // column 5, row 4 lies inside the quad for all zooms and offsets used here.
                EXPECT_NE(out[0][(2 + 2) * 40 + 3 + 2], 0xFF102030u);  // something was drawn
                plat_d3d_release(t);
            }
}

TEST(D3dDevice, TextureSamplingAndTheOutputRounding) {
    // A 2 x 1 texture drawn 1:1 with point sampling reproduces its texels; drawn 4 x 1
    // with linear sampling, the inner pixels fall a quarter between the texels.
    Dev d(4, 1);
    D3dTexture* t = d.texture(2, 1, {0xFF000000u, 0xFFFF8040u});
    plat_d3d_set_texture(d.dev, 0, t);
    layer_states(d.dev, 255);
    // Without blending, the target shows the shaded colour directly, so the expected values test
    // sampling and rounding alone.
    plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, 0);
    Vertex q[4];
    // Pixel 0 has u = 0.5 / 2 = 0.25, the centre of the first texel, and pixel 1 the centre of the
    // second. No filter has been set yet, so this part relies on point sampling being the default.
    quad(q, -0.5f, -0.5f, 1.5f, 0.5f, 0xFFFFFFFFu);
    ASSERT_EQ(d.draw(q), D3D_OK);
    auto px = d.pixels();
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1], 0xFFFF8040u);
    plat_d3d_set_sampler_state(d.dev, 0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // Pixel 0 now lies at texel position 0.25, left of the first texel's centre at 0.5. The pure
    // first texel expected there means that the edge clamps; wrapping round would mix in a quarter
    // of the other texel.
    quad(q, -0.5f, -0.5f, 3.5f, 0.5f, 0xFFFFFFFFu);
    ASSERT_EQ(d.draw(q), D3D_OK);
    px = d.pixels();
    // Centres at texel positions 0.25, 0.75, 1.25, 1.75: clamp, 1/4, 3/4, clamp.
    EXPECT_EQ(px[0], 0xFF000000u);
    EXPECT_EQ(px[1], 0xFF402010u);  // 255/4 = 63.75 -> 64; 128/4 = 32; 64/4 = 16
    EXPECT_EQ(px[2], 0xFFBF6030u);  // 191.25 -> 191; 96; 48
    EXPECT_EQ(px[3], 0xFFFF8040u);
    plat_d3d_release(t);
}

// The blend unit against its formulas, one destination and one source colour.
TEST(D3dDevice, BlendFactorsAndOperations) {
    // Factors, operation and the whole expected pixel; alpha goes through the same factors and
    // operation as the colours. Row one in numbers: red 255 * 0.6 + 128 * 0.4 = 204.2, so 0xCC;
    // alpha 153 * 0.6 + 128 * 0.4 = 143, so 0x8F. In the REVSUBTRACT row alpha is 128 - 91.8 =
    // 36.2, so 0x24, while the colours go below zero and clamp to 0. MAX and MIN take the plain
    // larger or smaller value.
    struct Case {
        uint32_t src, dst, op;
        uint32_t expect;
    } cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x8FCC6633u},
        {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xDCFF8D46u},
        {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x24000000u},
        {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0x4D802008u},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0x99FF8040u},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0x80804020u},
        {D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, 0x7F7F8050u},
        {D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xCCFFA058u},
    };
    // dst 0x80804020 (a .502, r .502, g .251, b .125), src 0x99FF8040 (a .6, r 1, g .502, b .251);
    // each result is factor * value per channel, rounded as x * 255 + 0.5
    for (const Case& c : cases) {
        Dev d(2, 1);
        diffuse_only(d.dev);
        // Has to follow diffuse_only, which switches blending off.
        plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, 1);
        plat_d3d_set_render_state(d.dev, D3DRS_SRCBLEND, c.src);
        plat_d3d_set_render_state(d.dev, D3DRS_DESTBLEND, c.dst);
        plat_d3d_set_render_state(d.dev, D3DRS_BLENDOP, c.op);
        plat_d3d_clear(d.dev, D3DCLEAR_TARGET, 0x80804020u, 1, 0);
        Vertex q[4];
        quad(q, -0.5f, -0.5f, 1.5f, 0.5f, 0x99FF8040u);
        ASSERT_EQ(d.draw(q), D3D_OK);
        EXPECT_EQ(d.pixels()[0], c.expect) << std::hex << c.src << " " << c.dst << " " << c.op;
    }
}

// Draws one quad three times and changes only stage 1 in between: enabled without a texture,
// enabled with one, then disabled with the texture still bound. The first and last must give the
// result of stage 0.
TEST(D3dDevice, StageCascadeEndsAtADisabledStageOrAMissingTexture) {
    Dev d(2, 1);
    // The textures are 1 x 1, so the texture coordinates, which quad fills for the first set only,
    // do not influence the result.
    D3dTexture* t = d.texture(1, 1, {0xFF204060u});
    D3dTexture* white = d.texture(1, 1, {0xFFFFFFFFu});
    plat_d3d_set_texture(d.dev, 0, t);
    plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, 0);
    // Stage 0 modulates texture and a half-grey diffuse; stage 1 picks its texture.
    plat_d3d_set_texture_stage_state(d.dev, 0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    plat_d3d_set_texture_stage_state(d.dev, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    plat_d3d_set_texture_stage_state(d.dev, 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    plat_d3d_set_texture_stage_state(d.dev, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    plat_d3d_set_texture_stage_state(d.dev, 0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    plat_d3d_set_texture_stage_state(d.dev, 0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // This operation computes arg1 * a + arg2 * (1 - a) with a taken from the running result, so
    // the alpha produced by stage 0 decides how much of the second texture appears. The alpha
    // operation further down passes that alpha through unchanged.
    plat_d3d_set_texture_stage_state(d.dev, 1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    plat_d3d_set_texture_stage_state(d.dev, 1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    plat_d3d_set_texture_stage_state(d.dev, 1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    plat_d3d_set_texture_stage_state(d.dev, 1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    plat_d3d_set_texture_stage_state(d.dev, 1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Vertex q[4];
    quad(q, -0.5f, -0.5f, 1.5f, 0.5f, 0x80808080u);
    // No texture on stage 1: stage 0's result. 0x20*0x80/255 = 16.06 -> 0x10 ...
    ASSERT_EQ(d.draw(q), D3D_OK);
    EXPECT_EQ(d.pixels()[0], 0x80102030u);
    // White on stage 1: current * a + white * (1 - a), a = 0.502.
    plat_d3d_set_texture(d.dev, 1, white);
    ASSERT_EQ(d.draw(q), D3D_OK);
    // Red in numbers: 16.06 * 0.502 + 255 * 0.498 = 135.06, so 0x87. Alpha stays at the 0x80 of
    // stage 0.
    EXPECT_EQ(d.pixels()[0], 0x80878F97u);
    plat_d3d_set_texture_stage_state(d.dev, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    ASSERT_EQ(d.draw(q), D3D_OK);
    EXPECT_EQ(d.pixels()[0], 0x80102030u);
    plat_d3d_set_texture(d.dev, 0, nullptr);
    plat_d3d_set_texture(d.dev, 1, nullptr);
    plat_d3d_release(t);
    plat_d3d_release(white);
}

// Goes through an effect's life in the order the calls need: create, choose a technique, set
// parameters, begin, begin a pass, draw, end the pass, end. The expected pixels are worked out by
// hand from the formulas of the two passes.
TEST(D3dDevice, EffectPassesFollowTheirFormulas) {
    Dev d(2, 1);
    D3dEffect* fx = nullptr;
    ASSERT_EQ(plat_d3dx_create_effect(d.dev, "nonsense", 8, D3DXSHADER_SKIPVALIDATION, &fx), D3DXERR_INVALIDDATA);
    ASSERT_EQ(plat_d3dx_create_effect(d.dev, k_plat_d3d_effect_data, k_plat_d3d_effect_size, D3DXSHADER_SKIPVALIDATION, &fx),
              D3D_OK);
    // An unknown technique name gives the handle 0, which is why the real one is checked against 0
    // before use.
    EXPECT_EQ(plat_d3dx_effect_technique(fx, "KS_Other"), 0u);
    const uintptr_t tech = plat_d3dx_effect_technique(fx, "KS_ShaderTest1");
    ASSERT_NE(tech, 0u);
    ASSERT_EQ(plat_d3dx_effect_set_technique(fx, tech), D3D_OK);
    float sharp[2];
    ASSERT_EQ(plat_d3dx_effect_get_float2(fx, "SharpN", sharp), D3D_OK);
    EXPECT_FLOAT_EQ(sharp[0], 1.25f);
    // A misspelt parameter name is reported as an error and not silently ignored.
    EXPECT_EQ(plat_d3dx_effect_set_float(fx, "KS_Nope", 1), D3DERR_INVALIDCALL);

    // Opaque blue and half-transparent red share no colour channel, so the red and blue of a
    // result show directly how much of each texture went in.
    D3dTexture* t1 = d.texture(1, 1, {0xFF0000FFu});
    D3dTexture* t2 = d.texture(1, 1, {0x80FF0000u});
    plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, 0);
    plat_d3dx_effect_set_texture(fx, "KS_Texture1", t1);
    plat_d3dx_effect_set_texture(fx, "KS_Texture2", t2);
    plat_d3dx_effect_set_float(fx, "KS_AlphaVal", 0.5f);
    plat_d3dx_effect_set_float(fx, "KS_FadeVal", 0.25f);
    Vertex q[4];
    // The vertex colour is zero, yet the expected pixels are not: the passes take their result
    // from the textures and parameters, without the diffuse colour.
    quad(q, -0.5f, -0.5f, 1.5f, 0.5f, 0);
    plat_d3dx_effect_begin(fx, nullptr, 0);
    plat_d3dx_effect_begin_pass(fx, 0);
    ASSERT_EQ(d.draw(q), D3D_OK);
    // rgb = t1 * .75 + t2 * .25, a = (1 * .75 + .502 * .25) * .5
    EXPECT_EQ(d.pixels()[0], 0x704000BFu);
    // A change inside a pass counts only after CommitChanges.
    plat_d3dx_effect_set_float(fx, "KS_FadeVal", 1.0f);
    ASSERT_EQ(d.draw(q), D3D_OK);
    EXPECT_EQ(d.pixels()[0], 0x704000BFu);
    plat_d3dx_effect_commit(fx);
    ASSERT_EQ(d.draw(q), D3D_OK);
    EXPECT_EQ(d.pixels()[0], 0x40FF0000u);
    plat_d3dx_effect_end_pass(fx);
    // Pass 1: alpha = t1.a * saturate((fade - 0.5 * t2.r) * fade2) * alpha.
    plat_d3dx_effect_set_float(fx, "KS_FadeVal", 0.75f);
    // These values are set between two passes, so no commit is needed: beginning the next pass
    // picks them up.
    plat_d3dx_effect_set_float(fx, "KS_FadeVal2", 2.0f);
    plat_d3dx_effect_begin_pass(fx, 1);
    ASSERT_EQ(d.draw(q), D3D_OK);
    EXPECT_EQ(d.pixels()[0], 0x400000FFu);  // (0.75 - 0.5) * 2 = 0.5, times 0.5
    plat_d3dx_effect_end_pass(fx);
    plat_d3dx_effect_end(fx);
    // Without a pass the stages draw again (the default stage 0: texture times diffuse).
    plat_d3d_release(fx);
    plat_d3d_release(t1);
    plat_d3d_release(t2);
}

// Loads a small image from memory, then checks its orientation and the refusal of truncated data.
TEST(D3dDevice, TextureFromABmpImage) {
    Dev d;
    // 2 x 2, 32 bits, bottom-up: the first stored row is the image's bottom row.
    uint8_t bmp[54 + 16] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
    // Every pixel has its own number, so a flipped or mirrored image can be told from a correct
    // one.
    const uint32_t px[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
    // The pixel data follows 14 bytes of file header and 40 bytes of info header, matching the
    // offset of 54 stored in the file header.
    std::memcpy(bmp + 54, px, 16);
    D3dTexture* t = nullptr;
    ASSERT_EQ(plat_d3dx_texture_from_bmp(d.dev, bmp, sizeof bmp, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DX_FILTER_BOX, &t),
              D3D_OK);
    D3dSurface *lvl = nullptr, *rt = nullptr;
    D3dTexture* target = nullptr;
    plat_d3d_texture_surface(t, 0, &lvl);
    // Read it back by drawing it 1:1 into a 2 x 2 target.
    plat_d3d_create_texture(d.dev, 2, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target);
    // The drawing detour is needed because a loaded image is neither lockable nor a render target,
    // while the read-back call accepts render targets only.
    plat_d3d_texture_surface(target, 0, &rt);
    plat_d3d_set_render_target(d.dev, 0, rt);
    plat_d3d_set_texture(d.dev, 0, t);
    layer_states(d.dev, 255);
    plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, 0);
    Vertex q[4];
    quad(q, -0.5f, -0.5f, 1.5f, 1.5f, 0xFFFFFFFFu);
    ASSERT_EQ(d.draw(q), D3D_OK);
    // Dev::pixels() cannot be used here: it copies at the back buffer's 16 x 8 size, and the
    // target is 2 x 2.
    D3dSurface* sys = nullptr;
    plat_d3d_create_offscreen_surface(d.dev, 2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys);
    ASSERT_EQ(plat_d3d_render_target_data(d.dev, rt, sys), D3D_OK);
    D3dLockedRect lr;
    plat_d3d_lock(sys, &lr, 0);
    uint32_t got[4];
    std::memcpy(got, lr.bits, 8);
    std::memcpy(got + 2, lr.bits + lr.pitch, 8);
    plat_d3d_unlock(sys);
    // The second stored row, 3 and 4, becomes the top row, so 3 is at the top left and 2 at the
    // bottom right.
    EXPECT_EQ(got[0], 0xFF000003u);
    EXPECT_EQ(got[3], 0xFF000002u);
    // Damaged images are refused.
    D3dTexture* bad = nullptr;
    // The three lengths end inside the file header, right after the headers with no pixels at all,
    // and one byte short of the full 70.
    for (uint32_t cut : {10u, 54u, 69u})
        EXPECT_EQ(plat_d3dx_texture_from_bmp(d.dev, bmp, cut, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DX_FILTER_BOX, &bad),
                  D3DXERR_INVALIDDATA);
    // The refused calls left the output pointer null, so there is nothing to release.
    EXPECT_EQ(bad, nullptr);
    plat_d3d_set_texture(d.dev, 0, nullptr);
    for (void* o : {(void*)sys, (void*)rt, (void*)target, (void*)lvl, (void*)t}) plat_d3d_release(o);
}

TEST(D3dDevice, SixteenBitConversionDithersOnlyWhenAsked) {
    Dev d;
    // A flat colour between two 4-bit steps: plain rounding gives one value everywhere,
    // diffusion mixes the two neighbouring steps with the right average.
    D3dSurface *src = nullptr, *plain = nullptr, *dith = nullptr;
    plat_d3d_create_offscreen_surface(d.dev, 16, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src);
    plat_d3d_create_offscreen_surface(d.dev, 16, 4, D3DFMT_A4R4G4B4, D3DPOOL_SYSTEMMEM, &plain);
    plat_d3d_create_offscreen_surface(d.dev, 16, 4, D3DFMT_A4R4G4B4, D3DPOOL_SYSTEMMEM, &dith);
    D3dLockedRect lr;
    plat_d3d_lock(src, &lr, 0);
    // The 64 pixels are written as one run, which relies on the rows following each other without
    // padding: 16 pixels of 4 bytes make a pitch of 64. A 4-bit channel has steps of 255 / 15 =
    // 17, hence 25 / 17 = 1.47.
    for (int i = 0; i < 64; ++i) std::memcpy(lr.bits + i * 4, "\x19\x19\x19\xFF", 4);  // 25 = 1.47 steps
    plat_d3d_unlock(src);
    ASSERT_EQ(plat_d3dx_load_surface(plain, src, D3DX_FILTER_BOX), D3D_OK);
    ASSERT_EQ(plat_d3dx_load_surface(dith, src, D3DX_FILTER_BOX | D3DX_FILTER_DITHER_DIFFUSION), D3D_OK);
    // Returns the sum of the blue values and a flag that is 1 as soon as one pixel differs from
    // the first; despite its name, distinct is not a count. Pixels take two bytes with blue in the
    // low four bits of the first, and the rows are again read as one run.
    auto blue_steps = [](D3dSurface* s) {
        D3dLockedRect r;
        plat_d3d_lock(s, &r, 0);
        int sum = 0, distinct = 0, first = r.bits[0] & 15;
        for (int i = 0; i < 64; ++i) {
            const int v = r.bits[i * 2] & 15;
            sum += v;
            distinct |= v != first;
        }
        plat_d3d_unlock(s);
        return std::pair{sum, distinct};
    };
    // Rounding 1.47 gives step 1 everywhere: a sum of 64 and no pixel that differs.
    EXPECT_EQ(blue_steps(plain), (std::pair{64, 0}));
    const auto [sum, mixed] = blue_steps(dith);
    EXPECT_TRUE(mixed);
    // The tolerance admits sums from 88 to 100 against an ideal of about 94, since diffusion need
    // not place the error exactly on such a small surface.
    EXPECT_NEAR(sum / 64.0, 25 / 17.0, 0.1);
    for (D3dSurface* s : {src, plain, dith}) plat_d3d_release(s);
}

TEST(D3dDevice, MatrixFunctions) {
    D3dMatrix m;
    // The third angle is the roll about z; a quarter turn takes the x axis to the y axis. Points
    // are row vectors, multiplied from the left.
    plat_d3dx_matrix_rotation_yaw_pitch_roll(&m, 0, 0, float(M_PI / 2));
    D3dVector3 p = plat_d3dx_transform_coord({1, 0, 0}, m);
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    D3dMatrix t, r;
    plat_d3dx_matrix_translation(&t, 3, 4, 5);
    // With row vectors the left matrix acts first: (1, 0, 0) is turned to (0, 1, 0) and then moved
    // by (3, 4, 5) to (3, 5, 5). Swapping the operands would move first and turn afterwards.
    plat_d3dx_matrix_multiply(&r, &m, &t);
    p = plat_d3dx_transform_coord({1, 0, 0}, r);
    EXPECT_NEAR(p.x, 3, 1e-6);
    EXPECT_NEAR(p.y, 5, 1e-6);
    const D3dVector3 eye{2, 3, 4}, at{2, 3, 3}, up{0, -1, 0};
    // The last row of the view matrix holds minus the dot product of each axis with the eye. The
    // axes are (1, 0, 0), (0, -1, 0) and (0, 0, -1), so the eye (2, 3, 4) gives -2, 3 and 4.
    plat_d3dx_matrix_look_at_lh(&m, &eye, &at, &up);
    // Looking down -z with y down: y and z flip, the eye moves to the origin.
    const float want[4][4] = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {-2, 3, 4, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], want[i][j], 1e-6) << i << "," << j;
}

// Exercises the controls other tests use to provoke failures: a scheduled fault, a scripted device
// state, a memory budget, lowered caps and a refused creation flag. They build up within the test
// and are cleared by the reset in Dev's destructor.
TEST(D3dDevice, FaultsRefusalsScriptAndBudget) {
    Dev d;
    D3dTexture* t = nullptr;
    // Let one texture call through, then fail one with the given code. The three creations below
    // are thus expected to succeed, fail and succeed.
    plat_d3d_fail(D3D_CALL_TEXTURE, 1, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(plat_d3d_create_texture(d.dev, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3D_OK);
    plat_d3d_release(t);
    EXPECT_EQ(plat_d3d_create_texture(d.dev, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3DERR_OUTOFVIDEOMEMORY);
    // t still held the address of the texture released above, so null here means that the failing
    // call cleared the output.
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(plat_d3d_create_texture(d.dev, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3D_OK);
    plat_d3d_release(t);

    // Each query takes the next entry of the script; once both are used up the device reports
    // itself as healthy again.
    const int32_t script[] = {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET};
    plat_d3d_script_cooperative(script);
    EXPECT_EQ(plat_d3d_test_cooperative_level(d.dev), D3DERR_DEVICELOST);
    EXPECT_EQ(plat_d3d_test_cooperative_level(d.dev), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(plat_d3d_test_cooperative_level(d.dev), D3D_OK);

    const uint64_t used = plat_d3d_budget_used();
    // The budget is set relative to what is already in use and leaves room for exactly one 64 x 64
    // texture of four bytes per pixel, 16384 bytes. After that even a single pixel is refused,
    // until the big texture is released.
    plat_d3d_set_budget(used + 64 * 64 * 4);
    EXPECT_EQ(plat_d3d_create_texture(d.dev, 64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3D_OK);
    D3dTexture* more = nullptr;
    EXPECT_EQ(plat_d3d_create_texture(d.dev, 1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &more), D3DERR_OUTOFVIDEOMEMORY);
    plat_d3d_release(t);
    EXPECT_EQ(plat_d3d_create_texture(d.dev, 1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &more), D3D_OK);
    plat_d3d_release(more);
    // Usage returns to its starting value, so the refused creation was not charged.
    EXPECT_EQ(plat_d3d_budget_used(), used);

    D3dCaps caps{1024, 512, D3D_PS_VERSION(1, 4)};
    // The new limits apply at once to the device that already exists: a width of 2048 is above
    // both 1024 and 512.
    plat_d3d_set_caps(caps);
    EXPECT_EQ(plat_d3d_create_texture(d.dev, 2048, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3DERR_INVALIDCALL);
    D3dCaps got{};
    plat_d3d_caps(d.dev, &got);
    EXPECT_EQ(got.pixel_shader_version, D3D_PS_VERSION(1, 4));

    // Mimics a machine that lacks one kind of vertex processing, so that the fallback to another
    // creation flag can be tested.
    plat_d3d_refuse_behaviour(D3DCREATE_HARDWARE_VERTEXPROCESSING);
    D3dPresentParams pp{};
    pp.back_buffer_width = 4, pp.back_buffer_height = 4, pp.back_buffer_format = D3DFMT_A8R8G8B8;
    D3dDevice* other = nullptr;
    EXPECT_EQ(plat_d3d_create_device(d.d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &other),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(plat_d3d_create_device(d.d3d, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &other),
              D3D_OK);
    const auto tried = plat_d3d_behaviour_tried();
    // The fixture has created a device of its own since its reset, so the check looks at the last
    // two attempts instead of expecting an exact number.
    ASSERT_GE(tried.size(), 2u);
    EXPECT_EQ(tried[tried.size() - 2], D3DCREATE_HARDWARE_VERTEXPROCESSING);
    EXPECT_EQ(tried.back(), D3DCREATE_MIXED_VERTEXPROCESSING);
    plat_d3d_release(other);
}

// Draws the same scene once on a single thread and once split into bands of rows, and compares the
// bytes. The rotated outline makes the covered span change from row to row, so a band that starts
// with wrong values would show.
TEST(D3dDevice, RowBandsOnWorkersWriteWhatOneThreadWrites) {
    // A rotated, alpha-blended, linearly sampled quad over a patterned target.
    std::vector<uint32_t> img(64 * 32);
    // The multiplication wraps at 32 bits and scatters the pixel values; the added bit keeps every
    // alpha at 0x40 or more, so no texel is fully transparent.
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint32_t(i * 2654435761u) | 0x40000000u;
    std::vector<uint32_t> out[2];
    for (int banded = 0; banded < 2; ++banded) {
        Dev d(96, 80);
        // A minimum of 0 lets even a small draw be split, while 2^40 is far above the 7680 pixels
        // of this target and keeps the draw in one piece. It comes after the construction of Dev,
        // whose reset would undo it.
        plat_d3d_set_band_min(banded ? 0 : int64_t(1) << 40);
        D3dTexture* t = d.texture(64, 32, img);
        plat_d3d_set_texture(d.dev, 0, t);
        layer_states(d.dev, 180);
        plat_d3d_set_sampler_state(d.dev, 0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        plat_d3d_clear(d.dev, D3DCLEAR_TARGET, 0xFF336699u, 1, 0);
        Vertex q[4];
        quad(q, 10, 10, 80, 45, 0xFFFFFFFFu);
        const float c = std::cos(0.5f), s = std::sin(0.5f);
        // Turns the corners by half a radian about (45, 27), close to the quad's centre, and moves
        // that point to (48, 40), the middle of the target.
        for (Vertex& v : q) {
            const float x = v.x - 45, y = v.y - 27;
            v.x = 48 + x * c - y * s, v.y = 40 + x * s + y * c;
        }
        ASSERT_EQ(d.draw(q), D3D_OK);
        out[banded] = d.pixels();
        plat_d3d_release(t);
    }
    EXPECT_EQ(out[0], out[1]);
    // The middle of the target lies inside the turned quad, so an unchanged pixel there would mean
    // that nothing was drawn.
    EXPECT_NE(out[0][40 * 96 + 48], 0xFF336699u);
}

// The vector shader against the reference shading (the general rasteriser), byte for
// byte: random textures, vertex colours and targets, every stage program and effect
// pass the layer drawing uses and a few more, every blend row, point and linear
// sampling, zooms on both sides of the shader's eight-wide window, sub-pixel offsets,
// mirrored, rotated and shaded quads.
TEST(D3dDevice, VectorShaderWritesWhatTheReferenceWrites) {
    constexpr uint32_t TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, FAC = D3DTA_TFACTOR;
    // One texture stage: operation and two arguments for colour, then the same for alpha.
    struct Stage {
        uint32_t op, a1, a2, aop, aa1, aa2;
    };
    // What computes the source colour: two texture stages when pass is -1, otherwise that pass of
    // the effect, with both stages switched off.
    struct Program {
        const char* name;
        int pass;  // -1: the stages
        Stage s0, s1;
        bool second;  // stage 1 (or the pass's second texture) has a texture
        uint32_t factor;
    };
    const Stage off{D3DTOP_DISABLE, TEX, CUR, D3DTOP_DISABLE, TEX, CUR};
    const Program programs[] = {
        {"texture, alpha times factor", -1, {D3DTOP_SELECTARG1, TEX, CUR, D3DTOP_MODULATE, TEX, FAC},
         {D3DTOP_SELECTARG1, TEX, CUR, D3DTOP_DISABLE, TEX, FAC}, false, 0x9A000000u},
        {"texture, alpha times diffuse", -1, {D3DTOP_SELECTARG1, TEX, CUR, D3DTOP_MODULATE, TEX, DIF}, off, false, 0},
        {"diffuse times texture", -1, {D3DTOP_MODULATE, DIF, TEX, D3DTOP_MODULATE, DIF, TEX}, off, false, 0},
        {"blend with a second texture by current alpha", -1, {D3DTOP_MODULATE, DIF, TEX, D3DTOP_MODULATE, DIF, TEX},
         {D3DTOP_BLENDCURRENTALPHA, CUR, TEX, D3DTOP_SELECTARG1, CUR, CUR}, true, 0xFFFFFFFFu},
        {"blend with the factor by current alpha", -1, {D3DTOP_MODULATE, TEX, DIF, D3DTOP_MODULATE, TEX, DIF},
         {D3DTOP_BLENDCURRENTALPHA, CUR, FAC, D3DTOP_SELECTARG1, CUR, CUR}, false, 0xC0336699u},
        {"second argument, then the second texture modulated", -1,
         {D3DTOP_SELECTARG2, TEX, DIF, D3DTOP_SELECTARG2, TEX, DIF},
         {D3DTOP_MODULATE, CUR, TEX, D3DTOP_MODULATE, TEX, CUR}, true, 0},
        {"diffuse alone", -1, {D3DTOP_SELECTARG1, DIF, CUR, D3DTOP_SELECTARG1, DIF, CUR}, off, false, 0},
        {"cross-fade", 0, off, off, true, 0},
        {"cross-fade without a second image", 0, off, off, false, 0},
        {"mask transition", 1, off, off, true, 0},
    };
    struct Blend {
        uint32_t on, src, dst, op;
    };
    const Blend blends[] = {
        {0, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
        {1, D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {1, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},
        {1, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN},
        {1, D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},
        {1, D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_SUBTRACT},
        {1, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    };
    // The zoom is multiplied by 1.3 across and 1.7 down when the quad is built, so a zoom of 0.9
    // still magnifies and only 0.4 really shrinks the texture.
    struct Geometry {
        float zoom, off;  // size of a texel on the target, sub-pixel offset of the quad
        float du;         // a shift of the texture coordinates, in texels
        bool mirrored, rotated, shaded;
    };
    const Geometry geometries[] = {
        {1.0f, -0.5f, 0, false, false, false}, {0.9f, 0.3f, 0.25f, false, false, false},
        {1.5f, 0.77f, 0, false, false, false}, {0.4f, -0.5f, 0.5f, false, false, false},
        {0.9f, 0.1f, 0, true, false, false},   {1.2f, -0.2f, 0, false, true, false},
        {1.0f, -0.5f, 0, false, false, true},
    };
    // The seed is fixed, so each run uses the same images and parameters and a failure can be
    // repeated. Adding or removing a call to rnd() changes all the values that follow.
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the better upper half is
        // mixed into them.
        return (seed >> 16) ^ (seed << 16);
    };
    auto image = [&](size_t n) {
        std::vector<uint32_t> v(n);
        for (uint32_t& p : v) p = rnd();
        return v;
    };
    // The first texture has odd dimensions that are not powers of two, so its row ends do not line
    // up with groups of eight pixels.
    constexpr uint32_t W = 96, H = 64, TW = 37, TH = 23, SW = 64, SH = 32;
    const std::vector<uint32_t> target = image(W * H);
    int drawn = 0;
    size_t g = 0;
    for (bool baseline : {false, true})
    for (const Program& p : programs)
        for (const Blend& b : blends)
            for (uint32_t filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
                // The geometries are dealt out in turn, not combined with everything else. One
                // baseline round has 10 * 11 * 2 = 220 combinations, and 220 leaves 3 when divided
                // by 7, so in the second round each combination meets a different geometry.
                const Geometry& geo = geometries[g++ % std::size(geometries)];
                Dev d(W, H);
                D3dTexture* t0 = d.texture(TW, TH, image(TW * TH));
                // Null for programs without a second texture, and passed on as null to the stage
                // or effect, so that case is compared as well.
                D3dTexture* t1 = p.second ? d.texture(SW, SH, image(SW * SH)) : nullptr;
                D3dSurface* start = nullptr;  // the target's starting pixels
                plat_d3d_create_offscreen_surface(d.dev, W, H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &start);
                D3dLockedRect lr;
                ASSERT_EQ(plat_d3d_lock(start, &lr, D3DLOCK_DISCARD), D3D_OK);
                for (uint32_t y = 0; y < H; ++y) std::memcpy(lr.bits + y * lr.pitch, &target[y * W], W * 4);
                plat_d3d_unlock(start);
                D3dEffect* fx = nullptr;
                const Stage* st[2] = {&p.s0, &p.s1};
                for (uint32_t i = 0; i < 2; ++i) {
                    plat_d3d_set_texture_stage_state(d.dev, i, D3DTSS_COLOROP, st[i]->op);
                    plat_d3d_set_texture_stage_state(d.dev, i, D3DTSS_COLORARG1, st[i]->a1);
                    plat_d3d_set_texture_stage_state(d.dev, i, D3DTSS_COLORARG2, st[i]->a2);
                    plat_d3d_set_texture_stage_state(d.dev, i, D3DTSS_ALPHAOP, st[i]->aop);
                    plat_d3d_set_texture_stage_state(d.dev, i, D3DTSS_ALPHAARG1, st[i]->aa1);
                    plat_d3d_set_texture_stage_state(d.dev, i, D3DTSS_ALPHAARG2, st[i]->aa2);
                    plat_d3d_set_sampler_state(d.dev, i, D3DSAMP_MAGFILTER, filter);
                    plat_d3d_set_sampler_state(d.dev, i, D3DSAMP_MINFILTER, filter);
                }
                plat_d3d_set_texture_stage_state(d.dev, 2, D3DTSS_COLOROP, D3DTOP_DISABLE);
                plat_d3d_set_render_state(d.dev, D3DRS_TEXTUREFACTOR, p.factor);
                plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, b.on);
                plat_d3d_set_render_state(d.dev, D3DRS_SRCBLEND, b.src);
                plat_d3d_set_render_state(d.dev, D3DRS_DESTBLEND, b.dst);
                plat_d3d_set_render_state(d.dev, D3DRS_BLENDOP, b.op);
                if (p.pass >= 0) {
                    ASSERT_EQ(plat_d3dx_create_effect(d.dev, k_plat_d3d_effect_data, k_plat_d3d_effect_size,
                                                      D3DXSHADER_SKIPVALIDATION, &fx),
                              D3D_OK);
                    plat_d3dx_effect_set_technique(fx, plat_d3dx_effect_technique(fx, "KS_ShaderTest1"));
                    plat_d3dx_effect_set_texture(fx, "KS_Texture1", t0);
                    plat_d3dx_effect_set_texture(fx, "KS_Texture2", t1);
                    // The remainder runs from 0 to 256, so after the division both ends, exactly 0
                    // and exactly 1, can occur.
                    plat_d3dx_effect_set_float(fx, "KS_AlphaVal", float(rnd() % 257) / 256.f);
                    plat_d3dx_effect_set_float(fx, "KS_FadeVal", float(rnd() % 257) / 256.f);
                    plat_d3dx_effect_set_float(fx, "KS_FadeVal2", float(1 + rnd() % 96));
                    plat_d3dx_effect_begin(fx, nullptr, 0);
                    // Begun after all parameters are set, because a later change would need a
                    // commit to take effect.
                    plat_d3dx_effect_begin_pass(fx, uint32_t(p.pass));
                } else {
                    plat_d3d_set_texture(d.dev, 0, t0);
                    plat_d3d_set_texture(d.dev, 1, t1);
                }
                Vertex q[4];
                const float l = 7 + geo.off, t = 5 + geo.off;
                quad(q, l, t, l + TW * geo.zoom * 1.3f, t + TH * geo.zoom * 1.7f, rnd());
                for (int i = 0; i < 4; ++i) {
                    // The shift is given in texels and divided by the width to become a
                    // coordinate. It pushes the right edge past 1, so sampling outside the texture
                    // is covered too.
                    q[i].tc[0][0] += geo.du / TW;
                    if (geo.mirrored) q[i].tc[0][0] = 1 - q[i].tc[0][0];
                    // The second texture uses coordinate set 1, which quad leaves at zero. It is
                    // copied after shifting and mirroring, so both textures move together.
                    q[i].tc[1][0] = q[i].tc[0][0], q[i].tc[1][1] = q[i].tc[0][1];
                    // A separate colour at each corner makes the diffuse value vary from pixel to
                    // pixel, where the other geometries have it constant.
                    if (geo.shaded) q[i].diffuse = rnd();
                    if (geo.rotated) {
                        const float x = q[i].x - 30, y = q[i].y - 20, c = std::cos(0.4f), s = std::sin(0.4f);
                        q[i].x = 40 + x * c - y * s, q[i].y = 25 + x * s + y * c;
                    }
                }
                std::vector<uint32_t> out[2];
                plat_d3d_force_baseline(baseline);  // the SSE2 form, as on a machine without AVX2
                for (int general = 0; general < 2; ++general) {
                    plat_d3d_force_general(general != 0);
                    D3dSurface* bb = nullptr;
                    plat_d3d_back_buffer(d.dev, 0, 0, &bb);
                    // Restores the target before each of the two draws, because most of the blend
                    // rows read it and the first draw has changed it.
                    ASSERT_EQ(plat_d3d_update_surface(d.dev, start, bb), D3D_OK);  // the same target under both
                    plat_d3d_release(bb);
                    ASSERT_EQ(d.draw(q), D3D_OK);
                    out[general] = d.pixels();
                }
                plat_d3d_force_general(false);
                ASSERT_EQ(out[0], out[1]) << (baseline ? "SSE2, " : "") << p.name << ", blend " << b.src << "/" << b.dst << "/" << b.op << ", filter "
                                          << filter << ", zoom " << geo.zoom << ", offset " << geo.off;
                // A single draw may leave the target as it was, for instance when its alpha is
                // zero, so changes are counted over the whole run; the check at the end makes sure
                // the comparisons were not all between untouched images.
                drawn += out[0] != target;
                if (fx) {
                    plat_d3dx_effect_end(fx);
                    plat_d3d_release(fx);
                }
                plat_d3d_set_texture(d.dev, 0, nullptr);
                plat_d3d_set_texture(d.dev, 1, nullptr);
                plat_d3d_release(t0);
                if (t1) plat_d3d_release(t1);
                plat_d3d_release(start);
            }
    EXPECT_GT(drawn, 0);
}

// Draws wait until their pixels are needed; what they read and write stays theirs until
// then, and they run in the order they were made.
TEST(D3dDevice, WaitingDrawsKeepWhatTheyReadAndTheirOrder) {
    Dev d(4, 2);
    layer_states(d.dev, 255);
    plat_d3d_set_render_state(d.dev, D3DRS_ALPHABLENDENABLE, 0);
    Vertex q[4];
    quad(q, -0.5f, -0.5f, 3.5f, 1.5f, 0xFFFFFFFFu);
    // The texture's last reference goes before the pixels are read: the draw still shows
    // it, and the count drops at once.
    D3dTexture* t = d.texture(1, 1, {0xFF336699u});
    // The binding is taken away again right after the draw, so that the test's own pointer is the
    // last counted reference when it is released.
    plat_d3d_set_texture(d.dev, 0, t);
    ASSERT_EQ(d.draw(q), D3D_OK);
    plat_d3d_set_texture(d.dev, 0, nullptr);
    // Counted with the draw possibly still waiting. The release has to lower it at once, so a
    // pending draw may keep the pixels but must not keep the texture counted as alive.
    const int32_t live = plat_d3d_live_count();
    plat_d3d_release(t);
    EXPECT_EQ(plat_d3d_live_count(), live - 1);
    // Index 5 is column 1 of row 1. Reading it completes the draw, by which time the texture has
    // been released.
    EXPECT_EQ(d.pixels()[5], 0xFF336699u);
    // A texture drawn into, then drawn from: the second draw sees the first's pixels.
    D3dTexture* rt = d.texture(4, 2, std::vector<uint32_t>(8, 0));
    D3dSurface* rts = nullptr;
    D3dSurface* bb = nullptr;
    plat_d3d_texture_surface(rt, 0, &rts);
    plat_d3d_back_buffer(d.dev, 0, 0, &bb);
    D3dTexture* src = d.texture(1, 1, {0xFFC08040u});
    plat_d3d_set_render_target(d.dev, 0, rts);
    plat_d3d_set_texture(d.dev, 0, src);
    ASSERT_EQ(d.draw(q), D3D_OK);
    // The switch of target and the clear come between the two draws. The clear must hit the back
    // buffer alone and leave the pixels of rt to be sampled afterwards.
    plat_d3d_set_render_target(d.dev, 0, bb);
    plat_d3d_set_texture(d.dev, 0, rt);
    plat_d3d_clear(d.dev, D3DCLEAR_TARGET, 0, 1, 0);
    ASSERT_EQ(d.draw(q), D3D_OK);
    EXPECT_EQ(d.pixels()[2], 0xFFC08040u);
    // Unbinds rt before the references are returned; the leak check in Dev then confirms that the
    // waiting draws left nothing behind.
    plat_d3d_set_texture(d.dev, 0, nullptr);
    plat_d3d_release(src);
    plat_d3d_release(rts);
    plat_d3d_release(bb);
    plat_d3d_release(rt);
}
