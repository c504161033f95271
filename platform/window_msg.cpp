/*
 * One mutex-guarded FIFO serves all windows and the program itself; peeking pumps OS events into
 * it, while getting only drains what is already there.
 */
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
    // Locked only after the pump, which posts through plat_post_message and would deadlock on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    return !g_msg_queue.empty();
}

int64_t plat_pack_char(const char* utf8, size_t len) {
    uint64_t v = 0;
    // The uint8_t cast keeps a negative char from sign-extending over the higher bytes: E3 81 82
    // packs to 0x8281E3.
    for (size_t i = 0; i < len && i < 4; ++i) v |= uint64_t(uint8_t(utf8[i])) << (8 * i);
    return int64_t(v);
}

std::string plat_unpack_char(int64_t wparam) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = char((uint64_t(wparam) >> (8 * i)) & 0xFF);
        // A zero byte marks the end of a character shorter than four bytes.
        if (c == 0) break;
        s += c;
    }
    return s;
}

bool plat_get_message(PlatMsg* out) {
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    if (g_msg_queue.empty()) {
        *out = PlatMsg{-1, 0, 0, 0};
        return false;
    }
    *out = g_msg_queue.front();
    g_msg_queue.pop_front();
    // The quit message has already left the queue, so the next call moves on to whatever follows
    // it.
    return out->code != WM_QUIT;
}

void plat_clear_messages() {
    std::lock_guard<std::mutex> lock(g_msg_mutex);
    g_msg_queue.clear();
}
