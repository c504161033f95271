// Frame pacing: a 16.16 fixed-point period so fractional rates hold without drift,
// late-frame detection, and the frames-per-second counts.
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "platform/clock.h"
#include "platform/frame_gate.h"

namespace {

constexpr int64_t k_acc_per_second = 1000LL * 65536;
// A stall this long (a dragged window, a debugger) is not worth skipping frames for.
constexpr uint32_t k_stall_ms = 250;

void count_second() {
    const uint32_t second_start = static_cast<uint32_t>(g_fps_counters[0]);
    // Switches when the tick's thousands change, not 1000 ms after the last switch.
    if (g_frame_time / 1000 != second_start / 1000) {
        g_fps_steps = g_fps_counters[1];
        g_fps_drawn = g_fps_counters[2];
        g_fps_counters[2] = 0;
        g_fps_counters[0] = static_cast<int32_t>(g_frame_time);
        g_fps_counters[1] = 1;
    } else {
        g_fps_counters[1]++;
    }
}

}  // namespace

uint8_t frame_pace() {
    // The rate is a divisor: whatever a script set, never below 1 here.
    const int32_t rate = g_frame_rate < 1 ? 1 : g_frame_rate;
    const uint32_t step = static_cast<uint32_t>(k_acc_per_second / rate);

    const uint32_t now = plat_time_ms();
    g_frame_time = now;
    g_pace_acc = (g_pace_acc & 0xFFFFu) + step;
    const uint32_t period = g_pace_acc >> 16;
    const uint32_t elapsed = now - g_last_tick;

    g_frame_hooks.emote_progress(elapsed);

    // On the frame thread the gate opens for the main thread's messages only here.
    const bool gated = plat_gate_frame_holds();
    if (gated) plat_gate_frame_leave();

    uint8_t late = 0;
    if (elapsed < period) {
        plat_sleep(period - elapsed);
        g_last_tick += period;
        g_frame_time = plat_time_ms();
    } else {
        uint32_t lateness = elapsed - period;
        if (lateness >= k_stall_ms) lateness = 0;
        late = (lateness >= 3 * period && (g_frame_skip & 1)) ? 1 : 0;
        g_frame_time = now + lateness;
        g_last_tick = now + lateness;
    }

    if (gated) plat_gate_frame_enter();
    count_second();
    return late;
}

void frame_tick_reset() { g_last_tick = plat_time_ms(); }

void frame_rate_set(int32_t rate) {
    g_frame_rate = rate;
    g_fps_steps = g_fps_counters[1];
    g_fps_drawn = g_fps_counters[2];
    g_fps_counters[1] = 0;
    g_fps_counters[2] = 0;
    g_fps_counters[0] = static_cast<int32_t>(plat_time_ms());
}
