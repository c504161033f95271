// Full screen and display modes of window 0, its monitor, and its menu bar: over the
// top of the screen in full screen, a strip of its own above the picture otherwise.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/cfg.h"
#include "core/err.h"
#include "core/menu.h"
#include "core/quit.h"
#include "core/sys.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/window.h"
#include "platform/window_msg.h"

int32_t g_monitor_rect[4];
int32_t g_monitor_index;
int32_t g_menubar_h;
uint8_t g_menubar_visible = 1;
int32_t g_menu_strip_h;

namespace {

struct SavedSizes {
    int32_t target_w, target_h, view_w, view_h;
    uint8_t set;
};
SavedSizes g_saved_fs_sizes;

SavedSizes current_sizes() { return SavedSizes{g_view.fullscreen_w, g_view.fullscreen_h, g_view.w, g_view.h, 1}; }

void put_sizes(const SavedSizes& s) {
    g_view.fullscreen_w = s.target_w;
    g_view.fullscreen_h = s.target_h;
    g_view.w = s.view_w;
    g_view.h = s.view_h;
}

void cursor_to_monitor_centre() {
    if (g_monitor_rect[2] < 1 || g_monitor_rect[3] < 1) return;
    plat_window()->warp_cursor(g_monitor_rect[0] + g_monitor_rect[2] / 2, g_monitor_rect[1] + g_monitor_rect[3] / 2);
}

}  // namespace

void wnd_fs_reset_state() {
    g_monitor_rect[0] = g_monitor_rect[1] = g_monitor_rect[2] = g_monitor_rect[3] = 0;
    g_monitor_index = 0;
    g_menubar_h = 0;
    g_menubar_visible = 1;
    g_menu_strip_h = 0;
    wnd_sub_strips_reset();
    g_saved_fs_sizes = SavedSizes{};
}

int32_t wnd_monitor_of_window(WindowRec* w) {
    const PlatWindowApi* api = plat_window();
    const int display = w && w->hwnd ? api->display_of(w->hwnd) : -1;
    int32_t x = 0, y = 0, mw = 0, mh = 0;
    if (display < 0 || api->display_bounds(display, &x, &y, &mw, &mh) != 0) {
        // Without monitor information: the window's corner and no size.
        if (w && w->hwnd) api->position(w->hwnd, &x, &y);
        mw = mh = 0;
    }
    g_monitor_rect[0] = x;
    g_monitor_rect[1] = y;
    g_monitor_rect[2] = mw;
    g_monitor_rect[3] = mh;
    return display < 0 ? 0 : display;
}

int wnd_pick_mode(const PlatDisplayMode* modes, int32_t count, int32_t lw, int32_t lh, int32_t mw, int32_t mh,
                  int32_t bpp, int32_t* out_w, int32_t* out_h) {
    *out_w = mw;
    *out_h = mh;
    if (mh < 1) return 0;
    const int64_t aspect = int64_t(1000) * mw / mh;
    int32_t best_w = INT32_MAX, best_h = INT32_MAX;
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        const PlatDisplayMode& m = modes[i];
        if (m.height < 1 || m.bpp != bpp || m.width < lw || m.height < lh) continue;
        if (int64_t(1000) * m.width / m.height != aspect) continue;
        if (m.width < best_w && m.height < best_h) {
            best_w = m.width;
            best_h = m.height;
            found = true;
        }
    }
    if (!found) return 0;
    *out_w = best_w;
    *out_h = best_h;
    return 1;
}

int wnd_change_display_mode(WindowRec* w, int32_t display) {
    g_wnd_hooks.d3d_reset_request(1);
    const PlatWindowApi* api = plat_window();
    int result = -1;
    bool no_mode = false;
    if (!g_cfg.change_resolution) {
        result = api->set_fullscreen(w->hwnd, PLAT_FS_DESKTOP, nullptr);
    } else {
        PlatDisplayMode want{g_view.fullscreen_w, g_view.fullscreen_h, g_fullscreen_bpp, 0};
        const int count = api->display_mode_count(display);
        no_mode = true;
        for (int i = 0; i < count && no_mode; ++i) {
            PlatDisplayMode m{};
            if (api->display_mode(display, i, &m) == 0 && m.width == want.width && m.height == want.height &&
                m.bpp == want.bpp)
                no_mode = false;
        }
        if (!no_mode) result = api->set_fullscreen(w->hwnd, PLAT_FS_MODE, &want);
    }
    if (result == 0) return 0;
    g_wnd_hooks.d3d_reset_request(0);
    g_view.fullscreen = 0;
    wnd_restore_display(w);
    if (no_mode)
        err_msgbox("", "PC環境が %d x %d 解像度でのフルスクリーンに対応していません。", g_view.fullscreen_w,
                   g_view.fullscreen_h);
    else
        err_report(WND_ERR_DISPLAY_MODE, 0);
    return -1;
}

