// The texture renderer on the CPU drawing device: start, failures, rebuilds, tiles,
// the device frame read back into the capture layer, paste and capture.
#include <gtest/gtest.h>

#include <cmath>

#include "app/app_wiring.h"
#include "core/frame_hooks.h"
#include "graphics/d3d_device.h"
#include "graphics/obj_free.h"
#include "tests/graphics/comp_fixture.h"
#include "tests/support/recording_ui.h"

namespace {

using comp_test::attr;

constexpr int32_t FW = 64, FH = 48;

class D3dWorld : public testing::Test {
   protected:
    void SetUp() override {
        static bool tables = false;
        if (!tables) {
            kern_select();
            blend_tables_init();
            tables = true;
        }
        plat_d3d_test_reset();
        d3d_caps_forget();
        live_before = plat_d3d_live_count();
        g_quit.store(0);
        cfg_reset_defaults();
        app_wire_layer_payloads();
        g_tree_canvas_w = FW;
        g_tree_canvas_h = FH;
        tree_make_roots();
        ASSERT_EQ(wnd_make_records(), 0);
        root = tree_find(g_layer_root, "W0", 1);
        ASSERT_NE(root, nullptr);
        WindowRec* w0 = g_windows[0];
        w0->shown = 1;
        w0->root_node = root;
        w0->width = FW;
        w0->height = FH;
        ASSERT_EQ(comp_canvas_alloc(w0, FW, FH), 0);
        comp_reset_state();
        g_comp_hooks.d3d_render_frame = d3d_render_frame;
        g_comp_hooks.invalidate = [](WindowRec*) {};
        g_obj_free_ops.tex_release = d3d_tex_release;
        g_gpu_draw = 1;
        g_gpu_present = 0;
        g_emote_present = 0;
        g_mag_filter = g_min_filter = 0;  // point sampling: pixels land whole
        capture = make("cap", 1000, 0, 0, FW, FH, [](int, int) { return 0u; });
        g_capture_layer = capture;
    }

    void TearDown() override {
        d3d_shutdown();
        g_capture_layer = nullptr;
        EXPECT_EQ(plat_d3d_live_count(), live_before);
        for (WindowRec* w : g_windows) comp_canvas_free(w);
        wnd_free_records();
        // The device is gone with every texture: the records have none left to release.
        g_obj_free_ops = g_obj_free_defaults;
        tree_free_roots();
        g_tree_payload_ops = g_tree_payload_defaults;
        comp_reset_state();
        cfg_reset_defaults();
        g_gpu_draw = 0;
        plat_d3d_test_reset();
        g_quit.store(0);
    }

    ObjNode* make(const char* path, int64_t prio, int64_t x, int64_t y, int32_t w, int32_t h,
                  std::function<uint32_t(int, int)> fill) {
        const std::string full = std::string("W0/") + path;
        ObjNode* n = tree_create(g_layer_root, full.c_str(), prio, 0);
        EXPECT_NE(n, nullptr) << path;
        ObjAttr* a = tree_attach_attr(n);
        a->x = x, a->y = y, a->x100 = x * 100, a->y100 = y * 100;
        a->width = a->alloc_width = w;
        a->height = a->alloc_height = h;
        a->base_pixels = a->pixels = img_alloc_pixels(nullptr, w, h, nullptr);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx) comp_test::set_px(a->base_pixels, w, xx, yy, fill(xx, yy));
        return n;
    }
    // A texture layer as the layer command makes one.
    ObjNode* texture_layer(const char* path, int64_t prio, int64_t x, int64_t y, int32_t w, int32_t h,
                           std::function<uint32_t(int, int)> fill) {
        ObjNode* n = make(path, prio, x, y, w, h, fill);
        attr(n)->kind = 1;
        EXPECT_EQ(d3d_tex_update(attr(n), 0, 512, 256), 0);
        return n;
    }
    uint32_t cap(int x, int y) { return comp_test::px(attr(capture), x, y); }
    void frame() {
        g_gpu_redraw = 1;
        d3d_render_frame();
    }

