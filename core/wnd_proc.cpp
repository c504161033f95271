// The window procedure: every engine message of a game window, message by message.
#include <cstring>

#include "core/cfg.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/input.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "core/wnd_internal.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/trace.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "platform/window_drop.h"
#include "platform/window_msg.h"

uint8_t g_block_screensaver = 1;

namespace {

constexpr uint32_t k_wm_user_200 = WM_USER + 200;

// The window is gone: closing any window but a close-mode-3 one ends the program,
// and so does closing any window once the program is quitting.
void on_destroy(WindowRec* w) {
    if (w->number == 0) g_wnd_hooks.tray_icon_remove();
    if (w->close_mode != 3 || g_quit.load()) {
        g_wnd_hooks.menu_destroy();
        plat_post_quit(0);
    }
}

void on_close(WindowRec* w) {
    g_window_alive[w->number] = -1;
    wnd_destroy_on_main(w);
    on_destroy(w);
}

void carry_out(WindowRec* w, PlatWindowCommand command) {
    if (w->hwnd) plat_window()->command(w->hwnd, command);
}

// Close mode 1: the player confirms. Frame steps wait while the box is up.
bool confirm_quit(WindowRec* w) {
    g_quit_confirm_open.store(1);
    plat_ui()->show_cursor();
    const char* caption = g_windows[0] ? g_windows[0]->title : w->title;
    const bool yes = plat_ui_ask_yes_no(caption, "終了します。よろしいですか？", PLAT_UI_ICON_INFORMATION, false);
    g_quit_confirm_open.store(0);
    return yes;
}

void on_close_command(WindowRec* w) {
    switch (w->close_mode) {
    case 0:
        g_evt_close = 1;
        return;
    case 1:
        if (!confirm_quit(w)) return;
        g_quit.store(1);
        break;
    case 3:
        break;
    default:
        g_quit.store(1);
        break;
    }
    on_close(w);
}

void on_syscommand(WindowRec* w, int64_t command, int64_t lparam) {
    // Carries out the command unless the window system reports it done.
    const auto carry_out_asked = [&](PlatWindowCommand c) {
        if (lparam != SC_REPORTED) carry_out(w, c);
    };
    const int32_t n = w->number;
    if (command == WND_CMD_DEFAULT_SIZE) {
        g_menu_event = WND_CMD_DEFAULT_SIZE;  // the scripts carry it out
        g_wnd_hooks.d3d_reset_request(1);
        return;
    }
    switch (command & ~int64_t(0xF)) {
    case SC_MINIMIZE:
        g_evt_minimize = n + 1;
        if (w->can_minimize)
            carry_out_asked(PLAT_WIN_MINIMIZE);
        else if (w->hwnd && plat_window()->is_minimized(w->hwnd))
            carry_out(w, PLAT_WIN_RESTORE);  // the window manager minimised it before asking
        return;
    case SC_MAXIMIZE:
        g_evt_maximize = n + 1;
        if (!w->can_maximize) {
            // The window manager maximises before it tells, as with a minimise.
            if (w->hwnd && plat_window()->is_maximized(w->hwnd)) carry_out(w, PLAT_WIN_RESTORE);
            return;
        }
        if (n == 0 && !g_view.fullscreen && !g_view.maximized) {
            if (!g_sizing_border) {
                wnd_frame_size(w, &g_frame_extra_w, &g_frame_extra_h);
                wnd_set_style(w, w->style | WS_THICKFRAME);
            }
            wnd_geom_maximize_begin();
        }
        carry_out_asked(PLAT_WIN_MAXIMIZE);
        return;
    case SC_RESTORE:
        if (n == 0 && !g_view.fullscreen && !(w->hwnd && plat_window()->is_minimized(w->hwnd))) {
            if (!g_sizing_border) {
                wnd_frame_size(w, &g_frame_extra_w, &g_frame_extra_h);
                wnd_set_style(w, w->style & ~WS_THICKFRAME);
            }
            g_restore_pending = 1;
        }
        carry_out_asked(PLAT_WIN_RESTORE);
        return;
    case SC_CLOSE:
        on_close_command(w);
        return;
    case SC_SCREENSAVE:
        // The desktop is told the block in advance (wnd_screensaver_apply); a request
        // that still arrives is swallowed while the block holds.
        if (g_saver_build || !g_block_screensaver) carry_out(w, PLAT_WIN_SCREENSAVER_ALLOW);
        return;
    default:
        return;
    }
}

// To the front with the focus. The engine's menus are drawn in this window, the tray's
// too, so a window hidden to the notification area is shown again and a minimised one
// restored: the icon is the player's way back to it.
void bring_back(WindowRec* w) {
    if (!w->hwnd) return;
    const PlatWindowApi* api = plat_window();
    api->set_visible(w->hwnd, 1);
    w->shown = 1;
    if (api->is_minimized(w->hwnd)) api->command(w->hwnd, PLAT_WIN_RESTORE);
    api->command(w->hwnd, PLAT_WIN_RAISE);
}

void on_tray_icon(WindowRec* w, int64_t icon, int64_t mouse_msg) {
    if (w->number != 0 || icon != WND_TRAY_ICON_ID) return;
    if (mouse_msg == WM_LBUTTONDOWN) {
        bring_back(w);
        g_frame_hooks.wnd_redraw(w);
    } else if (mouse_msg == WM_LBUTTONDBLCLK || mouse_msg == WM_RBUTTONUP) {
        bring_back(w);
        if (w->root_node) g_wnd_hooks.mark_full_redraw(w);
        int32_t x = 0, y = 0;
        if (w->hwnd) plat_input()->cursor_pos(w->hwnd, &x, &y);
        // The menu opens at the cursor, also when the picture sits between bars.
        g_popup_request = PopupRequest{2, x, y};
    }
}

int64_t screensaver_on_main(void*) {
    WindowRec* w0 = g_windows[0];
    if (!w0 || !w0->hwnd || g_window_alive[0] != 1) return 0;
    const bool block = !g_saver_build && g_block_screensaver && w0->active;
    carry_out(w0, block ? PLAT_WIN_SCREENSAVER_BLOCK : PLAT_WIN_SCREENSAVER_ALLOW);
    return 0;
}

void caption_release() {
    if (g_caption_hold_pause) g_wnd_hooks.scripts_resume();
}

// A mouse message over window 0's menu strip, above the picture: the bar's, never the
// game's.
bool on_menu_strip(const WindowRec* w, int64_t lparam) { return plat_lparam_y(lparam) < wnd_menu_strip(w->number); }

}  // namespace

