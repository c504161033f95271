// Window 0's view geometry and the one back buffer start-up and the presentation share.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cfg.h"
#include "core/err.h"
#include "core/sys.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "tests/support/recording_ui.h"

namespace {

struct ViewScope {
    ViewGeom saved = g_view;
    int32_t desktop_w = g_desktop_w, desktop_h = g_desktop_h;
    uint8_t scale_mode = g_scale_mode;
    ~ViewScope() {
        g_scale_mode = scale_mode;
        wnd_geom_backbuffer_release();
        g_view = saved;
        g_desktop_w = desktop_w;
        g_desktop_h = desktop_h;
    }
};

// Writes every byte the presentation may write for the current view.
void fill_view(uint8_t* bb) {
    const size_t bytes = size_t(g_view.w) * 4 * (size_t(g_view.h) + 1) + 4;
    std::memset(bb, 0x5A, bytes);
}

// A back buffer the presentation grew must not be shrunk under it by start-up: both go
// through the one allocator, which keeps track of what it holds.
TEST(WindowGeom, StartUpAndPresentationShareOneBackBuffer) {
    ViewScope scope;
    g_desktop_w = g_desktop_h = 0;
    g_view.w = 1920;
    g_view.h = 1080;
    uint8_t* big = wnd_geom_backbuffer();
    ASSERT_NE(big, nullptr);
    fill_view(big);

    WindowRec w0{};
    w0.width = 320;
    w0.height = 240;
    wnd_geom_startup(&w0);
    EXPECT_EQ(g_view.w, 320);
    EXPECT_EQ(g_view.h, 240);
    EXPECT_EQ(g_view.fullscreen_w, 320);
    ASSERT_NE(g_backbuffer, nullptr);

    // Full screen again at the larger size: the buffer still holds it.
    g_view.w = 1920;
    g_view.h = 1080;
    uint8_t* again = wnd_geom_backbuffer();
    ASSERT_NE(again, nullptr);
    fill_view(again);
}

TEST(WindowGeom, StartUpFitsALargeWindowIntoAKnownDesktop) {
    ViewScope scope;
    const struct {
        int32_t desktop_w, desktop_h, width, height, view_w, view_h;
    } cases[] = {
        {1280, 720, 1920, 1080, 640, 360},  // larger than the desktop: half the desktop
        {1920, 1080, 800, 600, 800, 600},   // fits: its own size
        {0, 0, 4000, 3000, 4000, 3000},     // an unknown desktop has nothing to fit into
    };
    for (const auto& c : cases) {
        g_desktop_w = c.desktop_w;
        g_desktop_h = c.desktop_h;
        WindowRec w0{};
        w0.width = c.width;
        w0.height = c.height;
        wnd_geom_startup(&w0);
        EXPECT_EQ(g_view.w, c.view_w) << c.width;
        EXPECT_EQ(g_view.h, c.view_h) << c.width;
        EXPECT_NE(g_backbuffer, nullptr);
    }
}

TEST(WindowGeom, AViewOverThePixelBufferLimitGetsNoBuffer) {
    ViewScope scope;
    g_view.w = 8192;
    g_view.h = 40000;  // 8192 x 4 x 40001 bytes: over the limit
    EXPECT_EQ(wnd_geom_backbuffer(), nullptr);
    g_view.w = g_view.h = -5;  // nothing to hold but the spare pixel
    EXPECT_NE(wnd_geom_backbuffer(), nullptr);
}

// A 1280 x 720 game in three targets, each scale mode: the view, its fit kind, and a
// back buffer that holds exactly the view.
TEST(WindowGeom, FitScaleByModeAndTarget) {
    ViewScope scope;
    RecordingUiScope ui;
    const struct {
        uint8_t mode;
        int32_t tw, th, desktop_w, desktop_h;
        uint8_t maximized;
        uint8_t kind;
        int32_t view_w, view_h;
    } cases[] = {
        // inside: equal heights take the height branch
        {1, 1920, 1080, 1920, 1200, 0, 2, 1920, 1080},
        {1, 1920, 1200, 1920, 1200, 0, 1, 1920, 1080},
        {1, 1600, 1200, 1920, 1200, 0, 1, 1600, 900},
        // fill: the other branch, and the view may overflow the desktop
        {2, 1920, 1080, 1920, 1200, 0, 1, 1920, 1080},
        {2, 1920, 1200, 1920, 1200, 0, 2, 2133, 1200},
        {2, 1600, 1200, 1920, 1200, 0, 2, 2133, 1200},
        // stretch and none
        {3, 1920, 1080, 1920, 1200, 0, 3, 1920, 1080},
        {3, 1600, 1200, 1920, 1200, 0, 3, 1600, 1200},
        {0, 1920, 1200, 1920, 1200, 0, 0, 1280, 720},
        // a maximised window fits inside whatever the mode says
        {2, 1600, 1200, 1920, 1200, 1, 1, 1600, 900},
        {0, 1600, 1200, 1920, 1200, 1, 1, 1600, 900},
        // nothing but fill is drawn larger than the desktop; an unknown one limits nothing
        {1, 1920, 1080, 1600, 900, 0, 2, 1600, 900},
        {3, 1920, 1200, 1600, 900, 0, 3, 1600, 900},
        {3, 1920, 1200, 0, 0, 0, 3, 1920, 1200},
    };
    for (const auto& c : cases) {
        g_scale_mode = c.mode;
        g_desktop_w = c.desktop_w;
        g_desktop_h = c.desktop_h;
        g_view.maximized = c.maximized;
        g_view.fullscreen = 0;
        g_view.w = g_view.h = 1;
        EXPECT_EQ(wnd_fit_scale(1280, 720, c.tw, c.th), 0);
        EXPECT_EQ(g_view.fit_kind, c.kind) << int(c.mode) << " " << c.tw << "x" << c.th;
        EXPECT_EQ(g_view.w, c.view_w) << int(c.mode) << " " << c.tw << "x" << c.th;
        EXPECT_EQ(g_view.h, c.view_h) << int(c.mode) << " " << c.tw << "x" << c.th;
        ASSERT_NE(g_backbuffer, nullptr);
        fill_view(g_backbuffer);
    }
    // A zero logical side divides nothing: the target's side is kept.
    g_scale_mode = 1;
    g_desktop_w = g_desktop_h = 0;
    EXPECT_EQ(wnd_fit_scale(0, 0, 800, 600), 0);
    EXPECT_EQ(g_view.w, 800);
    EXPECT_EQ(g_view.h, 600);
    EXPECT_TRUE(ui.ui().calls.empty());
}

// Wider than 8192 pixels: the message, a fatal 100010, and no buffer left to write into.
TEST(WindowGeom, BackBufferResizeRefusesAViewWiderThanTheLimit) {
    ViewScope scope;
    RecordingUiScope ui;
    err_reset_state();
    const struct {
        int32_t w, h;
        int result;
    } cases[] = {{8192, 16, 0}, {8193, 16, -1}, {640, 480, 0}};
    for (const auto& c : cases) {
        ui.ui().calls.clear();
        err_reset_state();
        g_view.w = c.w;
        g_view.h = c.h;
        EXPECT_EQ(wnd_backbuffer_resize(), c.result) << c.w;
        if (c.result == 0) {
            ASSERT_NE(g_backbuffer, nullptr);
            fill_view(g_backbuffer);
            EXPECT_TRUE(ui.ui().calls_of(UI_MESSAGE_BOX).empty());
            continue;
        }
        EXPECT_EQ(g_backbuffer, nullptr);
        const auto boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes[0].text.find("X=8193, Y=16"), std::string::npos);
        EXPECT_EQ(g_err_fatal_reported.load(), 1);
        EXPECT_STREQ(g_err_message, "メモリ不足です。");  // the built-in text of 100010
        // The presentation finds no buffer it could overrun, and makes one for a sane view.
        g_view.w = 8;
        g_view.h = 8;
        EXPECT_NE(wnd_geom_backbuffer(), nullptr);
    }
    err_reset_state();
}

}  // namespace