int wnd_enter_fullscreen(WindowRec* w) {
    const PlatWindowApi* api = plat_window();
    const int32_t display = wnd_monitor_of_window(w);
    if (g_monitor_rect[2] > 0 && g_monitor_rect[3] > 0) {
        g_desktop_w = g_monitor_rect[2];
        g_desktop_h = g_monitor_rect[3];
    }
    g_saved_fs_sizes = current_sizes();
    wnd_menu_attach(w, nullptr);
    // The target: the monitor, or with mode changes the smallest mode of its aspect that
    // holds the game; an unknown monitor leaves the game's own size.
    int32_t tw = g_monitor_rect[2] > 0 ? g_monitor_rect[2] : w->width;
    int32_t th = g_monitor_rect[3] > 0 ? g_monitor_rect[3] : w->height;
    if (g_cfg.change_resolution && g_monitor_rect[3] > 0) {
        const int count = api->display_mode_count(display);
        std::vector<PlatDisplayMode> modes;
        for (int i = 0; i < count && i < 10000; ++i) {
            PlatDisplayMode m{};
            if (api->display_mode(display, i, &m) == 0) modes.push_back(m);
        }
        wnd_pick_mode(modes.data(), int32_t(modes.size()), w->width, w->height, g_monitor_rect[2], g_monitor_rect[3],
                      g_fullscreen_bpp, &tw, &th);
    }
    g_view.fullscreen_w = tw;
    g_view.fullscreen_h = th;
    wnd_fit_scale(w->width, w->height, tw, th);
    w->style = (w->style | WS_POPUP) & 0xFF31FFFFu;
    wnd_refresh_frame(w);
    // The windowed resize limits would hold the window below the screen's size.
    api->set_size_limits(w->hwnd, 0, 0, 0, 0);
    // The window system puts a full-screen window on its monitor.
    if (wnd_change_display_mode(w, display) != 0) return -1;
    cursor_to_monitor_centre();
    if (w->menu_path[0]) wnd_menu_build(w->menu_path, w);
    return 0;
}

void wnd_restore_display(WindowRec* w) {
    const PlatWindowApi* api = plat_window();
    if (w->hwnd) api->set_fullscreen(w->hwnd, PLAT_FS_OFF, nullptr);
    if (!g_quit.load()) {
        w->style = (w->style | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX) & ~WS_POPUP;
        if (!g_sizing_border) w->style &= ~WS_THICKFRAME;
        wnd_refresh_frame(w);
    }
    if (g_view.maximized && w->hwnd) {
        // Restored at once, where it was before the maximise: a window manager keeps a
        // maximised window's size wherever it is moved, and the restore's own message
        // comes only after this step.
        api->command(w->hwnd, PLAT_WIN_RESTORE);
        plat_post_message(w->number, WM_SYSCOMMAND, SC_RESTORE, SC_REPORTED);
    }
    if (!g_quit.load() && w->menu_path[0]) wnd_menu_build(w->menu_path, w);
}

int wnd_leave_fullscreen(WindowRec* w) {
    g_menubar_menu = nullptr;
    // Windowed from here on, so the rebuilt window menu goes on the window, not the bar.
    g_view.fullscreen = 0;
    if (g_saved_fs_sizes.set) put_sizes(g_saved_fs_sizes);
    g_saved_fs_sizes.set = 0;
    wnd_restore_display(w);
    // The window system gives back the size the window had when it entered full screen,
    // which is the screen's when the window manager put it there on its own.
    if (!g_view.maximized) wnd_set_client_size(w, g_view.fullscreen_w, g_view.fullscreen_h);
    g_wnd_hooks.d3d_reset_request(1);
    wnd_backbuffer_resize();
    wnd_monitor_of_window(w);
    if (g_monitor_rect[2] > 0 && g_monitor_rect[3] > 0) {
        g_desktop_w = g_monitor_rect[2];
        g_desktop_h = g_monitor_rect[3];
    }
    cursor_to_monitor_centre();
    wnd_on_minmax_info(w);
    return 0;
}

