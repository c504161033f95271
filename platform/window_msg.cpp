#include "platform/window_msg.h"

#include <deque>
#include <mutex>

#include "platform/main_queue.h"
#include "platform/window.h"

namespace {
std::mutex g_msg_mutex;
std::deque<PlatMsg> g_msg_queue;
}  // namespace

void plat_post_message(int32_t window, uint32_t code, int64_t wparam, int64_t lparam) {
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    g_msg_queue.push_back(PlatMsg{window, code, wparam, lparam});
}

void plat_post_quit(int32_t exit_code) { plat_post_message(-1, WM_QUIT, exit_code, 0); }

bool plat_peek_message() {
    // OS events belong to the thread that owns the windows.
    if (plat_is_main_thread()) plat_window()->pump();
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    return !g_msg_queue.empty();
}

bool plat_get_message(PlatMsg* out) {
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    if (g_msg_queue.empty()) {
        *out = PlatMsg{-1, 0, 0, 0};
        return false;
    }
    *out = g_msg_queue.front();
    g_msg_queue.pop_front();
    return out->code != WM_QUIT;
}

void plat_clear_messages() {
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    g_msg_queue.clear();
}
