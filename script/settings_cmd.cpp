// Frame rate, input switches, display and timer settings: three commands that set
// switches other modules read every frame.
#include "script/settings.h"

#include "core/frame.h"
#include "core/input.h"
#include "core/locks.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/clock.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/sched.h"
#include "script/sysvar.h"

namespace {
uint8_t low_byte(int64_t v) { return static_cast<uint8_t>(v & 0xFF); }
}  // namespace

void timer_switch(int k, int8_t request) {
    if (k < 0 || k > 3) return;
    EngineLock lock(0);
    // Inside a pause of the timers (window or service) every timer already stands still
    // from the pause's start: a stop or start then counts from there, so the pause's
    // span, added to running timers when it ends, is never counted twice.
    const uint32_t now = g_timer_pause_sources != 0 ? static_cast<uint32_t>(g_pause_start) : plat_time_ms();
    if (g_timer_running[k] == 1 && request == 0) {
        g_timer_running[k] = 0;
        g_timer_stopped_at[k] = now;
    } else if (g_timer_running[k] == 0 && request == 1) {
        g_timer_running[k] = 1;
        const uint32_t stopped = now - g_timer_stopped_at[k];
        g_timer_paused_total[k] = static_cast<int32_t>(static_cast<uint32_t>(g_timer_paused_total[k]) + stopped);
        g_timer_stopped_at[k] = 0;
    }
}

void timers_set_bases() {
    EngineLock lock(0);
    const uint32_t now = plat_time_ms();
    for (int k = 0; k < 4; ++k) g_timer_paused_total[k] = static_cast<int32_t>(now);
}

int32_t cmd_frame_rate() {
    if (arg_fetch(SLOT_FRAME_RATE) != 0) return -1;
    if (arg_has(0)) frame_rate_set(static_cast<int32_t>(arg_int(0)));
    if (arg_has(1)) frame_skip_set(static_cast<int32_t>(arg_int(1)));
    return 0;
}

int32_t cmd_input_switches() {
    if (arg_fetch(SLOT_INPUT_SWITCHES) != 0) return -1;
    if (arg_has(0)) input_skip_keys_set(low_byte(arg_int(0)));
    if (arg_has(1)) input_joystick_set(low_byte(arg_int(1)));
    if (arg_has(2)) input_mouse_input_set(arg_int(2));
    return 0;
}

int32_t cmd_display_settings() {
    if (arg_fetch(SLOT_DISPLAY) != 0) return -1;
    if (arg_has(0)) {
        wnd_screensaver_set(low_byte(arg_int(0)));
    }
    // Only a game in front may change whether it keeps running behind other windows.
    if (arg_has(1) && g_windows[0] && g_windows[0]->active == 1) g_run_in_background.store(low_byte(arg_int(1)));
    const int32_t w = static_cast<int32_t>(arg_int(2));
    const int32_t h = static_cast<int32_t>(arg_int(3));
    if (w > 0 && h > 0) wnd_geom_set_logical_size(w, h);
    for (int k = 0; k < 4; ++k) {
        const uint8_t id = static_cast<uint8_t>(4 + k);
        if (arg_has(id)) timer_switch(k, static_cast<int8_t>(low_byte(arg_int(id))));
    }
    return 0;
}
