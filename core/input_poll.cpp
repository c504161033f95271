// The main-thread side of input: the poll of the keyboard, the mouse and the joysticks
// into the snapshot, and the cursor changes that only the main thread may make.
#include <cstring>
#include <mutex>

#include "core/input.h"
#include "core/input_internal.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/window.h"

namespace {

std::mutex g_input_lock;
InputSnapshotCopy g_posted{-1, {}, 0, {}, {}, {}};
// A cursor change that no main thread could make yet, for the next poll: 1 show, 2 hide.
std::atomic<uint8_t> g_cursor_deferred{0};
// The cursor on the screen at the last poll, x in the high half; -1, -1 unknown.
std::atomic<int64_t> g_screen_cursor{-1};

int64_t pack(int32_t x, int32_t y) { return int64_t(uint64_t(uint32_t(x)) << 32 | uint32_t(y)); }

void ask_screen_cursor(int32_t* x, int32_t* y) {
    if (plat_input()->screen_cursor_pos(x, y) != 0) *x = *y = -1;
}

int32_t first_active() {
    for (int i = 0; i < WINDOW_COUNT; ++i)
        if (g_windows[i] && g_windows[i]->active) return i;
    return -1;
}

int64_t scaled(int64_t v, int64_t num, int64_t den) { return den != 0 ? v * num / den : v; }

void poll_mouse(InputSnapshotCopy* s) {
    // Window 0's letterbox margins in game pixels, used for every window.
    const WindowRec* w0 = g_windows[0];
    const int64_t mx = w0 ? scaled(g_view.x, w0->width, g_view.w) : g_view.x;
    const int64_t my = w0 ? scaled(g_view.y, w0->height, g_view.h) : g_view.y;
    for (int i = 0; i < WINDOW_COUNT; ++i) {
        const WindowRec* w = g_windows[i];
        auto& m = s->mouse[i];
        int32_t cx = 0, cy = 0;
        if (!w || !w->hwnd || plat_input()->cursor_pos(w->hwnd, &cx, &cy) != 0) {
            m.x = m.y = 0;
            m.far_outside = 1;
            continue;
        }
        input_client_to_game(w, cx, cy, &m.x, &m.y);
        m.far_outside = (m.x < -mx || m.y < -my || m.x >= w->width + mx || m.y >= w->height + my) ? 1 : 0;
    }
}

void apply_cursor(uint8_t change) {
    if (change == 1) plat_input()->show_cursor(1);
    if (change == 2) plat_input()->show_cursor(0);
}

}  // namespace

void input_client_to_game(const WindowRec* w, int32_t cx, int32_t cy, int32_t* gx, int32_t* gy) {
    int64_t x = cx, y = cy;
    if (w->number == 0) {
        x = scaled(x - g_view.x, w->width, g_view.w);
        y = scaled(y - g_view.y, w->height, g_view.h);
    } else {
        y -= wnd_menu_strip(w->number);  // the bar's strip lies above the picture
    }
    *gx = static_cast<int32_t>(x);
    *gy = static_cast<int32_t>(y);
}

void input_screen_cursor(int32_t* x, int32_t* y) {
    if (plat_is_main_thread()) {
        ask_screen_cursor(x, y);
        return;
    }
    const int64_t p = g_screen_cursor.load();
    *x = int32_t(uint32_t(uint64_t(p) >> 32));
    *y = int32_t(uint32_t(uint64_t(p)));
}

void input_poll() {
    apply_cursor(g_cursor_deferred.exchange(0));
    int32_t sx = -1, sy = -1;
    ask_screen_cursor(&sx, &sy);
    g_screen_cursor.store(pack(sx, sy));
    InputSnapshotCopy s{};
    s.focus = first_active();
    if (s.focus < 0) {
        plat_input()->clear_keys();
    } else {
        plat_input()->read_keys(s.keys);
        // 5, 6 and 7 are the wheel and movement pseudo-keys: nothing the system reports
        // (the side mouse buttons share those codes) may set them.
        s.keys[5] = s.keys[6] = s.keys[7] = 0;
        if (g_touch_countdown > 0) {
            if (g_touch_countdown == 1) s.touch_press = 1;
            --g_touch_countdown;
        }
        poll_mouse(&s);
    }
    // A minimised window is not active.
    for (WindowRec* w : g_windows)
        if (w && w->hwnd && plat_window()->is_minimized(w->hwnd)) w->active = 0;
    if (g_joy_found) {
        const int32_t count = g_joy_count < PLAT_JOY_MAX ? g_joy_count : PLAT_JOY_MAX;
        for (int32_t j = 0; j < count; ++j) s.joy_ok[j] = plat_input()->joy_read(j, &s.joy[j]) == 0 ? 1 : 0;
    }

    std::lock_guard<std::mutex> lock(g_input_lock);
    if (s.focus < 0) {
        // Without focus nothing but the keys changes; the mouse keeps its last place.
        std::memcpy(s.mouse, g_posted.mouse, sizeof s.mouse);
    }
    // A touch press stays until an update has seen it, however many polls come first.
    s.touch_press |= g_posted.touch_press;
    g_posted = s;
}

void input_take_snapshot(InputSnapshotCopy* out) {
    std::lock_guard<std::mutex> lock(g_input_lock);
    *out = g_posted;
    g_posted.touch_press = 0;
}

void input_snapshot_reset() {
    std::lock_guard<std::mutex> lock(g_input_lock);
    g_posted = InputSnapshotCopy{-1, {}, 0, {}, {}, {}};
    for (auto& m : g_posted.mouse) m.far_outside = 1;
    g_cursor_deferred.store(0);
    g_screen_cursor.store(pack(-1, -1));
}

void input_cursor_apply() {
    uint8_t change = g_cursor_pending;
    g_cursor_pending = 0;
    if (change == 0) return;
    // Made on the main thread at once, never left for a later poll: a dialog that
    // follows holds the frame thread, and no poll runs until it is answered.
    const auto on_main = [](void* c) -> int64_t {
        apply_cursor(*static_cast<uint8_t*>(c));
        return 0;
    };
    if (plat_run_on_main(on_main, &change, nullptr) != 0) g_cursor_deferred.store(change);
}

int input_joy_init() {
    const int32_t n = plat_input()->joy_open();
    std::memset(g_joy_info, 0, sizeof g_joy_info);
    if (n <= 0) {
        g_joy_count = n;
        return 0;
    }
    g_joy_count = n < PLAT_JOY_MAX ? n : PLAT_JOY_MAX;
    return 1;
}
