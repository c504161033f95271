#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <thread>

namespace {
uint32_t real_now() {
    using namespace std::chrono;
    static const steady_clock::time_point base = steady_clock::now();
    // Start well away from 0 so code that treats tick 0 as "never" still works.
    auto ms = duration_cast<milliseconds>(steady_clock::now() - base).count();
    return static_cast<uint32_t>(ms + 100000);
}
void real_sleep(uint32_t ms) {
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
const PlatClock k_real_clock{real_now, real_sleep};
std::atomic<const PlatClock*> g_plat_clock{&k_real_clock};
}  // namespace

uint32_t plat_time_ms() { return g_plat_clock.load(std::memory_order_acquire)->now_ms(); }
void plat_sleep(uint32_t ms) { g_plat_clock.load(std::memory_order_acquire)->sleep_ms(ms); }
void plat_clock_use(const PlatClock* clock) {
    g_plat_clock.store(clock ? clock : &k_real_clock, std::memory_order_release);
}

uint32_t plat_uptime_ms() {
    timespec ts{};
    // Time spent suspended counts: the system's own millisecond count keeps running then.
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}