int wnd_set_fullscreen(uint8_t on) {
    WindowRec* w = g_windows[0];
    if (!w || !w->hwnd || (on != 0) == (g_view.fullscreen != 0)) return 0;
    if (on) {
        g_view.fullscreen = 1;
        if (wnd_enter_fullscreen(w) != 0) {
            // The mode change failed and the window is windowed again: so are its
            // sizes and back buffer, and nothing changed.
            g_view.fullscreen = 0;
            if (g_saved_fs_sizes.set) put_sizes(g_saved_fs_sizes);
            g_saved_fs_sizes.set = 0;
            wnd_backbuffer_resize();
            return 0;
        }
        return 1;
    }
    wnd_leave_fullscreen(w);
    g_view.fullscreen = 0;
    g_view.maximized = 0;
    return 1;
}

void wnd_menubar_register() {
    g_menubar_h = WND_MENUBAR_HEIGHT;
    g_menubar_visible = 1;
}

int32_t wnd_menu_strip(int32_t number) {
    if (number != 0) return wnd_sub_strip(number);
    return !g_view.fullscreen ? g_menu_strip_h : 0;
}

void wnd_set_client_size(WindowRec* w, int32_t cw, int32_t ch) {
    if (!w || !w->hwnd) return;
    plat_window()->set_client_size(w->hwnd, cw, int32_t(int64_t(ch) + wnd_menu_strip(w->number)));
}

int wnd_client_size(WindowRec* w, int32_t* cw, int32_t* ch) {
    if (!w || !w->hwnd || plat_window()->client_size(w->hwnd, cw, ch) != 0) return -1;
    *ch -= wnd_menu_strip(w->number);
    return 0;
}

namespace {

// The strip becomes `height` (main thread). The window grows or shrinks by the change,
// its top moving the other way so the picture stays where it is on the screen (but not
// above the usable desktop); a maximised window keeps its size and refits the picture
// to what is left of it.
int64_t strip_on_main(void* arg) {
    const int32_t height = *static_cast<const int32_t*>(arg);
    WindowRec* w0 = g_windows[0];
    const int32_t change = height - g_menu_strip_h;
    g_menu_strip_h = height;
    if (!w0 || !w0->hwnd || change == 0 || g_view.fullscreen) return 0;
    const PlatWindowApi* api = plat_window();
    int32_t cw = 0, ch = 0;
    if (g_view.maximized) {
        if (wnd_client_size(w0, &cw, &ch) == 0 && cw > 0 && ch > 0) {
            g_view.fullscreen_w = cw;
            g_view.fullscreen_h = ch;
            wnd_fit_scale(w0->width, w0->height, cw, ch);
        }
    } else {
        int32_t x = 0, y = 0;
        if (api->position(w0->hwnd, &x, &y) == 0) {
            int32_t top = y - change, ax = 0, ay = 0, aw = 0, ah = 0;
            if (change > 0 && api->usable_area(&ax, &ay, &aw, &ah) == 0) top = std::max(top, std::min(y, ay));
            if (top != y) api->set_position(w0->hwnd, x, top);
        }
        wnd_set_client_size(w0, g_view.fullscreen_w, g_view.fullscreen_h);
        wnd_on_minmax_info(w0);
    }
    // The picture has a new place in the client area.
    g_wnd_hooks.mark_full_redraw(w0);
    return 0;
}

}  // namespace

void wnd_menubar_autohide() {
    wnd_sub_strips_update();
    WindowRec* w0 = g_windows[0];
    if (!w0 || !w0->hwnd) {
        g_menubar_visible = 0;
        return;
    }
    if (!g_view.fullscreen) {
        // The window's own bar: shown, in its strip, while the window has a menu.
        int32_t strip = wnd_menu_of(0) ? g_menubar_h : 0;
        if (strip != g_menu_strip_h) plat_run_on_main(strip_on_main, &strip, nullptr);
        const uint8_t shown = strip > 0 ? 1 : 0;
        if (shown && !g_menubar_visible) plat_post_message(0, WM_PAINT, 0, 0);
        g_menubar_visible = shown;
        return;
    }
    // In full screen the engine draws the bar over the top of the screen. The band is
    // measured in client pixels: the bar covers the top of the screen, not of the
    // picture, so a scaled or letterboxed picture does not move it.
    const Menu* menu = g_menubar_menu;
    int32_t cx = 0, cy = 0;
    if (plat_input()->cursor_pos(w0->hwnd, &cx, &cy) != 0) return;
    if (cy >= 0 && cy < g_menubar_h && menu) {
        if (!g_menubar_visible) {
            g_menubar_visible = 1;
            // Shown by the next paint, which draws the bar over the picture.
            plat_post_message(0, WM_PAINT, 0, 0);
        }
    } else if (g_menubar_visible) {
        g_menubar_visible = 0;
        g_wnd_hooks.mark_full_redraw(w0);
    }
}