    int32_t live_before = 0;
    ObjNode* root = nullptr;
    ObjNode* capture = nullptr;
};

uint32_t rgba(float r, float g, float b, float a) {
    auto byte = [](float v) { return uint32_t(std::min(std::max(v, 0.f), 1.f) * 255.f + 0.5f); };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

}  // namespace

TEST(D3dTiles, SizesOfTheBuilder) {
    struct Case {
        int32_t size, limit;
        bool first_min;
        std::vector<int32_t> want;  // empty: refused
        int32_t rest;
    } cases[] = {
        {300, 512, true, {512}, 0},                  // first column at least 512
        {200, 256, false, {256}, 0},
        {1000, 512, true, {512, 512}, 0},            // the second covers the remaining 488
        {600, 256, false, {256, 256, 128}, 0},
        {100, 256, false, {128}, 0},
        {7936, 256, false, std::vector<int32_t>(31, 256), 0},
        {7937, 256, false, {}, 1},                   // a 32nd row
        {8192, 512, true, std::vector<int32_t>(16, 512), 0},
        {4352, 256, false, std::vector<int32_t>(17, 256), 0},
    };
    for (const Case& c : cases) {
        int32_t out[32] = {}, rest = -5;
        const int n = d3d_tile_sizes(c.size, 8192, 0, c.limit, c.first_min, out, &rest);
        if (c.want.empty()) {
            EXPECT_EQ(n, -1) << c.size;
            EXPECT_EQ(rest, c.rest) << c.size;
        } else {
            ASSERT_EQ(n, int(c.want.size())) << c.size;
            EXPECT_EQ(std::vector<int32_t>(out, out + n), c.want) << c.size;
        }
    }
    // The device's largest texture and the configured tile limit lower a tile too.
    int32_t out[32];
    EXPECT_EQ(d3d_tile_sizes(3000, 1024, 0, 0, true, out, nullptr), 3);
    EXPECT_EQ(out[0], 1024);
    EXPECT_EQ(d3d_tile_sizes(3000, 8192, 512, 0, true, out, nullptr), 6);
}

TEST_F(D3dWorld, StartsAndReleasesEverything) {
    ASSERT_EQ(d3d_init(), 0);
    EXPECT_TRUE(g_d3d_device && g_d3d_backbuffer && g_d3d_readback_surface && g_d3d_render_tex && g_d3d_capture_tex);
    EXPECT_TRUE(g_d3d_white_tex && g_d3d_black_tex && g_d3d_effect && g_d3d_vertex_decl);
    EXPECT_EQ(g_d3d_frame_w, FW);
    EXPECT_EQ(g_tex_max_w, 8192);
    d3d_shutdown();
    EXPECT_EQ(plat_d3d_live_count(), live_before);
}

TEST_F(D3dWorld, NoHardwareVertexProcessingStartsWithMixed) {
    g_cfg.no_hw_vertex = 1;
    ASSERT_EQ(d3d_init(), 0);
    ASSERT_FALSE(plat_d3d_behaviour_tried().empty());
    EXPECT_EQ(plat_d3d_behaviour_tried()[0], D3DCREATE_MIXED_VERTEXPROCESSING);
}

TEST_F(D3dWorld, CapsAreReadOnceAndOldShadersFallBackToTheCpu) {
    RecordingUiScope ui;
    plat_d3d_set_caps({4096, 2048, D3D_PS_VERSION(1, 4)});
    EXPECT_EQ(d3d_init(), 1);
    EXPECT_EQ(plat_d3d_live_count(), live_before);  // nothing left alive
    ASSERT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX).size(), 1u);
    EXPECT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX)[0].caption, "環境チェック");
    EXPECT_EQ(g_tex_max_w, 4096);
    // A rebuild keeps what the first query found.
    plat_d3d_set_caps({8192, 8192, D3D_PS_VERSION(3, 0)});
    EXPECT_EQ(d3d_init(), 0);
    EXPECT_EQ(plat_d3d_caps_queries(), 1);
    EXPECT_EQ(g_tex_max_w, 4096);
}

