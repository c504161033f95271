#include "core/window_geom.h"

#include "core/window.h"
#include "platform/window.h"
#include "platform/window_msg.h"

uint8_t g_fit_kind;
int32_t g_desktop_w, g_desktop_h;

void wnd_geom_init(const WindowRec* w) {
    g_fullscreen_w = g_view_w = w->width;
    g_fullscreen_h = g_view_h = w->height;
    g_view_x = g_view_y = 0;
    g_fit_kind = 0;
}

void wnd_on_move(WindowRec* w, const PlatMsg* msg) {
    w->x = plat_lparam_x(msg->lparam);
    w->y = plat_lparam_y(msg->lparam);
}

void wnd_on_size(WindowRec* w, const PlatMsg* msg) {
    // A minimised or maximised window keeps whatever size the system gives it; any other
    // size change is undone, so the client area stays the game's size.
    if (msg->wparam == SIZE_RESTORED && w->number == 0 && g_restore_pending) {
        g_restore_pending = 0;
        g_maximized = 0;
    }
    if (msg->wparam != SIZE_RESTORED || (w->number == 0 && (g_maximized || g_fullscreen)) || !w->hwnd) return;
    const int32_t cw = plat_lparam_x(msg->lparam) & 0xFFFF, ch = plat_lparam_y(msg->lparam) & 0xFFFF;
    if (cw != w->width || ch != w->height) plat_window()->set_client_size(w->hwnd, w->width, w->height);
}
