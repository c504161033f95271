// The engine-drawn message box's loop: window 0's messages choose its buttons (mouse,
// Enter, Escape, Tab and arrows, the access keys), the engine's painter shows it over
// window 0 whenever it changes, and other messages wait until it is answered; a request
// to end the program answers it first. Runs on the main thread, which owns the windows
// and the message queue.
#include <atomic>
#include <climits>
#include <vector>

#include "platform/frame_gate.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/ui.h"
#include "platform/window_msg.h"

namespace {

constexpr int k_running = INT_MIN;
constexpr uint32_t k_pass_ms = 16;
constexpr int32_t k_close_box = 3;  // what a press on the close box arms
constexpr int64_t k_vk_tab = 0x09, k_vk_return = 0x0D, k_vk_escape = 0x1B, k_vk_space = 0x20, k_vk_left = 0x25,
                  k_vk_up = 0x26, k_vk_right = 0x27, k_vk_down = 0x28, k_vk_f4 = 0x73;

std::atomic<PlatBoxPaintFn> g_painter{nullptr};

struct Box {
    PlatBoxView* view;
    int32_t default_button = 0;  // the focus it was shown with
    int32_t armed = -1;  // the button (or the close box) the left button went down on
    bool dirty = true;
};

bool inside(const int32_t r[4], int32_t x, int32_t y) {
    return r[2] > 0 && r[3] > 0 && x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3];
}

// What closing the box answers: the escape button's, or nothing when it has none.
int closed(const Box& b) { return b.view->escape >= 0 ? b.view->answers[b.view->escape] : k_running; }

// What a request to end the program answers: what closing answers, else the default
// button's, as where no box can be shown.
int ended(const Box& b) { return closed(b) != k_running ? closed(b) : b.view->answers[b.default_button]; }

int32_t hit(const Box& b, int32_t x, int32_t y) {
    for (int32_t i = 0; i < b.view->count; ++i)
        if (inside(b.view->button_rect[i], x, y)) return i;
    return inside(b.view->close_rect, x, y) ? k_close_box : -1;
}

int on_key(Box& b, int64_t vk) {
    PlatBoxView& v = *b.view;
    switch (vk) {
    case k_vk_return:
    case k_vk_space: return v.answers[v.focus];
    case k_vk_escape: return closed(b);
    case k_vk_tab:
    case k_vk_right:
    case k_vk_down: v.focus = (v.focus + 1) % v.count, b.dirty = true; return k_running;
    case k_vk_left:
    case k_vk_up: v.focus = (v.focus + v.count - 1) % v.count, b.dirty = true; return k_running;
    default: break;
    }
    for (int32_t i = 0; i < v.count; ++i)
        if (vk != 0 && plat_caption_key(v.labels[i] ? v.labels[i] : "") == vk) return v.answers[i];
    return k_running;
}

// One message: an answer, or k_running; *keep: it waits for the box to close.
int on_message(Box& b, const PlatMsg& m, bool* keep) {
    *keep = false;
    switch (m.code) {
    case WM_KEYDOWN: return on_key(b, m.wparam);
    case WM_SYSKEYDOWN:
        // Alt with a button's letter presses it; Alt+F4 closes the box.
        if (m.wparam == k_vk_f4) return closed(b);
        return on_key(b, (m.wparam >= 'A' && m.wparam <= 'Z') || (m.wparam >= '0' && m.wparam <= '9') ? m.wparam : 0);
    case WM_LBUTTONDOWN:
        if (m.window != 0) return k_running;
        b.armed = hit(b, plat_lparam_x(m.lparam), plat_lparam_y(m.lparam));
        // A press on a button gives it the focus, as in the system's dialogs.
        if (b.armed >= 0 && b.armed < b.view->count && b.armed != b.view->focus)
            b.view->focus = b.armed, b.dirty = true;
        return k_running;
    case WM_LBUTTONUP: {
        const int32_t at = m.window == 0 ? hit(b, plat_lparam_x(m.lparam), plat_lparam_y(m.lparam)) : -1;
        const int32_t armed = b.armed;
        b.armed = -1;
        if (at < 0 || at != armed) return k_running;
        return at == k_close_box ? closed(b) : b.view->answers[at];
    }
    case WM_CLOSE: return closed(b);
    case WM_ENDSESSION:
        // The system asks the program to end (a logout, a signal): no player may be there
        // to answer, so the box goes and the request takes its course after.
        *keep = true;
        return m.window < 0 ? ended(b) : k_running;
    case WM_SYSCOMMAND:
        if ((m.wparam & 0xFFF0) == SC_CLOSE) return closed(b);
        *keep = true;
        return k_running;
    case WM_PAINT:
        if (m.window == 0) {
            b.dirty = true;  // the box is what window 0 shows now
            return k_running;
        }
        *keep = true;
        return k_running;
    case WM_CHAR:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MOUSEWHEEL: return k_running;  // the game under the box does not see them
    default: *keep = true; return k_running;
    }
}

int run_box(PlatBoxView* view) {
    const PlatBoxPaintFn paint = g_painter.load();
    if (!paint || view->count < 1 || view->count > 3) return -1;
    if (view->focus < 0 || view->focus >= view->count) view->focus = 0;
    if (view->escape >= view->count) view->escape = -1;
    Box b{view, view->focus};
    std::vector<PlatMsg> later;
    bool quit = false;
    int64_t exit_code = 0;
    int answer = k_running;
    while (answer == k_running) {
        if (b.dirty) {
            if (paint(view) != 0) {
                // Gone from under the box (window 0 closed): it never showed, or the
                // player can no longer answer it.
                answer = -1;
                break;
            }
            b.dirty = false;
        }
        while (answer == k_running && plat_peek_message()) {
            PlatMsg m{};
            if (!plat_get_message(&m)) {
                if (m.code != WM_QUIT) break;
                // The program is asked to end: the box goes as if closed, and the request
                // stays for the loop that ends the program.
                quit = true, exit_code = m.wparam;
                answer = closed(b) != k_running ? closed(b) : view->answers[view->focus];
                break;
            }
            bool keep = false;
            answer = on_message(b, m, &keep);
            if (keep) later.push_back(m);
        }
        if (answer == k_running) plat_main_sleep(k_pass_ms);
    }
    for (const PlatMsg& m : later) plat_post_message(m.window, m.code, m.wparam, m.lparam);
    if (quit) plat_post_quit(int32_t(exit_code));
    // Keys pressed into the box are not the game's: none stays down when it closes.
    plat_input()->clear_keys();
    // The game's own picture comes back without the box.
    plat_post_message(0, WM_PAINT, 0, 0);
    return answer;
}

int64_t run_on_main(void* arg) { return run_box(static_cast<PlatBoxView*>(arg)); }

}  // namespace

void plat_ui_set_box_painter(PlatBoxPaintFn paint) { g_painter.store(paint); }

int plat_ui_drawn_box(PlatBoxView* view) {
    if (!g_painter.load() || !plat_ui_can_show()) return -1;
    // The painter draws with the engine's text code, which only the thread running the
    // frames may use while it waits here; boxes from other threads keep to the fallback.
    if (!plat_is_main_thread() && !plat_gate_frame_holds()) return -1;
    int64_t answer = -1;
    if (plat_run_on_main(run_on_main, view, &answer) != 0) return -1;
    return int(answer);
}
