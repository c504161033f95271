// The engine's one millisecond clock: a wrapping, monotonic uint32_t, and Sleep.
// Tests swap in a fake clock so pacing and waits are deterministic.
#pragma once
#include <cstdint>

struct PlatClock {
    uint32_t (*now_ms)();
    void (*sleep_ms)(uint32_t ms);
};

uint32_t plat_time_ms();
void plat_sleep(uint32_t ms);
// Milliseconds since the system started, wrapping: unlike the engine's clock above, whose
// base is its own first use, it differs from one launch to the next. Never faked.
uint32_t plat_uptime_ms();
// nullptr restores the real clock.
void plat_clock_use(const PlatClock* clock);

// Signed difference of two ticks: survives the 32-bit wrap.
inline int32_t plat_ticks_diff(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
}