TEST_F(D3dWorld, StartFailuresShowTheirBoxAndLeaveNothing) {
    struct Case {
        D3dCall call;
        int result;
        const char* text;
    } cases[] = {
        {D3D_CALL_CREATE, 1, "[DX]オブジェクトを生成できませんでした。"},
        {D3D_CALL_DISPLAY_MODE, 1, "[DX]現在のディスプレイモードを取得できませんでした。(DispNo.0)"},
        {D3D_CALL_BACK_BUFFER, 1, "バックバッファサーフェス取得に失敗しました。"},
        {D3D_CALL_OFFSCREEN, 1, "オフスクリーンサーフェスを生成できませんでした。"},
        {D3D_CALL_TEXTURE, -1, "Render テクスチャを生成できませんでした。"},
        {D3D_CALL_EFFECT, 1, "[エラー] Shader Init Error."},
        {D3D_CALL_TECHNIQUE, 1, "指定されたテクニック名が見つかりませんでした。"},
        {D3D_CALL_SET_TECHNIQUE, 1, "指定されたテクニックが設定できませんでした。"},
    };
    for (const Case& c : cases) {
        RecordingUiScope ui;
        plat_d3d_test_reset();
        plat_d3d_fail(c.call, 0, 1, D3D_E_FAIL);
        EXPECT_EQ(d3d_init(), c.result) << c.text;
        EXPECT_EQ(plat_d3d_live_count(), live_before) << c.text;
        const auto boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
        ASSERT_FALSE(boxes.empty()) << c.text;
        EXPECT_EQ(boxes.back().text, c.text);
    }
    // Refused device creation with every behaviour.
    RecordingUiScope ui;
    plat_d3d_test_reset();
    plat_d3d_refuse_behaviour(0xE0);
    EXPECT_EQ(d3d_init(), 1);
    EXPECT_EQ(plat_d3d_behaviour_tried().size(), 3u);
    EXPECT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX).back().text, "[Direct3D初期化エラー]Direct3Dの初期化に失敗しました。");
    EXPECT_EQ(plat_d3d_live_count(), live_before);
}

TEST_F(D3dWorld, TextureLayersBuildTiles) {
    ASSERT_EQ(d3d_init(), 0);
    ObjNode* small = texture_layer("small", 1, 0, 0, 300, 200, [](int, int) { return 0xFF000000u; });
    EXPECT_EQ(attr(small)->tile_cols, 1);
    EXPECT_EQ(attr(small)->tile_rows, 1);
    EXPECT_EQ(attr(small)->tile_widths[0], 512);
    EXPECT_EQ(attr(small)->tile_heights[0], 256);
    // A build puts the rotation centre at half the size, in the units the drawing reads
    // as hundredths.
    EXPECT_EQ(attr(small)->origin_x, 150);
    EXPECT_EQ(attr(small)->origin_y, 100);
    ObjNode* mid = texture_layer("mid", 2, 0, 0, 1000, 600, [](int, int) { return 0xFF000000u; });
    EXPECT_EQ(attr(mid)->tile_cols, 2);
    EXPECT_EQ(attr(mid)->tile_rows, 3);
    // Too many rows: refused with its box, never a crash or a fatal error.
    RecordingUiScope ui;
    ObjNode* tall = make("tall", 3, 0, 0, 4, 7937, [](int, int) { return 0u; });
    EXPECT_EQ(d3d_tex_update(attr(tall), 0, 512, 256), -1);
    EXPECT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX).back().text, "TYNUM Overflow Error. SX = 4, SY = 7937, mRest = 1");
    EXPECT_EQ(g_quit.load(), 0);
}

