/*
 * Serves the platform clock from one atomic millisecond count. A sleep adds its length to the
 * count and returns at once, and the count wraps to 0 past 0xFFFFFFFF.
 */
#include "tests/support/fake_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace {
std::atomic<uint32_t> g_fake_now{0};
uint32_t fake_now() { return g_fake_now.load(); }
void fake_sleep(uint32_t ms) { g_fake_now.fetch_add(ms); }
const PlatClock k_fake{fake_now, fake_sleep};
}  // namespace

void fake_clock_install(uint32_t start_ms) {
    g_fake_now.store(start_ms);
    plat_clock_use(&k_fake);
}
void fake_clock_remove() { plat_clock_use(nullptr); }
void fake_clock_set(uint32_t ms) { g_fake_now.store(ms); }
void fake_clock_advance(uint32_t ms) { g_fake_now.fetch_add(ms); }
uint32_t fake_clock_now() { return g_fake_now.load(); }
