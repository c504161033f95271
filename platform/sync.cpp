/*
 * Events made of a flag, a mutex and a condition variable: waiters test the flag, so a set that
 * comes before the wait is not lost.
 */
#include "platform/sync.h"

#include <new>

Event* event_create(bool manual_reset, bool initial_state) {
    Event* ev = new (std::nothrow) Event;
    if (!ev) return nullptr;
    ev->manual_reset = manual_reset;
    ev->signalled = initial_state;
    return ev;
}

void event_destroy(Event* ev) { delete ev; }

void event_set(Event* ev) {
    {
        std::lock_guard<std::mutex> g(ev->mutex);
        ev->signalled = true;
    }
    // An auto-reset event releases one waiter; a manual one releases all.
    if (ev->manual_reset)
        ev->cv.notify_all();
    else
        ev->cv.notify_one();
}

void event_reset(Event* ev) {
    std::lock_guard<std::mutex> g(ev->mutex);
    ev->signalled = false;
}

uint32_t event_wait(Event* ev, uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(ev->mutex);
    auto ready = [ev] { return ev->signalled; };
    if (timeout_ms == PLAT_INFINITE) {
        ev->cv.wait(g, ready);
    } else if (!ev->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), ready)) {
        return PLAT_WAIT_TIMEOUT;
    }
    // Still under the mutex, so one set of an auto-reset event lets one wait through; two sets
    // with no wait between count as one.
    if (!ev->manual_reset) ev->signalled = false;
    return PLAT_WAIT_OBJECT_0;
}
