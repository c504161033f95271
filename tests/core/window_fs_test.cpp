// Window 0's sizes through full screen, display modes, maximise and user resizing, the
// sizing arithmetic, the full-screen menu bar and shapes, on the window double.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/cfg.h"
#include "core/err.h"
#include "core/menu.h"
#include "core/sys.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "tests/support/recording_ui.h"
#include "tests/support/window_double.h"

namespace {

void send(int32_t window, uint32_t code, int64_t wparam = 0, int64_t lparam = 0) {
    PlatMsg m{window, code, wparam, lparam};
    wnd_proc(&m);
}

std::vector<WindowCall> calls_of(const char* op) {
    std::vector<WindowCall> out;
    for (const WindowCall& c : window_double_calls())
        if (c.op == op) out.push_back(c);
    return out;
}

// One 640 x 480 game window on a 1920 x 1080 monitor.
class FullScreen : public testing::Test {
protected:
    RecordingUiScope ui_;
    EngineWindowsScope windows_{1, 640, 480};
    EngineCfg cfg_ = g_cfg;
    uint8_t scale_ = g_scale_mode;
    int32_t desktop_[3] = {g_desktop_w, g_desktop_h, g_fullscreen_bpp};
    int redraws_ = 0;
    static inline int* s_redraws;

    void SetUp() override {
        err_reset_state();
        static const uint32_t codes[] = {105210};
        static const char* texts[] = {"E105210"};
        err_set_texts(codes, texts, 1);
        g_scale_mode = 1;
        g_cfg.change_resolution = 0;
        g_desktop_w = 1920;
        g_desktop_h = 1080;
        g_fullscreen_bpp = 32;
        window_double_displays({{0, 0, 1920, 1080,
                                 {{1920, 1080, 32, 60}, {1280, 960, 32, 60}, {1280, 720, 32, 60}, {800, 450, 32, 60},
                                  {1280, 720, 16, 60}}}});
        wnd_geom_startup(g_windows[0]);
        s_redraws = &redraws_;
        g_wnd_hooks.mark_full_redraw = [](WindowRec*) { ++*s_redraws; };
    }
    void TearDown() override {
        g_view.fullscreen = g_view.maximized = 0;
        wnd_menu_destroy(0);
        wnd_menu_detach_all();
        wnd_geom_backbuffer_release();
        g_cfg = cfg_;
        g_scale_mode = scale_;
        g_desktop_w = desktop_[0];
        g_desktop_h = desktop_[1];
        g_fullscreen_bpp = desktop_[2];
        err_set_texts(nullptr, nullptr, 0);
        err_reset_state();
    }

