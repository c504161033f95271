// Presentation through the memory double: 1:1 copies, letterboxed scaling with black
// bars, the plain stretch, secondary windows, clipping, and undrawable windows.
#include "app/app_wiring.h"
#include "tests/graphics/comp_fixture.h"

#include "core/frame.h"
#include "core/frame_hooks.h"
#include "graphics/present.h"
#include "platform/window_msg.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_state.h"
#include "graphics/scale.h"
#include "platform/present_mem.h"

using namespace comp_test;

namespace {

// Paints windows into in-memory surfaces and compares the result pixel by pixel with the composed
// root picture. The fixture composes one background into the root; a test then prepares a surface,
// sets the view and scale globals, and calls present_paint or present_frame. Surfaces start white,
// a colour that neither the pictures nor the black bars produce, so a white pixel afterwards means
// nothing was drawn there. Counts of shows, blits and misses tell a picture that was shown from
// one that was skipped or could not be made. The view, the settings and the window records are
// globals, so the fixture sets them before each test and puts the view and configuration back
// afterwards.
constexpr uint32_t k_white = 0xFFFFFFFFu;

class Present : public CompWorld {
   protected:
    void SetUp() override {
        CompWorld::SetUp();
        plat_present_use(plat_present_mem());
        plat_present_mem_reset();
        g_view.w = W;
        g_view.h = H;
        g_view.fullscreen = g_view.maximized = 0;
        g_scale_mode = 1;
        g_smooth_scale = 1;
        // The value grows by 11 per column and 1000 per row, so a copy that is off by a pixel
        // compares unequal: (3, 2) holds 0xFF000000 | 2033.
        make("W0/bg", 0, 0, 0, W, H, false, [](int x, int y) { return 0xFF000000u | uint32_t(x * 11 + y * 1000); });
        comp_mark_dirty(tree_find(g_layer_root, "W0/bg", 0));
        // The root must be composed before a test starts, because its pixels are the reference
        // that the painted surface is compared with.
        ASSERT_EQ(frame(), 0);
    }
    void TearDown() override {
        plat_present_use(nullptr);
        plat_present_mem_reset();
        present_release();
        g_view.w = 640;
        g_view.h = 480;
        g_view.fullscreen = g_view.maximized = 0;
        g_view.x = g_view.y = 0;
        cfg_reset_defaults();
        CompWorld::TearDown();
    }
    // Rows are as wide as the surface, which can differ from W. The surface must have been set up
    // first, and x and y are not checked against its size.
    uint32_t at(int32_t number, int x, int y) {
        PresentMemSurface* s = plat_present_mem_surface(number);
        return s->pixels[size_t(y) * s->width + x];
    }
    // Window 1 showing a folder "W1" of w x h.
    ObjNode* second_window(int32_t w, int32_t h) {
        ObjNode* n = tree_create(g_layer_root, "W1", 2, 1);
        tree_attach_attr(n);
        // The canvas has to exist before set_px can write into it.
        g_tree_payload_ops.layer_canvas(n, w, h, 1);
        // The low byte is x + 16 * y, distinct for each pixel of a folder up to 16 x 16: (4, 3)
        // holds 0xFF00FF34.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set_px(attr(n)->pixels, w, x, y, 0xFF00FF00u | uint32_t(x + 16 * y));
        // The record is joined to the folder by hand: a root node, the shown flag, and a canvas of
        // the folder's size.
        WindowRec* w1 = g_windows[1];
        w1->root_node = n;
        w1->shown = 1;
        EXPECT_EQ(comp_canvas_alloc(w1, w, h), 0);
        return n;
    }
    // The whole-picture scale that full screen shows, made here by hand.
    std::vector<uint32_t> scaled(bool smooth) {
        // The size is read from g_view at the time of the call, so the view must be set before
        // this is called.
        std::vector<uint32_t> out(size_t(g_view.w) * g_view.h + 2);
        auto* dst = reinterpret_cast<uint8_t*>(out.data());
        // The smooth scaler takes hundredths of a pixel. The source ends at 100 * (W - 1), its
        // last pixel, while the destination is given as a full size, 4600 for a view 46 wide.
        if (smooth)
            scale_smooth_jobs(dst, attr(root)->pixels, 0, 0, 100 * (W - 1), 100 * (H - 1), W, H, 100 * g_view.w,
                              100 * g_view.h);
        else
            scale_stretch(dst, g_view.w, g_view.h, attr(root)->pixels, W, H);
        return out;
    }
};

}  // namespace