TEST_F(D3dWorld, TheLargestImageBuildsAllItsTiles) {
    ASSERT_EQ(d3d_init(), 0);
    ObjNode* big = make("big", 1, 0, 0, 8192, 4352, [](int, int) { return 0u; });
    ASSERT_EQ(d3d_tex_update(attr(big), 0, 512, 256), 0);
    EXPECT_EQ(attr(big)->tile_cols * attr(big)->tile_rows, 16 * 17);
    for (int i = 0; i < 16 * 17; ++i) ASSERT_NE(attr(big)->tiles[i], nullptr) << i;
    d3d_tex_release(attr(big));
    EXPECT_EQ(attr(big)->tiles, nullptr);
}

TEST_F(D3dWorld, AFrameDrawsTheLayerIntoTheCaptureLayer) {
    ASSERT_EQ(d3d_init(), 0);
    auto fill = [](int x, int y) { return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 0x40u; };
    texture_layer("a", 1, 5, 3, 20, 10, fill);
    frame();
    for (int y = 0; y < FH; ++y)
        for (int x = 0; x < FW; ++x) {
            const bool in = x >= 5 && x < 25 && y >= 3 && y < 13;
            ASSERT_EQ(cap(x, y), in ? fill(x - 5, y - 3) : 0u) << x << "," << y;
        }
}