    void expect_view(int32_t tw, int32_t th, int32_t vw, int32_t vh) {
        EXPECT_EQ(g_view.fullscreen_w, tw);
        EXPECT_EQ(g_view.fullscreen_h, th);
        EXPECT_EQ(g_view.w, vw);
        EXPECT_EQ(g_view.h, vh);
        ASSERT_NE(g_backbuffer, nullptr);
        // The back buffer holds the view with its spare row.
        std::fill_n(g_backbuffer, size_t(vw) * 4 * (size_t(vh) + 1) + 4, uint8_t(0x5A));
    }
};

TEST_F(FullScreen, OnAndOffWithAndWithoutModeChanges) {
    const struct {
        uint8_t change_resolution;
        int32_t target_w, target_h, view_w, view_h;
        int32_t platform_state;
    } cases[] = {
        // the monitor as it is
        {0, 1920, 1080, 1440, 1080, PLAT_FS_DESKTOP},
        // the smallest mode of the monitor's aspect and depth that holds the game
        {1, 1280, 720, 960, 720, PLAT_FS_MODE},
    };
    for (const auto& c : cases) {
        g_cfg.change_resolution = c.change_resolution;
        WindowRec* w = g_windows[0];
        ASSERT_EQ(wnd_set_fullscreen(1), 1);
        EXPECT_EQ(wnd_set_fullscreen(1), 0) << "already so";
        EXPECT_EQ(g_view.fullscreen, 1);
        expect_view(c.target_w, c.target_h, c.view_w, c.view_h);
        auto fs = calls_of("fullscreen");
        ASSERT_FALSE(fs.empty());
        EXPECT_EQ(fs.back().a, c.platform_state);
        if (c.platform_state == PLAT_FS_MODE) {
            EXPECT_EQ(fs.back().width, 1280);
            EXPECT_EQ(fs.back().height, 720);
            EXPECT_EQ(fs.back().b, 32);
        }
        EXPECT_EQ(w->style & (WS_CAPTION | WS_THICKFRAME), 0u);
        ASSERT_FALSE(calls_of("warp").empty());
        EXPECT_EQ(calls_of("warp").back().x, 960);
        EXPECT_EQ(calls_of("warp").back().y, 540);

        ASSERT_EQ(wnd_set_fullscreen(0), 1);
        EXPECT_EQ(wnd_set_fullscreen(0), 0);
        EXPECT_EQ(g_view.fullscreen, 0);
        expect_view(640, 480, 640, 480);
        EXPECT_EQ(calls_of("fullscreen").back().a, PLAT_FS_OFF);
        EXPECT_EQ(w->style & WS_CAPTION, WS_CAPTION);
        EXPECT_EQ(calls_of("style").back().a, 1) << "bordered again";
        EXPECT_TRUE(ui_.ui().calls_of(UI_MESSAGE_BOX).empty());
    }
}

// A failed mode change leaves the game windowed with the sizes it had, and says no change.
TEST_F(FullScreen, AFailedModeChangeRestoresTheSizes) {
    g_cfg.change_resolution = 1;
    window_double_fail_mode_change(true);
    EXPECT_EQ(wnd_set_fullscreen(1), 0);
    EXPECT_EQ(g_view.fullscreen, 0);
    expect_view(640, 480, 640, 480);
    EXPECT_EQ(calls_of("fullscreen").back().a, PLAT_FS_OFF);
    EXPECT_STREQ(g_err_message, "E105210");
    EXPECT_EQ(g_err_fatal_reported.load(), 0);
    EXPECT_EQ(g_windows[0]->style & WS_CAPTION, WS_CAPTION);

    // No mode of that size at all: the message names the size, the game goes on windowed.
    window_double_fail_mode_change(false);
    window_double_displays({{0, 0, 1920, 1080, {{1280, 960, 32, 60}}}});
    EXPECT_EQ(wnd_set_fullscreen(1), 0);
    expect_view(640, 480, 640, 480);
    const auto boxes = ui_.ui().calls_of(UI_MESSAGE_BOX);
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().text.find("1920 x 1080"), std::string::npos);
}

TEST(WindowModes, TheSmallestModeOfTheMonitorsAspectThatHoldsTheGame) {
    const std::vector<PlatDisplayMode> wide = {
        {1920, 1080, 32, 60}, {1600, 900, 32, 60}, {1280, 720, 32, 60}, {1280, 720, 16, 60}, {1024, 768, 32, 60}};
    const struct {
        std::vector<PlatDisplayMode> modes;
        int32_t lw, lh;
        int found, w, h;
    } cases[] = {
        {wide, 1280, 720, 1, 1280, 720},
        {wide, 1366, 768, 1, 1600, 900},
        {wide, 800, 600, 1, 1280, 720},  // 1024 x 768 holds it but is not of the aspect
        {{{1024, 768, 32, 60}, {1280, 960, 32, 60}}, 800, 600, 0, 1920, 1080},  // none of the aspect
        {{{1280, 720, 16, 60}}, 800, 600, 0, 1920, 1080},                        // none of the depth
        {wide, 2560, 1440, 0, 1920, 1080},                                       // none holds the game
        {{}, 640, 480, 0, 1920, 1080},
    };
    for (const auto& c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(wnd_pick_mode(c.modes.data(), int32_t(c.modes.size()), c.lw, c.lh, 1920, 1080, 32, &w, &h), c.found)
            << c.lw;
        EXPECT_EQ(w, c.w) << c.lw;
        EXPECT_EQ(h, c.h) << c.lw;
    }
    int32_t w = 1, h = 1;
    EXPECT_EQ(wnd_pick_mode(wide.data(), int32_t(wide.size()), 640, 480, 0, 0, 32, &w, &h), 0) << "unknown monitor";
}

