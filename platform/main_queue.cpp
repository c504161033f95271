#include "platform/main_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace {

enum CallState : int { CALL_WAITING, CALL_DONE, CALL_FAILED };

struct MainCall {
    PlatMainFn fn;
    void* arg;
    int64_t result;
    CallState state;
};

std::mutex g_mq_mutex;
std::condition_variable g_mq_done;
std::condition_variable g_mq_posted;
std::deque<MainCall*> g_mq_calls;
std::thread::id g_mq_main;
bool g_mq_open = false;

}  // namespace

void plat_main_queue_open() {
    std::lock_guard<std::mutex> lock(g_mq_mutex);
    g_mq_main = std::this_thread::get_id();
    g_mq_open = true;
}

void plat_main_queue_close() {
    std::lock_guard<std::mutex> lock(g_mq_mutex);
    g_mq_open = false;
    for (MainCall* call : g_mq_calls) call->state = CALL_FAILED;
    g_mq_calls.clear();
    g_mq_done.notify_all();
}

bool plat_is_main_thread() {
    std::lock_guard<std::mutex> lock(g_mq_mutex);
    return g_mq_main == std::this_thread::get_id();
}

int plat_run_on_main(PlatMainFn fn, void* arg, int64_t* result) {
    MainCall call{fn, arg, 0, CALL_WAITING};
    {
        std::unique_lock<std::mutex> lock(g_mq_mutex);
        if (g_mq_main != std::this_thread::get_id()) {
            if (!g_mq_open) return -1;
            g_mq_calls.push_back(&call);
            g_mq_posted.notify_all();
            g_mq_done.wait(lock, [&] { return call.state != CALL_WAITING; });
            if (call.state == CALL_FAILED) return -1;
            if (result) *result = call.result;
            return 0;
        }
    }
    // Already on the main thread (also a served call posting again): run it here.
    int64_t r = fn(arg);
    if (result) *result = r;
    return 0;
}

int plat_main_queue_serve() {
    std::deque<MainCall*> batch;
    {
        std::lock_guard<std::mutex> lock(g_mq_mutex);
        if (g_mq_main != std::this_thread::get_id()) return 0;
        batch.swap(g_mq_calls);
    }
    // Calls run outside the queue's mutex: they may post again or take engine locks.
    for (MainCall* call : batch) call->result = call->fn(call->arg);
    if (!batch.empty()) {
        std::lock_guard<std::mutex> lock(g_mq_mutex);
        for (MainCall* call : batch) call->state = CALL_DONE;
        g_mq_done.notify_all();
    }
    return static_cast<int>(batch.size());
}

void plat_main_sleep(uint32_t ms) {
    plat_main_queue_serve();
    {
        // A call posted meanwhile ends the sleep: a window call from the frame thread
        // then costs microseconds, not the rest of the main thread's millisecond.
        std::unique_lock<std::mutex> lock(g_mq_mutex);
        if (g_mq_main == std::this_thread::get_id() && g_mq_open) {
            g_mq_posted.wait_for(lock, std::chrono::milliseconds(ms), [] { return !g_mq_calls.empty(); });
            lock.unlock();
            plat_main_queue_serve();
            return;
        }
    }
    plat_sleep(ms);
}
