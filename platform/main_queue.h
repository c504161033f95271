// The run-on-main queue: calls that must run on the thread that owns the windows
// (window creation and changes, dialogs) are posted here by other threads and run
// by the main thread the next time it serves the queue. The main thread serves it on
// every pass of its loop whatever else it waits for, so a poster always gets its
// answer while the main thread lives.
//
// A poster must hold no engine lock while it waits: the main thread may need that
// lock before it comes round to serve the queue.
#pragma once
#include <cstdint>

using PlatMainFn = int64_t (*)(void* arg);

// Makes the calling thread the main thread and opens the queue.
void plat_main_queue_open();
// Stops serving: every waiting and every later post from another thread fails.
void plat_main_queue_close();
bool plat_is_main_thread();

// Runs fn(arg) on the main thread and stores its result in *result (may be null):
// at once when called on the main thread, else queued until the main thread serves
// it. 0 when it ran, -1 when the queue is closed (fn did not run).
int plat_run_on_main(PlatMainFn fn, void* arg, int64_t* result);

// Main thread: runs every call waiting now, in posting order; returns how many ran.
int plat_main_queue_serve();
// Main thread: waits up to ms milliseconds (real time) for a call and serves what came.
// On any other thread, or with the queue closed, a plain sleep on the engine clock.
void plat_main_sleep(uint32_t ms);

// plat_run_on_main for a callable that keeps its own results (a lambda by reference).
template <class F>
int plat_run_on_main_call(F& f) {
    const auto call = [](void* c) -> int64_t {
        (*static_cast<F*>(c))();
        return 0;
    };
    return plat_run_on_main(call, &f, nullptr);
}
