// Window 0's view geometry and the one back buffer start-up and the presentation share.
#include <gtest/gtest.h>

#include <cstring>

#include "core/sys.h"
#include "core/window.h"
#include "core/window_geom.h"

namespace {

struct ViewScope {
    ViewGeom saved = g_view;
    int32_t desktop_w = g_desktop_w, desktop_h = g_desktop_h;
    ~ViewScope() {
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

}  // namespace
