#include "tests/support/wait.h"

#include <thread>

#ifndef KAVRIN_TEST_TIMEOUT_S
#define KAVRIN_TEST_TIMEOUT_S 120
#endif

int hang_guard_seconds() { return KAVRIN_TEST_TIMEOUT_S / 2; }

bool wait_until(const std::function<bool()>& done, int seconds, int every_us) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(seconds > 0 ? seconds : hang_guard_seconds());
    // Sleeps between the looks: a busy machine runs the awaited thread instead of this loop.
    for (;;) {
        if (done()) return true;
        if (clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::microseconds(every_us));
    }
}
