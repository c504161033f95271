/*
 * Keeps the fixed set of window records and turns them into platform windows. wnd_make_records
 * must run first; then a record gets its size and wnd_record_init, and wnd_create passes it to the
 * main thread, where the style words are chosen and translated into a platform description.
 * Creation, showing, destruction and close requests go through plat_run_on_main, so other threads
 * can ask for them. wnd_create leaves the alive mark alone: wnd_set_alive sets it, and a close
 * request is ignored without it.
 */
#include "core/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hook_defaults.h"
#include "core/shell.h"
#include "core/window_geom.h"
#include "platform/main_queue.h"
#include "platform/window.h"
#include "platform/window_msg.h"

WindowRec* g_windows[WINDOW_COUNT];
// Spelled out because a zero-filled entry would be neither -1 (no window) nor 1 (created).
int8_t g_window_alive[WINDOW_COUNT] = {-1, -1, -1, -1};

int32_t g_evt_key;
int32_t g_evt_mouse_button;
int64_t g_menu_event;
int32_t g_evt_maximize;
int32_t g_evt_minimize;
uint8_t g_evt_close;
int32_t g_evt_caption_dblclk;

uint8_t g_sizing_border;
uint8_t g_window_style_mode = 1;
uint8_t g_caption_hold_pause;
uint8_t g_restore_pending;

namespace {
const char* no_name() { return ""; }
void no_reset(uint8_t) {}
void no_relayout(double, double) {}
int no_bar(int32_t, int32_t, int32_t) { return 0; }
int no_edit(const PlatMsg*) { return 0; }
// Filled by position, so the order must follow the fields of WndHooks. The 0 from no_bar and
// no_edit means "not taken", which lets clicks and keys through to the game.
const WndHooks k_wnd_hook_defaults{hook_none, hook_none,      hook_none,   hook_none_window, hook_none,
                                   hook_none, hook_none,      hook_ok_window, no_name,       no_reset,
                                   no_relayout, no_relayout, hook_none, no_bar, no_edit};
}  // namespace

WndHooks g_wnd_hooks = k_wnd_hook_defaults;
void wnd_hooks_reset() { g_wnd_hooks = k_wnd_hook_defaults; }

void wnd_reset_state() {
    wnd_free_records();
    g_evt_key = g_evt_mouse_button = g_evt_maximize = g_evt_minimize = g_evt_caption_dblclk = 0;
    g_menu_event = 0;
    g_evt_close = 0;
    g_sizing_border = 0;
    g_window_style_mode = 1;
    g_caption_hold_pause = 0;
    g_restore_pending = 0;
    wnd_geom_reset_state();
    wnd_fs_reset_state();
    wnd_drop_list_set(nullptr, 0);
    wnd_drag_layer_forget(nullptr);
}

void wnd_set_alive(int32_t number) { g_window_alive[number] = 1; }

void wnd_style_switches_set(uint8_t sizing_border, uint8_t style_mode) {
    g_sizing_border = sizing_border;
    g_window_style_mode = style_mode;
}

void wnd_sizing_border_set(WindowRec* w, uint8_t on) {
    g_sizing_border = on;
    // In full screen only the switch is kept; wnd_restore_display reads it when the window gets
    // its frame back.
    if (g_view.fullscreen) return;
    // Measured before the style changes: wnd_on_size compares this old frame with the new one to
    // keep the client area in place. A frame going from 16 to 24 pixels wide moves the window left
    // by (24 - 16) / 2 = 4.
    wnd_frame_size(w, &g_frame_extra_w, &g_frame_extra_h);
    g_frame_change_pending = 1;
    const uint32_t style = wnd_get_style(w);
    wnd_set_style(w, g_sizing_border ? style | WS_THICKFRAME : style & ~WS_THICKFRAME);
    // The frame's change is a size message of its own, which the window system sends for
    // it only where the client's size changes with it: it is sent here, so the mark is
    // settled by it and not by the next resize (the player's, or the same command's).
    int32_t cw = 0, ch = 0;
    // The raw client size is sent, menu strip included, because wnd_on_size subtracts the strip
    // itself.
    if (w->hwnd && plat_window()->client_size(w->hwnd, &cw, &ch) == 0)
        plat_post_message(w->number, WM_SIZE, SIZE_RESTORED, plat_pack_xy(cw, ch));
}

