// A fake millisecond clock for tests: time moves only when a test advances it or
// when engine code sleeps.
#pragma once
#include <cstdint>

void fake_clock_install(uint32_t start_ms);
void fake_clock_remove();
void fake_clock_set(uint32_t ms);
void fake_clock_advance(uint32_t ms);
uint32_t fake_clock_now();

// Installs on construction, restores the real clock on destruction.
struct FakeClockScope {
    explicit FakeClockScope(uint32_t start_ms = 1000) { fake_clock_install(start_ms); }
    ~FakeClockScope() { fake_clock_remove(); }
};