// Maximising fits the picture inside the maximised client; the restore brings back the
// sizes kept when maximising.
TEST_F(FullScreen, MaximiseAndRestore) {
    WindowRec* w = g_windows[0];
    send(0, WM_SYSCOMMAND, SC_MAXIMIZE);
    ASSERT_EQ(g_view.maximized, 1);
    plat_window()->set_client_size(w->hwnd, 1920, 1050);  // what the window system gave it
    send(0, WM_SIZE, SIZE_MAXIMIZED, plat_pack_xy(1920, 1050));
    expect_view(1920, 1050, 1400, 1050);
    EXPECT_EQ(g_view.fit_kind, 2);

    send(0, WM_SYSCOMMAND, SC_RESTORE);
    plat_window()->set_client_size(w->hwnd, 640, 480);
    send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(640, 480));
    EXPECT_EQ(g_view.maximized, 0);
    EXPECT_EQ(g_restore_pending, 0);
    expect_view(640, 480, 640, 480);
}

// The user resizes window 0 from 640 x 480 (the window system says only the new size):
// the side dragged alone keeps its length and the other follows at the game's aspect;
// a size with both sides changed has its longer side cut to the aspect, unless it is
// within a pixel of it; the desktop bounds it all. The picture is drawn at that size.
TEST_F(FullScreen, UserResizeKeepsTheDraggedSideAndTheAspect) {
    const struct {
        const char* what;
        int32_t cw, ch, w, h;
    } cases[] = {
        {"the right edge", 840, 480, 840, 630},
        {"the right edge inwards", 400, 480, 400, 300},
        {"the bottom edge", 640, 600, 800, 600},
        {"both sides, too tall", 800, 700, 800, 600},
        {"both sides, too wide", 1000, 600, 800, 600},
        {"an edge past the desktop", 640, 2000, 1440, 1080},
        {"both sides past the desktop", 3000, 2000, 1440, 1080},
        // A window manager keeping the aspect itself rounds its own way: a pixel off is its
        // answer, taken as it is; two pixels off are cut.
        {"both sides a pixel off the aspect", 401, 300, 401, 300},
        {"a pixel off the other way", 370, 277, 370, 277},
        {"both sides two pixels off the aspect", 402, 300, 400, 300},
        {"both sides at the aspect", 320, 240, 320, 240},
    };
    WindowRec* w = g_windows[0];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat_window()->set_client_size(w->hwnd, 640, 480);
        send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(640, 480));
        expect_view(640, 480, 640, 480);
        send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(c.cw, c.ch));
        expect_view(c.w, c.h, c.w, c.h);
        int32_t cw = 0, ch = 0;
        if (c.w != c.cw || c.h != c.ch) {
            window_double_client(0, &cw, &ch);
            EXPECT_EQ(cw, c.w);
            EXPECT_EQ(ch, c.h);
        }
        // The window system's answer to that size changes nothing more.
        send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(c.w, c.h));
        expect_view(c.w, c.h, c.w, c.h);
    }
}