TEST_F(Present, UnscaledMainWindowGetsTheRootOneToOne) {
    plat_present_mem_setup(0, W, H, k_white);
    present_paint(g_windows[0]);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(at(0, x, y), px(attr(root), x, y)) << x << "," << y;
    EXPECT_EQ(plat_present_mem_surface(0)->shows, 1);
    EXPECT_EQ(present_is_unscaled(), 1);
}

TEST_F(Present, AWindowedMainWindowOfAnotherSizeIsScaledAtTheRootsPlace) {
    // The doubled picture plus four spare pixels each way leaves a margin around it that must stay
    // white.
    plat_present_mem_setup(0, 2 * W + 4, 2 * H + 4, k_white);
    g_view.w = 2 * W;
    g_view.h = 2 * H;
    // Without smoothing each root pixel becomes a 2 x 2 block, which is what lets the check below
    // use x / 2 and y / 2 exactly.
    g_smooth_scale = 0;
    // The root's offset is not scaled with the picture: the doubled copy starts at (2, 1), not at
    // (4, 2).
    attr(root)->x = 2;
    attr(root)->y = 1;
    present_paint(g_windows[0]);
    EXPECT_EQ(g_view.x, 0);
    for (int y = 0; y < 2 * H; ++y)
        for (int x = 0; x < 2 * W; ++x) ASSERT_EQ(at(0, x + 2, y + 1), px(attr(root), x / 2, y / 2)) << x << "," << y;
    // The corner lies before the root's place. A picture scaled inside its window gets no black
    // bars, so the corner keeps its white.
    EXPECT_EQ(at(0, 0, 0), k_white);
}

TEST_F(Present, FullScreenIsScaledCentredAndBarredBlack) {
    struct Case {
        uint8_t fullscreen, maximized, scale_mode, smooth_setting;
        bool smooth;  // else the plain stretch
    } cases[] = {
        {1, 0, 1, 1, true},
        {1, 0, 0, 1, false},  // no scaling mode in full screen: the whole-picture stretch
        {0, 1, 0, 0, true},   // maximised alone is smooth whatever the settings
    };
    for (const Case& c : cases) {
        plat_present_mem_setup(0, 60, 40, k_white);
        g_view.fullscreen = c.fullscreen;
        g_view.maximized = c.maximized;
        g_view.fullscreen_w = 60;
        g_view.fullscreen_h = 40;
        g_view.w = 46;
        g_view.h = 30;
        g_scale_mode = c.scale_mode;
        g_smooth_scale = c.smooth_setting;
        present_paint(g_windows[0]);
        // The view is centred: (60 - 46) / 2 = 7 and (40 - 30) / 2 = 5.
        EXPECT_EQ(g_view.x, 7);
        EXPECT_EQ(g_view.y, 5);
        const std::vector<uint32_t> want = scaled(c.smooth);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                // The picture covers columns 7 to 52 and rows 5 to 34. The rest must be 0 in all
                // four bytes, alpha included, not merely left undrawn.
                const bool inside = x >= 7 && x < 53 && y >= 5 && y < 35;
                const uint32_t w = inside ? want[size_t(y - 5) * 46 + (x - 7)] : 0u;
                ASSERT_EQ(at(0, x, y), w) << x << "," << y << " case " << int(c.scale_mode);
            }
    }
}

TEST_F(Present, APictureLargerThanTheScreenIsClipped) {
    plat_present_mem_setup(0, 20, 10, k_white);
    g_view.fullscreen = 1;
    g_view.fullscreen_w = 20;
    g_view.fullscreen_h = 10;
    g_view.w = 30;
    g_view.h = 20;
    // Mode 2 is expected to give the smooth picture as well, as scaled(true) below shows.
    g_scale_mode = 2;
    present_paint(g_windows[0]);
    // Centring a picture larger than the screen gives negative places: (20 - 30) / 2 = -5 and (10
    // - 20) / 2 = -5.
    EXPECT_EQ(g_view.x, -5);
    EXPECT_EQ(g_view.y, -5);
    const std::vector<uint32_t> want = scaled(true);
    // With the picture at (-5, -5), screen pixel (0, 0) shows its pixel (5, 5), and screen pixel
    // (19, 9) shows (24, 14). The index is row * 30 + column.
    EXPECT_EQ(at(0, 0, 0), want[5 * 30 + 5]);
    EXPECT_EQ(at(0, 19, 9), want[14 * 30 + 24]);
}