int64_t wnd_proc(const PlatMsg* msg) {
    if (msg->window < 0) {
        // The system asks the program to end: the same road as any close request.
        if (msg->code == WM_ENDSESSION) app_request_close();
        return 0;
    }
    WindowRec* w = wnd_record(msg->window);
    // Messages for a window that is gone are dropped, as they always were; a drop's
    // paths are let go all the same.
    if (!w || g_window_alive[w->number] != 1) {
        if (msg->code == WM_DROPFILES) plat_drop_finish(msg->wparam);
        return 0;
    }
    switch (msg->code) {
    case WM_PAINT:
        g_frame_hooks.wnd_redraw(w);
        return 0;
    case WM_ACTIVATE:
        w->active = (msg->wparam & 0xFFFF) != WA_INACTIVE ? 1 : 0;
        // The desktop asks only the window in front to let its screen saver start.
        if (w->number == 0) wnd_screensaver_apply();
        g_frame_hooks.wnd_redraw(w);
        return 0;
    case WM_MOVE:
        wnd_on_move(w, msg);
        return 0;
    case WM_SIZE:
        wnd_on_size(w, msg);
        return 0;
    case WM_COMMAND:
        g_menu_event = msg->wparam & 0xFFFF;
        return 0;
    case WM_SYSCOMMAND:
        on_syscommand(w, msg->wparam, msg->lparam);
        return 0;
    case WM_CHAR:
        g_wnd_hooks.edit_input(msg);
        return 0;
    case WM_KEYDOWN:
        if (g_wnd_hooks.edit_input(msg) != 0) return 0;
        g_evt_key = static_cast<int32_t>(msg->wparam);
        return 0;
    case WM_SYSKEYDOWN:
        // F10 and Alt never enter a menu bar by keyboard; nothing else is done either.
        return 0;
    case WM_MOUSEMOVE:
        if (on_menu_strip(w, msg->lparam)) return 0;
        g_mouse_moved.store(0x80);
        return 0;
    case WM_LBUTTONDOWN:
        // A click on the menu bar is the bar's, not the game's.
        if ((w->number == 0 ? g_menubar_visible != 0 : wnd_menu_strip(w->number) > 0) &&
            g_wnd_hooks.menubar_click(w->number, plat_lparam_x(msg->lparam), plat_lparam_y(msg->lparam)) != 0)
            return 0;
        if (on_menu_strip(w, msg->lparam)) return 0;
        if (g_wnd_hooks.edit_input(msg) != 0) return 0;
        g_evt_mouse_button = 1;
        plat_trace("window %d takes a click at %d %d", w->number, plat_lparam_x(msg->lparam), plat_lparam_y(msg->lparam));
        wnd_drag_check(w, msg->lparam);
        return 0;
    case WM_RBUTTONDOWN:
        if (on_menu_strip(w, msg->lparam)) return 0;
        g_evt_mouse_button = 2;
        return 0;
    case WM_MBUTTONDOWN:
        if (on_menu_strip(w, msg->lparam)) return 0;
        g_evt_mouse_button = 4;
        return 0;
    case WM_MOUSEWHEEL:
        g_wheel_delta.store(static_cast<int16_t>((msg->wparam >> 16) & 0xFFFF));
        return 0;
    case WM_TOUCH:
        g_evt_mouse_button = 1;
        g_touch_countdown = 2;
        return 0;
    case WM_NCLBUTTONDOWN:
        if (msg->wparam != HTCAPTION) return 0;
        if (g_caption_hold_pause) g_wnd_hooks.scripts_pause();
        // The system's part: the window follows the mouse by its caption.
        carry_out(w, PLAT_WIN_BEGIN_DRAG);
        return 0;
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
    case WM_EXITSIZEMOVE:
        caption_release();
        return 0;
    case WM_NCLBUTTONDBLCLK:
        if (!g_cfg.caption_dblclick_to_script) return 0;
        if (!g_view.maximized) g_evt_caption_dblclk = w->number + 1;
        return 0;
    case WM_DROPFILES:
        wnd_drop_take(msg->wparam);
        return 0;
    case WM_TRAY_ICON:
        on_tray_icon(w, msg->wparam, msg->lparam);
        return 0;
    case WM_MOVIE_EVENT:
        g_wnd_hooks.movie_events();
        return 0;
    case WM_FULLSCREEN_STATE:
        // The window system's own full screen is the engine's: the picture is fitted to
        // the state the window is in, and the query tells it.
        if (w->number == 0 && (msg->wparam != 0) != (g_view.fullscreen != 0) &&
            wnd_set_fullscreen(msg->wparam != 0 ? 1 : 0) == 1)
            g_wnd_hooks.mark_full_redraw(w);
        return 0;
    case MM_MCINOTIFY:
    case k_wm_user_200:
        return 0;
    case WM_CLOSE:
        on_close(w);
        return 0;
    default:
        return 0;
    }
}

void wnd_screensaver_apply() { plat_run_on_main(screensaver_on_main, nullptr, nullptr); }

void wnd_screensaver_set(uint8_t block) {
    g_block_screensaver = block;
    wnd_screensaver_apply();
}
