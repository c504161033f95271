// Win32-style synchronisation on std primitives: events with auto or manual reset,
// recursive locks (critical sections are re-entrant).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

constexpr uint32_t PLAT_INFINITE = 0xFFFFFFFFu;
constexpr uint32_t PLAT_WAIT_OBJECT_0 = 0;
constexpr uint32_t PLAT_WAIT_TIMEOUT = 258;

struct Event {
    std::mutex mutex;
    std::condition_variable cv;
    bool manual_reset = false;
    bool signalled = false;
};

Event* event_create(bool manual_reset, bool initial_state);
void event_destroy(Event* ev);
void event_set(Event* ev);
void event_reset(Event* ev);
// PLAT_WAIT_OBJECT_0 when signalled (an auto-reset event is then reset), else PLAT_WAIT_TIMEOUT.
uint32_t event_wait(Event* ev, uint32_t timeout_ms);

using PlatLock = std::recursive_mutex;