void wnd_caption_hold_pause_set(uint8_t on) { g_caption_hold_pause = on; }

void wnd_event_store(WndEvent e, int64_t v) {
    switch (e) {
        case WndEvent::MAXIMIZE: g_evt_maximize = static_cast<int32_t>(v); break;
        case WndEvent::MINIMIZE: g_evt_minimize = static_cast<int32_t>(v); break;
        case WndEvent::CLOSE: g_evt_close = static_cast<uint8_t>(v); break;
        case WndEvent::CAPTION_DBLCLK: g_evt_caption_dblclk = static_cast<int32_t>(v); break;
        case WndEvent::MENU: g_menu_event = v; break;
        case WndEvent::KEY: g_evt_key = static_cast<int32_t>(v); break;
        case WndEvent::MOUSE_BUTTON: g_evt_mouse_button = static_cast<int32_t>(v); break;
    }
}

void wnd_record_ctor(WindowRec* w, int32_t number) {
    // Leaves hwnd, canvas and the other pointers null, which the rest of the code reads as "not
    // there yet".
    std::memset(w, 0, sizeof *w);
    w->number = number;
}

int wnd_record_init(WindowRec* w, const char* caption) {
    std::snprintf(w->title, sizeof w->title, "%s", caption ? caption : "");
    if (w->number > 0) w->shown = 1;  // window 0 keeps what the project settings chose
    w->alpha = 256;
    w->close_mode = 1;
    w->can_minimize = 1;
    w->can_maximize = w->number == 0 ? 1 : 0;
    w->show_on_move = w->show_on_click = w->show_on_wheel = 1;
    return 0;
}

int wnd_make_records() {
    // A record that already exists is cleared and reused at the same address. After a failed
    // allocation the earlier records stay, for wnd_free_records to release.
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        g_window_alive[i] = -1;
        if (!g_windows[i]) {
            g_windows[i] = static_cast<WindowRec*>(std::malloc(sizeof(WindowRec)));
            if (!g_windows[i]) return -1;
        }
        wnd_record_ctor(g_windows[i], i);
    }
    return 0;
}

void wnd_free_records() {
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        // Frees only the record, not its platform window: wnd_destroy_all needs the hwnd kept
        // here, so it has to run before this.
        std::free(g_windows[i]);
        g_windows[i] = nullptr;
        g_window_alive[i] = -1;
    }
}

void wnd_style_for(int32_t number, uint32_t* style, uint32_t* ex_style) {
    // A borderless window 0 ignores the sizing border switch; windows 1 to 3 keep their caption in
    // either mode.
    if (number == 0 && g_window_style_mode == 0) {
        *style = WS_POPUP | WS_CLIPCHILDREN;
    } else {
        *style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        if (number == 0 && g_sizing_border) *style |= WS_THICKFRAME;
    }
    if (g_window_style_mode == 1)
        *ex_style = g_saver_build ? WS_EX_TOPMOST : 0;
    else
        *ex_style = number == 0 ? WS_EX_TOOLWINDOW : 0;
}

void wnd_centre(int32_t width, int32_t height, int32_t* x, int32_t* y) {
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    *x = *y = 0;
    if (plat_window()->usable_area(&ax, &ay, &aw, &ah) != 0 || aw < 1 || ah < 1) return;
    // A window larger than the area is centred as if it had the area's size, so it starts at the
    // area's corner. Otherwise, 1280x720 in a 1920x1040 area at the origin gives x = 960 - 640 =
    // 320 and y = 520 - 360 = 160.
    if (width > aw) width = aw;
    if (height > ah) height = ah;
    // Centre of the area in 64 bits: an area far off the origin cannot overflow.
    *x = static_cast<int32_t>(int64_t(ax) + aw / 2 - width / 2);
    *y = static_cast<int32_t>(int64_t(ay) + ah / 2 - height / 2);
}

