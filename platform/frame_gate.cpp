#include "platform/frame_gate.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

enum GateOwner : int { GATE_FREE, GATE_FRAME, GATE_MAIN };

std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
GateOwner g_gate_owner = GATE_FREE;
std::thread::id g_gate_frame_thread;
bool g_gate_main_asks = false;

// How long the frame thread defers to a main-thread request before it takes a free
// gate anyway: a main thread stuck elsewhere must not stop the frames for good.
constexpr auto k_defer_limit = std::chrono::milliseconds(50);

}  // namespace

void plat_gate_frame_enter() {
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    if (!g_gate_cv.wait_for(lock, k_defer_limit,
                            [] { return g_gate_owner == GATE_FREE && !g_gate_main_asks; }))
        g_gate_main_asks = false;  // stale: the main thread asks again when it comes back
    g_gate_cv.wait(lock, [] { return g_gate_owner == GATE_FREE; });
    g_gate_owner = GATE_FRAME;
    g_gate_frame_thread = std::this_thread::get_id();
}

void plat_gate_frame_leave() {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    if (g_gate_owner != GATE_FRAME || g_gate_frame_thread != std::this_thread::get_id()) return;
    g_gate_owner = GATE_FREE;
    g_gate_frame_thread = std::thread::id();
    g_gate_cv.notify_all();
}

bool plat_gate_frame_holds() {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    return g_gate_owner == GATE_FRAME && g_gate_frame_thread == std::this_thread::get_id();
}

bool plat_gate_main_try_enter() {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    if (g_gate_owner == GATE_FREE) {
        g_gate_owner = GATE_MAIN;
        g_gate_main_asks = false;
        return true;
    }
    g_gate_main_asks = true;
    return false;
}

void plat_gate_main_leave() {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    if (g_gate_owner != GATE_MAIN) return;
    g_gate_owner = GATE_FREE;
    g_gate_cv.notify_all();
}

void plat_gate_main_withdraw() {
    std::lock_guard<std::mutex> lock(g_gate_mutex);
    g_gate_main_asks = false;
    g_gate_cv.notify_all();
}
