// The menu strip of a sub-window, on the window double: it comes and goes with the
// window's menu, the window holding its game size below it, and the strip's clicks are
// the bar's of that window.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/input.h"
#include "core/menu.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/window_msg.h"
#include "tests/support/window_double.h"

namespace {

void send(int32_t window, uint32_t code, int64_t wparam = 0, int64_t lparam = 0) {
    PlatMsg m{window, code, wparam, lparam};
    wnd_proc(&m);
}

std::pair<int32_t, int32_t> client(int32_t n) {
    int32_t w = 0, h = 0;
    window_double_client(n, &w, &h);
    return {w, h};
}

struct BarClick {
    int32_t number, x, y;
};
std::vector<BarClick> g_bar_clicks;

}  // namespace

TEST(SubWindowStrip, FollowsTheWindowsMenuAndTakesItsClicks) {
    EngineWindowsScope windows{2, 160, 120};
    wnd_menubar_register();
    g_bar_clicks.clear();
    g_wnd_hooks.menubar_click = [](int32_t n, int32_t x, int32_t y) {
        if (y >= wnd_menu_strip(n)) return 0;
        g_bar_clicks.push_back({n, x, y});
        return 1;
    };
    WindowRec* w1 = g_windows[1];
    Menu* menu = menu_create();
    wnd_menu_attach(w1, menu);
    wnd_menubar_autohide();
    EXPECT_EQ(wnd_menu_strip(1), WND_MENUBAR_HEIGHT);
    EXPECT_EQ(wnd_menu_strip(0), 0) << "window 0 has no menu";
    EXPECT_EQ(client(1), (std::pair<int32_t, int32_t>{160, 120 + WND_MENUBAR_HEIGHT}));

    // A resize by someone else gives back the game size below the strip.
    send(1, WM_SIZE, SIZE_RESTORED, plat_pack_xy(200, 200));
    EXPECT_EQ(client(1), (std::pair<int32_t, int32_t>{160, 120 + WND_MENUBAR_HEIGHT}));

    // The strip's presses are the bar's; below it the picture's rows start at 0.
    const struct {
        int32_t y;
        size_t bar_clicks;
        int32_t game_button;
    } presses[] = {{5, 1, 0}, {WND_MENUBAR_HEIGHT - 1, 1, 0}, {WND_MENUBAR_HEIGHT, 0, 1}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.y);
        g_bar_clicks.clear();
        g_evt_mouse_button = 0;
        send(1, WM_LBUTTONDOWN, 0, plat_pack_xy(30, p.y));
        ASSERT_EQ(g_bar_clicks.size(), p.bar_clicks);
        if (p.bar_clicks) {
            EXPECT_EQ(g_bar_clicks[0].number, 1);
        }
        EXPECT_EQ(g_evt_mouse_button, p.game_button);
    }
    int32_t gx = 0, gy = 0;
    input_client_to_game(w1, 30, WND_MENUBAR_HEIGHT + 7, &gx, &gy);
    EXPECT_EQ(std::make_pair(gx, gy), std::make_pair(30, 7));

    // Without the menu the strip goes and the window shrinks back.
    wnd_menu_attach(w1, nullptr);
    wnd_menubar_autohide();
    EXPECT_EQ(wnd_menu_strip(1), 0);
    EXPECT_EQ(client(1), (std::pair<int32_t, int32_t>{160, 120}));

    // A closed window forgets its strip.
    wnd_menu_attach(w1, menu);
    wnd_menubar_autohide();
    ASSERT_EQ(wnd_menu_strip(1), WND_MENUBAR_HEIGHT);
    w1->close_mode = 3;
    send(1, WM_CLOSE);
    wnd_menubar_autohide();
    EXPECT_EQ(wnd_menu_strip(1), 0);
    wnd_menu_detach_all();
    menu_free(menu);
}