TEST_F(D3dWorld, ZoomAndRotation) {
    ASSERT_EQ(d3d_init(), 0);
    // Four flat quadrants, so a pixel's colour names where it came from.
    auto quadrant = [](int x, int y) {
        const uint32_t c[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
        return c[(x >= 10) + 2 * (y >= 10)];
    };
    ObjNode* n = texture_layer("q", 1, 10, 10, 20, 20, quadrant);
    ObjAttr* a = attr(n);
    a->zoom_x = a->zoom_y = 15000;  // 150 %: 30 x 30 pixels from (10, 10)
    frame();
    EXPECT_EQ(cap(10, 10), 0xFFFF0000u);
    EXPECT_EQ(cap(24, 24), 0xFFFF0000u);
    EXPECT_EQ(cap(26, 10), 0xFF00FF00u);
    EXPECT_EQ(cap(39, 39), 0xFFFFFFFFu);
    EXPECT_EQ(cap(40, 39), 0u);
    EXPECT_EQ(cap(9, 20), 0u);
    // Both rasteriser paths give the same frame.
    std::vector<uint32_t> fast(attr(capture)->pixels, attr(capture)->pixels + FW * FH * 4);
    plat_d3d_force_general(true);
    frame();
    EXPECT_TRUE(std::equal(fast.begin(), fast.end(), attr(capture)->pixels));
    plat_d3d_force_general(false);

    // 30 degrees about the origin: (origin_x, origin_y) / 100 in frame pixels.
    a->zoom_x = a->zoom_y = 10000;
    a->origin_x = 2000, a->origin_y = 2000;  // the layer's centre (20, 20)
    a->rot[2] = 3000;
    frame();
    auto rotated = [](float x, float y) {  // where the unrotated point (x, y) lands
        const float c = std::cos(float(M_PI / 6)), s = std::sin(float(M_PI / 6));
        return std::pair{20 + (x - 20) * c - (y - 20) * s, 20 + (x - 20) * s + (y - 20) * c};
    };
    const struct {
        float x, y;
        uint32_t colour;
    } probes[] = {{14, 14, 0xFFFF0000u}, {26, 14, 0xFF00FF00u}, {14, 26, 0xFF0000FFu}, {26, 26, 0xFFFFFFFFu}};
    for (const auto& p : probes) {
        const auto [x, y] = rotated(p.x, p.y);
        EXPECT_EQ(cap(int(std::lround(x)), int(std::lround(y))), p.colour) << p.x << "," << p.y;
    }
    // The unrotated corner (10, 10) is now empty; the rotated corner is drawn.
    EXPECT_EQ(cap(10, 10), 0u);
}

// One flat layer over a flat opaque background, mode by mode, against the blend
// formulas of the device (the renderer's states for each mode).
TEST_F(D3dWorld, BlendModesFollowTheirStates) {
    ASSERT_EQ(d3d_init(), 0);
    const float br = 0x60 / 255.f, bg = 0x80 / 255.f, bb = 0xC0 / 255.f;
    const float sr = 0xF0 / 255.f, sg = 0x40 / 255.f, sb = 0x20 / 255.f, sa = 0x99 / 255.f;
    const float op = 200 / 255.f;  // the vertex alpha of opacity 200
    struct Case {
        uint8_t mode;
        uint32_t want;
    } cases[] = {
        // 0: texture alpha times opacity over the background.
        {0, rgba(sr * sa * op + br * (1 - sa * op), sg * sa * op + bg * (1 - sa * op), sb * sa * op + bb * (1 - sa * op),
                 sa * op * sa * op + 1 * (1 - sa * op))},
        // 1: added, weighted by alpha.
        {1, rgba(br + sr * sa * op, bg + sg * sa * op, bb + sb * sa * op, 1)},
        // 2: subtracted from the background.
        {2, rgba(br - sr * op * sa * op, bg - sg * op * sa * op, bb - sb * op * sa * op, 1 - sa * op * sa * op)},
        // 3: multiplied, transparent parts toward white.
        {3, [&] {
             const float a = sa * op;
             auto ch = [&](float s, float b) { return b * (s * op * a + (1 - a)); };
             return rgba(ch(sr, br), ch(sg, bg), ch(sb, bb), 1 * a);
         }()},
        // 5: screen-like, transparent parts toward black.
        {5, [&] {
             const float a = sa * op;
             auto ch = [&](float s, float b) { return s * op * a * (1 - b) + b; };
             return rgba(ch(sr, br), ch(sg, bg), ch(sb, bb), a * 0 + 1);
         }()},
        // 6: the larger of each channel.
        {6, rgba(std::max(br, sr * op), std::max(bg, sg * op), std::max(bb, sb * op), 1)},
        // 7: the smaller, transparent parts toward white.
        {7, [&] {
             const float a = sa * op;
             auto ch = [&](float s, float b) { return std::min(b, s * op * a + (1 - a)); };
             return rgba(ch(sr, br), ch(sg, bg), ch(sb, bb), a);
         }()},
        // 9: exclusion-like.
        {9, [&] {
             auto ch = [&](float s, float b) { return s * op * (1 - b) + b * (1 - s * op); };
             return rgba(ch(sr, br), ch(sg, bg), ch(sb, bb), sa * op * 0 + 1 * (1 - sa * op) + sa * op * 0);
         }()},
    };
    texture_layer("bg", 1, 0, 0, FW, FH, [](int, int) { return 0xFF6080C0u; });
    ObjNode* top = texture_layer("top", 2, 8, 8, 16, 16, [](int, int) { return 0x99F04020u; });
    attr(top)->opacity = 200;
    for (const Case& c : cases) {
        attr(top)->blend_mode = c.mode;
        frame();
        const uint32_t got = cap(12, 12);
        for (int sh = 0; sh < 32; sh += 8)
            EXPECT_NEAR(int((got >> sh) & 255), int((c.want >> sh) & 255), 1)
                << "mode " << int(c.mode) << std::hex << " got " << got << " want " << c.want;
        EXPECT_EQ(cap(40, 40), 0xFF6080C0u);  // the background outside the layer
    }
}

TEST_F(D3dWorld, MaskAndCrossFadePasses) {
    ASSERT_EQ(d3d_init(), 0);
    texture_layer("bg", 1, 0, 0, FW, FH, [](int, int) { return 0xFF000000u; });
    ObjNode* top = texture_layer("top", 2, 8, 8, 16, 16, [](int, int) { return 0xFFFFFFFFu; });
    texture_layer("mask", 0, 8, 8, 16, 16, [](int, int) { return 0xFF808080u; });
    attr(tree_find(g_layer_root, "W0/mask", 0))->visible = 0;
    ObjAttr* a = attr(top);
    std::snprintf(a->mask_path, ATTR_PATH_BUF, "%s", "mask");
    a->mask_soft = 4;
    const float g = 0x80 / 255.f;
    for (int level : {0, 128, 256}) {
        a->mask_level = int16_t(level);
        frame();
        const float fade = float(level) * (256.f / 4.f + 128.f) / 65536.f;
        const float alpha = std::min(std::max((fade - 0.5f * g) * 4.f, 0.f), 1.f) * 1.f;
        EXPECT_NEAR(int(cap(12, 12) & 255), int(alpha * 255.f + 0.5f), 1) << level;
    }
    // Softness 0: no mask pass, the layer is drawn whole.
    a->mask_soft = 0;
    frame();
    EXPECT_EQ(cap(12, 12), 0xFFFFFFFFu);

    // A second image cross-fades: t1 * (1 - f) + t2 * f, alpha times opacity / 256.
    a->mask_path[0] = 0;
    texture_layer("two", 0, 8, 8, 16, 16, [](int, int) { return 0xFF0000FFu; });
    attr(tree_find(g_layer_root, "W0/two", 0))->visible = 0;
    std::snprintf(a->second_path, ATTR_PATH_BUF, "%s", "two");
    a->fade = 64;
    frame();
    EXPECT_NEAR(int((cap(12, 12) >> 16) & 255), int(255 * 0.75f + 0.5f), 1);
    EXPECT_EQ(cap(12, 12) & 255, 255u);
}

TEST_F(D3dWorld, ARequestedRebuildKeepsTheLayersImages) {
    ASSERT_EQ(d3d_init(), 0);
    auto fill = [](int x, int y) { return 0xFF000000u | uint32_t(x * 9 + y); };
    texture_layer("a", 1, 2, 2, 30, 20, fill);
    frame();
    std::vector<uint8_t> before(attr(capture)->pixels, attr(capture)->pixels + FW * FH * 4);
    // Each device start asks for a device once: the count shows a rebuild.
    size_t made = plat_d3d_behaviour_tried().size();
    g_d3d_reset_request.store(1);
    std::memset(attr(capture)->pixels, 0, FW * FH * 4);
    frame();
    EXPECT_EQ(plat_d3d_behaviour_tried().size(), made + 1);
    EXPECT_EQ(g_d3d_reset_request.load(), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), attr(capture)->pixels));
    // A device that reports it needs a reset rebuilds the same way.
    const int32_t lost[] = {D3DERR_DEVICENOTRESET};
    plat_d3d_script_cooperative(lost);
    made = plat_d3d_behaviour_tried().size();
    frame();
    EXPECT_EQ(plat_d3d_behaviour_tried().size(), made + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), attr(capture)->pixels));
}

