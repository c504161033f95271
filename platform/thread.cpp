/*
 * Turns the exception of a failed std::thread creation into a return code.
 */
#include "platform/thread.h"

#include <system_error>

int plat_thread_start(PlatThread* t, void (*fn)(void*), void* arg) {
    if (t->started.load()) return -1;
    t->started.store(true);
    try {
        t->thread = std::thread(fn, arg);
    } catch (const std::system_error&) {
        t->started.store(false);
        return -1;
    }
    return 0;
}

void plat_thread_join(PlatThread* t) {
    // The flag stays set after the join, so another start returns -1.
    if (t->started.load() && t->thread.joinable()) t->thread.join();
}