TEST(WindowSizing, DraggingAnEdgeOrCornerKeepsFourToThree) {
    // Frame 16 x 39; the proposed rectangles hold clients of 400 x 240 (too wide) and
    // 400 x 330 (too tall).
    const struct {
        int32_t edge;
        int32_t ch;
        int32_t want[4];
    } cases[] = {
        {WMSZ_RIGHT, 240, {100, 100, 516, 439}},       {WMSZ_LEFT, 240, {100, 100, 516, 439}},
        {WMSZ_BOTTOM, 240, {100, 100, 436, 379}},      {WMSZ_TOP, 240, {100, 100, 436, 379}},
        {WMSZ_TOPLEFT, 240, {100, 40, 516, 379}},      {WMSZ_TOPRIGHT, 240, {100, 40, 516, 379}},
        {WMSZ_BOTTOMLEFT, 240, {100, 100, 516, 439}},  {WMSZ_BOTTOMRIGHT, 240, {100, 100, 516, 439}},
        {WMSZ_RIGHT, 330, {100, 100, 516, 439}},       {WMSZ_BOTTOM, 330, {100, 100, 556, 469}},
        {WMSZ_TOPLEFT, 330, {60, 100, 516, 469}},      {WMSZ_BOTTOMRIGHT, 330, {100, 100, 556, 469}},
    };
    for (const auto& c : cases) {
        int32_t r[4] = {100, 100, 100 + 16 + 400, 100 + 39 + c.ch};
        wnd_on_sizing(c.edge, 4.0 / 3.0, 16, 39, r);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.want[i]) << "edge " << c.edge << " height " << c.ch << " side " << i;
    }
}

TEST(WindowSizing, ResizeLimitsFollowTheAspectAndTheDesktop) {
    int32_t s[4];
    wnd_minmax_sizes(640, 480, 1920, 1080, 16, 39, s);
    EXPECT_EQ(s[0], 16 + 160);  // a quarter of the shorter side, at the aspect
    EXPECT_EQ(s[1], 39 + 120);
    EXPECT_EQ(s[2], 16 + 1440);  // the full desktop height at 4:3
    EXPECT_EQ(s[3], 39 + 1080);
    wnd_minmax_sizes(1920, 480, 1920, 1080, 0, 0, s);  // a wide game: the width limits it
    EXPECT_EQ(s[2], 1920);
    EXPECT_EQ(s[3], 480);
}

// The bar shows while the cursor is in the top band of the screen, compared in client
// pixels also when the picture is scaled and letterboxed, and a hidden bar asks for no
// redraw frame after frame.
TEST_F(FullScreen, MenuBarFollowsTheCursorInClientPixels) {
    g_tree_payload_ops.menu_new = tree_attach_menu_item;
    tree_make_roots();
    ObjNode* bar = tree_create(g_menu_root, "M0/bar", 1, 1);
    ASSERT_NE(bar, nullptr);
    tree_attach_menu_item(bar, "Bar");
    ObjNode* item = tree_create(g_menu_root, "M0/bar/a", 1, 0);
    ASSERT_NE(item, nullptr);
    tree_attach_menu_item(item, "A");
    WindowRec* w = g_windows[0];
    std::snprintf(w->menu_path, sizeof w->menu_path, "M0/bar");
    wnd_menubar_register();
    ASSERT_EQ(wnd_set_fullscreen(1), 1);  // view 1440 x 1080 at x 240
    EXPECT_EQ(wnd_menu_of(0), nullptr);
    EXPECT_NE(g_menubar_menu, nullptr);

    const struct {
        int32_t y;
        uint8_t visible;
        int redraws;
    } steps[] = {{500, 0, 1}, {500, 0, 1}, {10, 1, 1}, {19, 1, 1}, {20, 0, 2}, {600, 0, 2}};
    for (const auto& s : steps) {
        input_double_set_cursor(0, 100, s.y);
        wnd_menubar_autohide();
        EXPECT_EQ(g_menubar_visible, s.visible) << s.y;
        EXPECT_EQ(redraws_, s.redraws) << s.y;
    }
    ASSERT_EQ(wnd_set_fullscreen(0), 1);
    EXPECT_EQ(g_menubar_menu, nullptr);
    EXPECT_NE(wnd_menu_of(0), nullptr) << "the window menu is back on the window";
    wnd_menubar_autohide();
    EXPECT_EQ(g_menubar_visible, 1) << "as the window's own bar";
    EXPECT_EQ(wnd_menu_strip(0), WND_MENUBAR_HEIGHT);

    wnd_menu_destroy(0);
    for (ObjNode* n : {item, bar}) {
        tree_unlink(n);
        menu_item_free(static_cast<MenuItem*>(n->payload));
        tree_free_node(n);
    }
    g_tree_payload_ops = g_tree_payload_defaults;
}