namespace {

int64_t create_on_main(void* arg) {
    auto* w = static_cast<WindowRec*>(arg);
    if (plat_window()->video_init() != 0) return 0;
    wnd_style_for(w->number, &w->style, &w->ex_style);
    PlatWindowDesc desc{};
    desc.number = w->number;
    desc.title = w->title;
    desc.width = w->width;
    desc.height = w->height;
    if (w->number == 0 || g_window_style_mode == 0) wnd_centre(w->width, w->height, &desc.x, &desc.y);
    // A usable area left of or above the origin can give a negative position, which is moved to
    // the edge at 0.
    if (desc.x < 0) desc.x = 0;
    if (desc.y < 0) desc.y = 0;
    // WS_CAPTION is two bits, so both must be set; a plain nonzero test would accept one alone.
    desc.borderless = (w->style & WS_CAPTION) != WS_CAPTION;
    desc.resizable = (w->style & WS_THICKFRAME) != 0;
    desc.maximize_box = (w->style & WS_MAXIMIZEBOX) != 0;
    desc.always_on_top = (w->ex_style & WS_EX_TOPMOST) != 0;
    desc.skip_taskbar = (w->ex_style & WS_EX_TOOLWINDOW) != 0;
    w->hwnd = plat_window()->create(&desc);
    if (!w->hwnd) return 0;
    w->class_registered = 1;
    if (w->number == 0) wnd_geom_init(w);
    return 1;
}

struct ShowCall {
    int32_t number;
    int32_t show;
};

int64_t show_on_main(void* arg) {
    auto* call = static_cast<ShowCall*>(arg);
    // Looked up by number on the main thread, so a record or window that is gone by then is
    // skipped.
    WindowRec* w = wnd_record(call->number);
    if (w && w->hwnd) plat_window()->set_visible(w->hwnd, call->show);
    return 0;
}

// On the main thread, so the record is only touched where messages are handled.
int64_t close_request_on_main(void*) {
    WindowRec* w = g_windows[0];
    if (!w || g_window_alive[0] != 1) return 0;
    // Set before the message is posted, so the close is handled with mode 2 already in place.
    w->close_mode = 2;
    plat_post_message(0, WM_CLOSE, 0, 0);
    return 1;
}

}  // namespace

int64_t wnd_destroy_on_main(void* arg) {
    auto* w = static_cast<WindowRec*>(arg);
    // Clearing hwnd below makes a second call harmless; the record itself stays allocated.
    if (w->hwnd) plat_window()->destroy(w->hwnd);
    // Nothing may reach the destroyed window through the record afterwards.
    w->hwnd = nullptr;
    w->active = 0;
    w->shown = 0;
    return 0;
}

void wnd_close_request() { plat_run_on_main(close_request_on_main, nullptr, nullptr); }

int wnd_create(WindowRec* w, const char* caption) {
    // A caption that is the record's own title is skipped, since snprintf must not copy a buffer
    // onto itself.
    if (caption && caption != w->title) std::snprintf(w->title, sizeof w->title, "%s", caption);
    int64_t created = 0;
    // Fails both when the call could not be run and when create_on_main returned 0.
    if (plat_run_on_main(create_on_main, w, &created) != 0 || !created) return 0;
    // A window without its canvas cannot show the game: it is not kept.
    if (g_wnd_hooks.canvas_alloc(w) != 0) {
        plat_run_on_main(wnd_destroy_on_main, w, nullptr);
        return 0;
    }
    return 1;
}

void wnd_show(int32_t number, int32_t show) {
    ShowCall call{number, show};
    plat_run_on_main(show_on_main, &call, nullptr);
}

void wnd_destroy_all() {
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        if (!g_windows[i]) continue;
        plat_run_on_main(wnd_destroy_on_main, g_windows[i], nullptr);
        g_window_alive[i] = -1;
    }
}
