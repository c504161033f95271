// The five engine locks (recursive): 0 general state and thread states, 1 resource
// opening, 2 preload ring and image cache, 3 never taken, 4 decoder hand-off.
// Order: 0 before 1 before 2; 4 is never held with another. Used only while
// g_locks_made is set.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sync.h"

constexpr int ENGINE_LOCK_COUNT = 5;
extern PlatLock g_locks[ENGINE_LOCK_COUNT];
extern std::atomic<uint8_t> g_locks_made;

void app_init_locks();
void app_delete_locks();

// Scope guard: takes lock n only while the locks exist.
class EngineLock {
public:
    explicit EngineLock(int n) : n_(n), held_(g_locks_made.load() != 0) {
        if (held_) g_locks[n_].lock();
    }
    ~EngineLock() {
        if (held_) g_locks[n_].unlock();
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

private:
    int n_;
    bool held_;
};