TEST_F(Present, SecondaryWindowsKeepTheirOwnPlaceAndClip) {
    plat_present_mem_setup(0, 60, 40, k_white);
    plat_present_mem_setup(1, 5, 4, k_white);
    // The 7 x 6 folder is larger than its 5 x 4 client area, so even at place (0, 0) it has to be
    // clipped on the right and at the bottom.
    ObjNode* w1 = second_window(7, 6);
    // The main window is letterboxed first.
    g_view.fullscreen = 1;
    g_view.fullscreen_w = 60;
    g_view.fullscreen_h = 40;
    g_view.w = 46;
    g_view.h = 30;
    present_paint(g_windows[0]);
    // The main window's centring offset is now in g_view. The next paint must not apply it to
    // window 1.
    ASSERT_EQ(g_view.x, 7);
    present_paint(g_windows[1]);
    EXPECT_EQ(at(1, 0, 0), px(attr(w1), 0, 0));
    EXPECT_EQ(at(1, 4, 3), px(attr(w1), 4, 3));
    // Placed partly off the client area: only the part inside is copied.
    attr(w1)->x = -3;
    attr(w1)->y = 2;
    // A fresh white surface, so that pixels left by the paint above cannot pass for new ones.
    plat_present_mem_setup(1, 5, 4, k_white);
    present_paint(g_windows[1]);
    // Client x is folder x - 3 and client y is folder y + 2, so (0, 2) shows folder pixel (3, 0)
    // and (3, 3) shows (6, 1). Client column 4 would need folder column 7, which does not exist,
    // and row 1 lies above the folder.
    EXPECT_EQ(at(1, 0, 2), px(attr(w1), 3, 0));
    EXPECT_EQ(at(1, 3, 3), px(attr(w1), 6, 1));
    EXPECT_EQ(at(1, 4, 3), k_white);
    EXPECT_EQ(at(1, 0, 1), k_white);
}

TEST_F(Present, NothingIsShownForAnEmptyRectangleOrWhileQuitting) {
    plat_present_mem_setup(0, W, H, k_white);
    ObjAttr* r = attr(root);
    comp_rect_set_empty(r->acc_rect);
    present_frame(g_windows[0], r);
    g_quit.store(1);
    present_paint(g_windows[0]);
    // The flag is shared by the whole program, so it is lowered before the checks.
    g_quit.store(0);
    EXPECT_EQ(plat_present_mem_surface(0)->blits, 0);
    EXPECT_EQ(plat_present_mem_surface(0)->misses, 0) << "nothing asked is nothing missed";
    EXPECT_EQ(at(0, 0, 0), k_white);
}

// A paint that cannot make the window's picture shows nothing and says so to the
// presentation, which then knows the window's picture is not coming.
TEST_F(Present, APaintThatCannotMakeItsPictureSaysSoAndShowsNothing) {
    struct Case {
        const char* what;
        bool surface;  // the window has a client area to draw on
        bool drawable;
        uint8_t fullscreen;
        uint8_t scale_mode;
        int32_t view_w, view_h;
    } cases[] = {
        {"an empty view", true, true, 0, 1, W, 0},
        {"scaled in its window, with no buffer as large as the view", true, true, 0, 1, 8192, 40000},
        {"full screen, with no buffer as large as the view", true, true, 1, 1, 8192, 40000},
        {"full screen stretched, with no buffer as large as the view", true, true, 1, 0, 8192, 40000},
        {"undrawable, with nothing to draw on", false, false, 0, 1, W, H},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reset for each case starts the counters at zero, so the single miss below belongs to
        // this case alone.
        plat_present_mem_reset();
        // An undrawable window that does have a surface is painted black, which counts as a
        // picture. The last case therefore leaves the surface out.
        if (c.surface) plat_present_mem_setup(0, W, H, k_white);
        g_view.fullscreen = c.fullscreen;
        g_view.fullscreen_w = W;
        g_view.fullscreen_h = H;
        g_view.w = c.view_w;
        g_view.h = c.view_h;
        g_scale_mode = c.scale_mode;
        attr(root)->visible = c.drawable ? 1 : 0;
        present_paint(g_windows[0]);
        const PresentMemSurface* s = plat_present_mem_surface(0);
        EXPECT_EQ(s->misses, 1);
        EXPECT_EQ(s->shows, 0);
        EXPECT_EQ(s->blits, 0);
        // Without a surface there are no pixels for at() to read.
        if (c.surface) {
            EXPECT_EQ(at(0, 0, 0), k_white);
        }
    }
    // The same window with its view back: its picture is shown, and nothing was missed.
    plat_present_mem_reset();
    plat_present_mem_setup(0, W, H, k_white);
    g_view.fullscreen = 0;
    g_view.w = W;
    g_view.h = H;
    attr(root)->visible = 1;
    present_paint(g_windows[0]);
    EXPECT_EQ(plat_present_mem_surface(0)->misses, 0);
    EXPECT_EQ(plat_present_mem_surface(0)->shows, 1);
    EXPECT_EQ(at(0, 0, 0), px(attr(root), 0, 0));
}