TEST_F(D3dWorld, AFailedRebuildLeavesTheLayersToTheCpu) {
    ASSERT_EQ(d3d_init(), 0);
    ObjNode* n = texture_layer("a", 1, 2, 2, 8, 8, [](int, int) { return 0xFF123456u; });
    RecordingUiScope ui;
    plat_d3d_fail(D3D_CALL_CREATE, 0, -1, D3D_E_FAIL);
    g_d3d_reset_request.store(1);
    frame();
    EXPECT_EQ(g_gpu_draw, 0);
    EXPECT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX).back().text, "GPU描画が出来ませんでした。CPU描画に移行します。");
    EXPECT_EQ(attr(n)->kind, 0);
    EXPECT_EQ(attr(n)->tiles, nullptr);
    EXPECT_EQ(plat_d3d_live_count(), live_before);
    // The compositor now draws it like any layer.
    g_capture_layer = nullptr;
    attr(capture)->visible = 0;
    attr_mark_whole_frame(attr(root));
    attr(root)->dirty = 1;
    comp_window(g_windows[0]);
    EXPECT_EQ(comp_test::px(attr(root), 3, 3), 0xFF123456u);
}

TEST_F(D3dWorld, PasteAndCapture) {
    ASSERT_EQ(d3d_init(), 0);
    ObjNode* dst = texture_layer("dst", 1, 0, 0, 16, 8, [](int, int) { return 0xFF000000u; });
    ObjNode* big = make("big", 0, 0, 0, 20, 10, [](int x, int y) { return 0xFF000000u | uint32_t(x << 8 | y); });
    attr(big)->visible = 0;
    ASSERT_EQ(d3d_paste_sprite(big, dst), 0);
    frame();
    EXPECT_EQ(cap(15, 7), 0xFF000F07u);  // the source's pixels with the source's stride
    // A source smaller than the destination fills the part it covers, read with its own
    // stride; past its last column and row the tiles are clear (the sanitizers catch a
    // read beyond it). A destination without tiles is left alone.
    ObjNode* small = make("small", 0, 0, 0, 6, 5, [](int x, int y) { return 0xFF100000u | uint32_t(x << 8 | y); });
    attr(small)->visible = 0;
    EXPECT_EQ(d3d_paste_sprite(small, dst), 0);
    frame();
    EXPECT_EQ(cap(0, 0), 0xFF100000u);
    EXPECT_EQ(cap(5, 4), 0xFF100504u) << "the source's last pixel";
    EXPECT_EQ(cap(6, 4), 0u) << "right of the source";
    EXPECT_EQ(cap(5, 5), 0u) << "below the source";
    EXPECT_EQ(cap(15, 7), 0u);
    EXPECT_EQ(d3d_paste_sprite(big, dst), 0);
    EXPECT_EQ(d3d_paste_sprite(big, small), 0);
    frame();
    EXPECT_EQ(cap(15, 7), 0xFF000F07u);
    EXPECT_EQ(attr(small)->tiles, nullptr);

    // Capture: the layer alone in a new window-size image.
    ObjNode* shot = make("shot", 0, 0, 0, 1, 1, [](int, int) { return 0u; });
    attr(dst)->x100 = 300;
    ASSERT_EQ(d3d_capture_layer(dst, shot), 0);
    EXPECT_EQ(attr(shot)->width, FW);
    EXPECT_EQ(attr(shot)->height, FH);
    EXPECT_EQ(comp_test::px(attr(shot), 3 + 15, 7), 0xFF000F07u);
    EXPECT_EQ(comp_test::px(attr(shot), 2, 7), 0u);
}

TEST_F(D3dWorld, ACaptureLayerFreedMidRunIsForgotten) {
    ASSERT_EQ(d3d_init(), 0);
    texture_layer("a", 1, 0, 0, 8, 8, [](int, int) { return 0xFFFFFFFFu; });
    obj_free(capture);
    capture = nullptr;
    EXPECT_EQ(g_capture_layer, nullptr);
    frame();  // nothing to write into; a freed record would be caught by the sanitizers
    // A capture layer of another size than window 0 receives nothing.
    ObjNode* other = make("other", 5, 0, 0, 32, 32, [](int, int) { return 0x01020304u; });
    g_capture_layer = other;
    frame();
    EXPECT_EQ(comp_test::px(attr(other), 0, 0), 0x01020304u);
}

TEST_F(D3dWorld, SixteenBitTilesStillReadBack) {
    g_tex_format = int32_t(D3DFMT_A4R4G4B4);
    ASSERT_EQ(d3d_init(), 0);
    texture_layer("a", 1, 0, 0, 8, 8, [](int, int) { return 0xFFFFFFFFu; });
    frame();
    EXPECT_EQ(cap(3, 3), 0xFFFFFFFFu);
}
