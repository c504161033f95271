#include "core/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/shell.h"
#include "platform/main_queue.h"
#include "platform/window.h"
#include "platform/window_msg.h"

WindowRec* g_windows[WINDOW_COUNT];
int8_t g_window_alive[WINDOW_COUNT] = {-1, -1, -1, -1};
uint8_t g_evt_close;

void wnd_record_ctor(WindowRec* w, int32_t number) {
    std::memset(w, 0, sizeof *w);
    w->number = number;
}

int wnd_record_init(WindowRec* w, const char* caption) {
    std::snprintf(w->title, sizeof w->title, "%s", caption ? caption : "");
    w->shown = w->number > 0 ? 1 : 0;
    w->alpha = 256;
    w->close_mode = 1;
    w->can_minimize = 1;
    w->can_maximize = w->number == 0 ? 1 : 0;
    w->show_on_move = w->show_on_click = w->show_on_wheel = 1;
    return 0;
}

int wnd_make_records() {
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
        std::free(g_windows[i]);
        g_windows[i] = nullptr;
        g_window_alive[i] = -1;
    }
}

namespace {

WindowRec* record_of(int32_t number) {
    if (number < 0 || number >= WINDOW_COUNT) return nullptr;
    return g_windows[number];
}

int64_t create_on_main(void* arg) {
    auto* w = static_cast<WindowRec*>(arg);
    if (plat_window()->video_init() != 0) return 0;
    w->hwnd = plat_window()->create(w->number, w->title, w->width, w->height);
    return w->hwnd ? 1 : 0;
}

struct ShowCall {
    int32_t number;
    int32_t show;
};

int64_t show_on_main(void* arg) {
    auto* call = static_cast<ShowCall*>(arg);
    WindowRec* w = record_of(call->number);
    if (w && w->hwnd) plat_window()->set_visible(w->hwnd, call->show);
    return 0;
}

int64_t destroy_on_main(void* arg) {
    auto* w = static_cast<WindowRec*>(arg);
    if (w->hwnd) plat_window()->destroy(w->hwnd);
    w->hwnd = nullptr;
    return 0;
}

// The window is gone: closing any window but a close-mode-3 one ends the program,
// and so does closing any window once the program is quitting.
void on_destroy(WindowRec* w) {
    if (w->close_mode != 3 || g_quit.load()) plat_post_quit(0);
}

void on_close(WindowRec* w) {
    g_window_alive[w->number] = -1;
    plat_run_on_main(destroy_on_main, w, nullptr);
    on_destroy(w);
}

void on_syscommand(WindowRec* w, int64_t command) {
    if ((command & ~0xF) != SC_CLOSE) return;
    switch (w->close_mode) {
    case 0:
        g_evt_close = 1;
        return;
    case 3:
        break;
    default:
        // Close mode 1 asks first once the message boxes exist; with no box the
        // answer is the default one, yes.
        g_quit.store(1);
        break;
    }
    on_close(w);
}

// On the main thread, so the record is only touched where messages are handled.
int64_t close_request_on_main(void*) {
    WindowRec* w = g_windows[0];
    if (!w || g_window_alive[0] != 1) return 0;
    w->close_mode = 2;
    plat_post_message(0, WM_CLOSE, 0, 0);
    return 1;
}

}  // namespace

void wnd_close_request() { plat_run_on_main(close_request_on_main, nullptr, nullptr); }

int wnd_create(WindowRec* w, const char* caption) {
    if (caption && caption != w->title) std::snprintf(w->title, sizeof w->title, "%s", caption);
    int64_t created = 0;
    if (plat_run_on_main(create_on_main, w, &created) != 0 || !created) return 0;
    return 1;
}

void wnd_show(int32_t number, int32_t show) {
    ShowCall call{number, show};
    plat_run_on_main(show_on_main, &call, nullptr);
}

void wnd_destroy_all() {
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        if (!g_windows[i]) continue;
        plat_run_on_main(destroy_on_main, g_windows[i], nullptr);
        g_window_alive[i] = -1;
    }
}

int64_t wnd_proc(const PlatMsg* msg) {
    if (msg->window < 0) {
        // The system asks the program to end: the same road as any close request.
        if (msg->code == WM_ENDSESSION) app_request_close();
        return 0;
    }
    WindowRec* w = record_of(msg->window);
    // Messages for a window that is gone are dropped, as they always were.
    if (!w || g_window_alive[w->number] != 1) return 0;
    switch (msg->code) {
    case WM_PAINT:
        g_frame_hooks.wnd_redraw(w);
        return 0;
    case WM_ACTIVATE:
        w->active = (msg->wparam & 0xFFFF) != WA_INACTIVE ? 1 : 0;
        g_frame_hooks.wnd_redraw(w);
        return 0;
    case WM_SYSCOMMAND:
        on_syscommand(w, msg->wparam);
        return 0;
    case WM_CLOSE:
        on_close(w);
        return 0;
    default:
        return 0;
    }
}