TEST_F(Present, AnUndrawableWindowIsPaintedBlack) {
    // Three columns wider than the root, so blackening just the root's area would not pass.
    plat_present_mem_setup(0, W + 3, H, k_white);
    attr(root)->visible = 0;
    present_paint(g_windows[0]);
    for (uint32_t v : plat_present_mem_surface(0)->pixels) ASSERT_EQ(v, 0u);
}

// The whole road of a frame: the frame step commits, composes on the real pool and asks
// for a paint; the paint taken from the message queue presents the picture.
TEST_F(Present, AFrameStepComposesAndItsPaintShowsThePicture) {
    FakeClockScope clock(50000);
    // The canvases belong to the window records, so they are freed while the records still exist.
    for (WindowRec* w : g_windows) comp_canvas_free(w);
    loop_state_reset();  // frees the window records: they are made again below
    g_view.w = W;        // and gives the view its start size: the fixture's again
    g_view.h = H;
    ASSERT_EQ(wnd_make_records(), 0);
    g_windows[0]->shown = 1;
    g_windows[0]->root_node = root;
    ASSERT_EQ(comp_canvas_alloc(g_windows[0], W, H), 0);
    g_last_tick = fake_clock_now();
    use_workers(4);
    app_wire_graphics_frame();
    g_comp_hooks = g_comp_hook_defaults;
    // Set after the wiring, so that this empty hook is the one in force during the frame step.
    g_frame_hooks.show_window = [](int32_t) {};
    g_window_alive[0] = 1;
    plat_present_mem_setup(0, W, H, k_white);
    // Alpha runs from 0 to 7 * 30 + 7 = 217 and so fits its byte.
    ObjNode* s = make("W0/s", 1, 3, 2, 8, 8, false, [](int x, int y) { return uint32_t(x * 30 + y) << 24 | 0x123456u; });
    // The opacity is left pending on purpose: the frame step must move it into opacity before it
    // composes, which the check after the step confirms.
    attr(s)->pending_opacity = 200;
    attr(s)->pending_opacity_set = 1;
    attr(s)->has_alpha = 1;

    EXPECT_EQ(frame_step(), 0);
    EXPECT_EQ(attr(s)->opacity, 200);
    PlatMsg msg{};
    int paints = 0;
    // The queue is drained through wnd_proc, because handling the paint message is what puts the
    // picture on the surface.
    while (plat_get_message(&msg)) {
        if (msg.code == WM_PAINT && msg.window == 0) ++paints;
        wnd_proc(&msg);
    }
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(diff_reference(), "");
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(at(0, x, y), px(attr(root), x, y)) << x << "," << y;

    // Nothing changed: the next frame asks for no paint.
    EXPECT_EQ(frame_step(), 0);
    paints = 0;
    while (plat_get_message(&msg)) paints += msg.code == WM_PAINT;
    EXPECT_EQ(paints, 0);
    // The alive mark and the hooks are globals that this test set itself, so it puts them back
    // itself.
    g_window_alive[0] = -1;
    frame_hooks_reset();
}
