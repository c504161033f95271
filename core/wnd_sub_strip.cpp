// The menu strips of windows 1 to 3: a window given a menu shows the engine's own bar
// above its picture, as window 0 does outside full screen, and grows by it.
#include "core/menu.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/main_queue.h"
#include "platform/window.h"
#include "platform/window_msg.h"

namespace {

int32_t g_strip_h[WINDOW_COUNT];  // entry 0 unused: window 0 keeps g_menu_strip_h
const Menu* g_strip_menu[WINDOW_COUNT];

struct StripChange {
    int32_t number, height;
};

// Main thread: the window takes its game size plus the strip; the picture moves down in
// the client area, so all of it is presented again.
int64_t strip_on_main(void* arg) {
    const auto* c = static_cast<const StripChange*>(arg);
    g_strip_h[c->number] = c->height;
    WindowRec* w = g_windows[c->number];
    if (!w || !w->hwnd) return 0;
    wnd_set_client_size(w, w->width, w->height);
    if (w->root_node) g_wnd_hooks.mark_full_redraw(w);
    return 0;
}

}  // namespace

int32_t wnd_sub_strip(int32_t number) {
    return number > 0 && number < WINDOW_COUNT ? g_strip_h[number] : 0;
}

void wnd_sub_strips_update() {
    for (int32_t n = 1; n < WINDOW_COUNT; ++n) {
        const WindowRec* w = g_windows[n];
        const bool alive = w && w->hwnd && g_window_alive[n] == 1;
        const Menu* menu = alive ? wnd_menu_of(n) : nullptr;
        StripChange change{n, menu ? g_menubar_h : 0};
        if (!alive) {
            // A closed window starts without a strip when it is made again.
            g_strip_h[n] = 0;
            g_strip_menu[n] = nullptr;
            continue;
        }
        if (change.height != g_strip_h[n]) plat_run_on_main(strip_on_main, &change, nullptr);
        // Another menu in the same strip: the next paint draws it.
        if (menu && menu != g_strip_menu[n]) plat_post_message(n, WM_PAINT, 0, 0);
        g_strip_menu[n] = menu;
    }
}

void wnd_sub_strips_reset() {
    for (int32_t n = 0; n < WINDOW_COUNT; ++n) {
        g_strip_h[n] = 0;
        g_strip_menu[n] = nullptr;
    }
}