// Windowed, the window menu is the window's own bar: a strip above the picture, shown
// while the window has a menu. The window grows by it and moves up by it, the picture
// keeps its size, place and the game's clicks, right up to its top row; the strip's
// clicks are the bar's. A resize measures the picture's part of the client area, and
// without the menu the strip goes again.
TEST_F(FullScreen, WindowedMenuBarIsAStripAboveThePicture) {
    WindowRec* w = g_windows[0];
    plat_window()->set_position(w->hwnd, 600, 300);
    window_double_usable_area(0, 0, 1920, 1080);
    Menu* menu = menu_create();
    wnd_menu_attach(w, menu);
    wnd_menubar_register();
    static std::vector<std::pair<int32_t, int32_t>> clicks;
    clicks.clear();
    g_wnd_hooks.menubar_click = [](int32_t, int32_t x, int32_t y) {
        if (y >= WND_MENUBAR_HEIGHT) return 0;
        clicks.push_back({x, y});
        return 1;
    };
    auto client = [] {
        int32_t cw = 0, ch = 0;
        window_double_client(0, &cw, &ch);
        return std::pair<int32_t, int32_t>{cw, ch};
    };
    auto position = [w] {
        int32_t x = 0, y = 0;
        plat_window()->position(w->hwnd, &x, &y);
        return std::pair<int32_t, int32_t>{x, y};
    };
    input_double_set_cursor(0, 40, 300);  // anywhere: the strip does not follow the cursor
    wnd_menubar_autohide();
    EXPECT_EQ(g_menubar_visible, 1);
    EXPECT_EQ(wnd_menu_strip(0), WND_MENUBAR_HEIGHT);
    EXPECT_EQ(client(), (std::pair<int32_t, int32_t>{640, 480 + WND_MENUBAR_HEIGHT}));
    EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{600, 300 - WND_MENUBAR_HEIGHT}));
    EXPECT_EQ(redraws_, 1) << "the picture moved down in the client area";
    send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(640, 480 + WND_MENUBAR_HEIGHT));
    expect_view(640, 480, 640, 480);
    wnd_menubar_autohide();
    EXPECT_EQ(redraws_, 1) << "settled";
    EXPECT_EQ(calls_of("limits").back().height, 1080 + WND_MENUBAR_HEIGHT) << "the largest client holds it";

    const struct {
        uint32_t code;
        int32_t y;
        int32_t bar_clicks, game_button;
    } presses[] = {
        {WM_LBUTTONDOWN, 5, 1, 0},
        {WM_LBUTTONDOWN, WND_MENUBAR_HEIGHT - 1, 1, 0},
        {WM_LBUTTONDOWN, WND_MENUBAR_HEIGHT, 0, 1},  // the picture's top row
        {WM_LBUTTONDOWN, 200, 0, 1},
        {WM_RBUTTONDOWN, 5, 0, 0},
        {WM_RBUTTONDOWN, WND_MENUBAR_HEIGHT + 5, 0, 2},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.y);
        clicks.clear();
        g_evt_mouse_button = 0;
        send(0, p.code, 0, plat_pack_xy(40, p.y));
        EXPECT_EQ(int32_t(clicks.size()), p.bar_clicks);
        EXPECT_EQ(g_evt_mouse_button, p.game_button);
    }

    // The user drags the right edge: the picture's part of the client keeps the aspect.
    send(0, WM_SIZE, SIZE_RESTORED, plat_pack_xy(840, 480 + WND_MENUBAR_HEIGHT));
    expect_view(840, 630, 840, 630);
    EXPECT_EQ(client(), (std::pair<int32_t, int32_t>{840, 630 + WND_MENUBAR_HEIGHT}));

    // Full screen has the bar over the screen; back in the window, the strip is as it was.
    ASSERT_EQ(wnd_set_fullscreen(1), 1);
    EXPECT_EQ(wnd_menu_strip(0), 0);
    ASSERT_EQ(wnd_set_fullscreen(0), 1);
    wnd_menu_attach(w, menu);  // as the rebuilt window menu
    wnd_menubar_autohide();
    EXPECT_EQ(wnd_menu_strip(0), WND_MENUBAR_HEIGHT);

    // Without a window menu there is no bar, and the window gives its strip back.
    const auto before = position();
    wnd_menu_attach(w, nullptr);
    wnd_menubar_autohide();
    EXPECT_EQ(g_menubar_visible, 0);
    EXPECT_EQ(wnd_menu_strip(0), 0);
    EXPECT_EQ(client(), (std::pair<int32_t, int32_t>{840, 630}));
    EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{before.first, before.second + WND_MENUBAR_HEIGHT}));
    clicks.clear();
    g_evt_mouse_button = 0;
    send(0, WM_LBUTTONDOWN, 0, plat_pack_xy(40, 5));
    EXPECT_EQ(g_evt_mouse_button, 1);
    menu_free(menu);
}

