// Threads that record "started" before they can finish, so shutdown joins only
// threads that really started.
#pragma once
#include <atomic>
#include <thread>

struct PlatThread {
    std::thread thread;
    std::atomic<bool> started{false};
};

// 0 on success, -1 when the thread could not be created.
int plat_thread_start(PlatThread* t, void (*fn)(void*), void* arg);
// Joins a started thread once; a thread that never started is left alone.
void plat_thread_join(PlatThread* t);