// Every run of coloured pixels is one rectangle; 1999 of them shape the window, the
// 2000th leaves it unshaped.
TEST(WindowShape, RunsOfColouredPixels) {
    auto image = [](int32_t runs, int32_t width, std::vector<uint32_t>* px) {
        const int32_t per_row = width / 2;
        const int32_t rows = (runs + per_row - 1) / per_row;
        px->assign(size_t(width) * size_t(rows), 0xFF000000u);  // opaque black: outside
        for (int32_t i = 0; i < runs; ++i) (*px)[size_t(i / per_row) * size_t(width) + size_t(i % per_row) * 2] = 0x00010000u;
        return rows;
    };
    std::vector<uint32_t> px;
    std::vector<PlatRect> rects;
    for (int32_t runs : {1, 1999, 2000}) {
        const int32_t rows = image(runs, 100, &px);
        const int r = wnd_region_from_pixels(reinterpret_cast<const uint8_t*>(px.data()), 100, rows, &rects);
        EXPECT_EQ(r, runs < 2000 ? 0 : -1) << runs;
        EXPECT_EQ(rects.size(), size_t(runs < 2000 ? runs : 0)) << runs;
    }
    // A run ends at a black pixel and at the row's end; alpha plays no part.
    const uint32_t row[6] = {0x00FFFFFFu, 0xFF0000FFu, 0xFF000000u, 0x00000000u, 0x00000100u, 0x00000001u};
    ASSERT_EQ(wnd_region_from_pixels(reinterpret_cast<const uint8_t*>(row), 3, 2, &rects), 0);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].x, 0);
    EXPECT_EQ(rects[0].w, 2);
    EXPECT_EQ(rects[0].y, 0);
    EXPECT_EQ(rects[1].x, 1);
    EXPECT_EQ(rects[1].w, 2);
    EXPECT_EQ(rects[1].y, 1);

    EngineWindowsScope windows{1, 64, 48};
    image(1999, 100, &px);
    EXPECT_EQ(wnd_set_shape(g_windows[0], reinterpret_cast<const uint8_t*>(px.data()), 100, 40), 0);
    image(2000, 100, &px);
    EXPECT_EQ(wnd_set_shape(g_windows[0], reinterpret_cast<const uint8_t*>(px.data()), 100, 40), -1);
    const auto shapes = calls_of("shape");
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].a, 1999);
    window_double_x11(false);  // no way to shape on this window system
    image(5, 100, &px);
    EXPECT_EQ(wnd_set_shape(g_windows[0], reinterpret_cast<const uint8_t*>(px.data()), 100, 1), -1);
}

}  // namespace
