// The frame side of input: key transitions with their counters, the mouse pseudo-keys,
// joystick keys, cursor auto-hide, the scripts' pause and the drag start.
#include "core/input.h"

#include <cstring>

#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/input_internal.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/clock.h"
#include "platform/window_msg.h"

uint8_t g_key_state[INPUT_KEY_COUNT];
uint8_t g_key_prev[INPUT_KEY_COUNT];
int64_t g_sysvalue_table[INPUT_KEY_COUNT];
int64_t g_sysvalue_table2[INPUT_KEY_COUNT];
int32_t g_focus_window = -1;

uint8_t g_mouse_input_on = 1;
uint8_t g_skip_keys_on = 1;
uint8_t g_joystick_on = 0;
uint8_t g_cursor_autohide = 1;
uint32_t g_cursor_autohide_ms = 2500;
uint8_t g_cursor_shown = 1;
uint8_t g_cursor_pending;

int32_t g_joy_count;
uint8_t g_joy_found;
uint8_t g_joy_connected[PLAT_JOY_MAX];
PlatJoyState g_joy_info[PLAT_JOY_MAX];

std::atomic<uint8_t> g_mouse_moved{0};
std::atomic<int16_t> g_wheel_delta{0};
uint8_t g_touch_countdown;
std::atomic<int32_t> g_drag_request{0};
std::atomic<int64_t> g_drag_lparam{0};

// 8, 9, 13, 16-19, 27, 32-40, 44-57, 65-90, 96-135, 144, 145, 160-165, 186-192, 219-222, 226.
const uint8_t g_skip_keys[INPUT_SKIP_KEY_COUNT] = {
    8,   9,   13,  16,  17,  18,  19,  27,  32,  33,  34,  35,  36,  37,  38,  39,  40,  44,  45,  46,
    47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  65,  66,  67,  68,  69,  70,  71,  72,  73,
    74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  96,  97,  98,
    99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118,
    119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 144, 145, 160,
    161, 162, 163, 164, 165, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226};

namespace {

// Counts further below zero. After a reset the counter starts at 0, so an untouched key also reads
// -1 after its first transition, just like a released one.
void input_key_still_up(int32_t k) { g_sysvalue_table[k] -= 1; }
// Sets the counter to 1 instead of adding, since it was negative or zero while the key was up. The
// press count only grows here; input_reset clears it.
void input_key_went_down(int32_t k) {
    g_sysvalue_table[k] = 1;
    g_key_prev[k] = 2;
    g_sysvalue_table2[k] += 1;
}
void input_key_went_up(int32_t k) {
    g_sysvalue_table[k] = -1;
    g_key_prev[k] = 0;
}
void input_key_still_down(int32_t k) { g_sysvalue_table[k] += 1; }

constexpr InputKeyCallback k_callbacks[4] = {input_key_still_up, input_key_went_down, input_key_went_up,
                                             input_key_still_down};

// The joystick reads of the last snapshot, applied by input_joy_poll.
PlatJoyState g_joy_read[PLAT_JOY_MAX];
uint8_t g_joy_read_ok[PLAT_JOY_MAX];

// Reads the counter, not g_key_state, so before this update's transition(k) it still answers for
// the previous one.
bool held(int32_t k) { return g_sysvalue_table[k] > 0; }

void transition(int32_t k) {
    // g_key_prev holds 0 or 2 and the pressed bit adds 0 or 1: an index 0..3. A stray
    // value (a script stored one) is read as its nearest meaning.
    const int prev = g_key_prev[k] >= 2 ? 2 : 0;
    // With prev 2 and a state byte of 0, the index is 2 and the key went up; with prev 0 and 0x80
    // it is 1 and the key went down.
    g_key_callbacks[prev + (g_key_state[k] >> 7)](k);
}

void mouse_keys(uint8_t moved, int16_t wheel) {
    if (g_focus_window >= 0) {
        WindowRec* fw = g_windows[g_focus_window];
        if (fw && fw->mouse_far_outside) {
            // A press made inside and held while leaving stays down; presses outside do not count.
            for (int32_t k : {1, 2, 4, 5, 6, 7})
                if (!held(k)) g_key_state[k] = 0;
        } else {
            // The poll leaves keys 5 to 7 at zero, so a wheel step is down for one update unless
            // another follows: the counter goes to 1, then to -1.
            if (wheel > 0) g_key_state[INPUT_KEY_WHEEL_UP] = 0x80;
            if (wheel < 0) g_key_state[INPUT_KEY_WHEEL_DOWN] = 0x80;
            g_key_state[INPUT_KEY_MOVED] = moved;
        }
    }
    // Runs without focus too: input_update has then cleared the states, so a button that was held
    // gets its release here.
    for (int32_t k = 1; k <= 7; ++k) transition(k);
}

// Key 0 stands for "some key of the list is down". Pressing 66 while 65 is held keeps it down and
// adds no press to its count.
void skip_keys() {
    uint8_t any = 0;
    for (uint8_t k : g_skip_keys) {
        transition(k);
        any |= g_key_state[k];
    }
    // Drops the low bits, which the system's key bytes may carry, and must come after the loop has
    // gathered all the keys.
    g_key_state[0] = any & 0x80;
    transition(0);
}

// Must run after the transitions, because the show test reads their hold counters. It may ask to
// hide and then to show in one call; the later request wins.
void cursor_autohide() {
    WindowRec* w0 = g_windows[0];
    if (!g_cursor_autohide || !w0) return;
    // The first pass after a disarm only starts the idle clock. With the default of 2500, a
    // difference of 2500 still shows the cursor and 2501 hides it.
    if (!w0->autohide_armed) {
        w0->autohide_armed = 1;
        w0->autohide_since = plat_time_ms();
        return;
    }
    // The idle time as a signed tick difference: it survives the clock's wrap.
    if (plat_ticks_diff(g_frame_time, w0->autohide_since) > static_cast<int64_t>(g_cursor_autohide_ms) &&
        g_cursor_shown) {
        g_cursor_pending = 2;
        g_cursor_shown = 0;
    }
    // A cursor over the full-screen menu bar is the bar's: it stays while the bar shows.
    const bool bar = g_view.fullscreen && g_menubar_visible;
    const bool show = w0->mouse_far_outside || bar || (held(7) && w0->show_on_move) ||
                      ((held(1) || held(2) || held(4)) && w0->show_on_click) ||
                      ((held(5) || held(6)) && w0->show_on_wheel);
    if (show) {
        // Disarmed here as well, because input_cursor_show_request returns early while the cursor
        // shows; without this the idle time would run on during movement.
        w0->autohide_armed = 0;
        input_cursor_show_request();
    }
}

void drag_start() {
    // The exchange takes a request once. The value is the window number plus 1, so 1 drags window
    // 0, and 0 or a number past the last window is dropped.
    const int32_t request = g_drag_request.exchange(0);
    if (request < 1 || request > WINDOW_COUNT) return;
    // The system then drags the window by its caption.
    plat_post_message(request - 1, WM_NCLBUTTONDOWN, HTCAPTION, g_drag_lparam.load());
}

}  // namespace

InputKeyCallback g_key_callbacks[4] = {input_key_still_up, input_key_went_down, input_key_went_up,
                                       input_key_still_down};

void input_register_key_callbacks() { std::memcpy(g_key_callbacks, k_callbacks, sizeof g_key_callbacks); }

int input_update() {
    InputSnapshotCopy s;
    input_take_snapshot(&s);
    // Taken by exchange, so a move or wheel step that arrives during this update is kept for the
    // next one.
    const uint8_t moved = g_mouse_moved.exchange(0);
    const int16_t wheel = g_wheel_delta.exchange(0);

    g_focus_window = s.focus;
    if (s.focus < 0) {
        // Clears all 1024 entries, joystick keys included, but input_joy_poll fills those again
        // below, so joysticks keep working without focus.
        std::memset(g_key_state, 0, sizeof g_key_state);
    } else {
        // Overwrites only the first 256 entries; the joystick keys from 384 up are left to
        // input_joy_poll.
        std::memcpy(g_key_state, s.keys, sizeof s.keys);
        // Taking the snapshot cleared the posted flag, so one touch holds key 1 down for a single
        // update.
        if (s.touch_press) g_key_state[1] = 0x80;
        for (int i = 0; i < WINDOW_COUNT; ++i)
            if (WindowRec* w = g_windows[i]) {
                w->mouse_x = s.mouse[i].x;
                w->mouse_y = s.mouse[i].y;
                w->mouse_far_outside = s.mouse[i].far_outside;
            }
    }
    std::memcpy(g_joy_read, s.joy, sizeof g_joy_read);
    std::memcpy(g_joy_read_ok, s.joy_ok, sizeof g_joy_read_ok);

    // A group that is switched off gets no transitions here, so its hold counters stand still
    // instead of counting as released. The cursor steps come last because they use the counters,
    // and the apply follows the auto-hide so that its request takes effect in this update.
    if (g_mouse_input_on) mouse_keys(moved, wheel);
    if (g_skip_keys_on) skip_keys();
    if (g_joystick_on) input_joy_poll();
    cursor_autohide();
    input_cursor_apply();
    g_wnd_hooks.scripts_update_pause();
    drag_start();
    return 0;
}

void input_joy_poll() {
    if (!g_joy_found) return;
    std::memset(g_joy_connected, 0, sizeof g_joy_connected);
    const int32_t count = g_joy_count < PLAT_JOY_MAX ? g_joy_count : PLAT_JOY_MAX;
    // A count of zero or less, as input_joy_init leaves when nothing was opened, runs no pass.
    for (int32_t j = 0; j < count; ++j) {
        if (g_joy_read_ok[j]) {
            g_joy_connected[j] = 1;
            g_joy_info[j] = g_joy_read[j];
        }
        // Unread joysticks keep their last values: scripts look at the connected flag.
        const PlatJoyState& st = g_joy_info[j];
        // Joystick 1 starts at 384 + 36 = 420, so its first button is key 424.
        uint8_t* keys = g_key_state + INPUT_JOY_BASE + INPUT_JOY_KEYS * j;
        // An axis exactly at the centre presses neither direction, and opposite directions can't
        // be down together.
        keys[0] = st.y < PLAT_JOY_CENTRE ? 0x80 : 0;
        keys[1] = st.y > PLAT_JOY_CENTRE ? 0x80 : 0;
        keys[2] = st.x < PLAT_JOY_CENTRE ? 0x80 : 0;
        keys[3] = st.x > PLAT_JOY_CENTRE ? 0x80 : 0;
        for (int b = 0; b < 32; ++b) keys[4 + b] = (st.buttons & (1u << b)) ? 0x80 : 0;
        for (int n = 0; n < INPUT_JOY_KEYS; ++n) transition(INPUT_JOY_BASE + INPUT_JOY_KEYS * j + n);
    }
}

void input_cursor_show_request() {
    if (g_cursor_shown) return;
    // Starts the idle time afresh; otherwise the old start time could hide the cursor again at the
    // next update.
    if (g_windows[0]) g_windows[0]->autohide_armed = 0;
    g_cursor_pending = 1;
    g_cursor_shown = 1;
}

void input_cursor_hide_request() {
    if (g_cursor_shown != 1) return;
    g_cursor_pending = 2;
    g_cursor_shown = 0;
}

void input_cursor_autohide_set(uint8_t on) { g_cursor_autohide = on; }
void input_cursor_autohide_ms_set(uint32_t ms) { g_cursor_autohide_ms = ms; }
void input_skip_keys_set(uint8_t on) { g_skip_keys_on = on; }
void input_joystick_set(uint8_t on) { g_joystick_on = on; }

// Only exact changes between 0 and 1 touch the cursor: a 2 given while the switch is 0 turns the
// input on but leaves the cursor as it is.
void input_mouse_input_set(int64_t v) {
    // The cursor is shown or hidden, never counted: a repeated request is harmless.
    if (g_mouse_input_on == 1 && v == 0) {
        g_cursor_pending = 2;
        g_cursor_shown = 0;
    } else if (g_mouse_input_on == 0 && v == 1) {
        g_cursor_pending = 1;
        g_cursor_shown = 1;
    }
    g_mouse_input_on = static_cast<uint8_t>(v);
}

void input_reset() {
    std::memset(g_key_state, 0, sizeof g_key_state);
    std::memset(g_key_prev, 0, sizeof g_key_prev);
    std::memset(g_sysvalue_table, 0, sizeof g_sysvalue_table);
    std::memset(g_sysvalue_table2, 0, sizeof g_sysvalue_table2);
    input_register_key_callbacks();
    g_focus_window = -1;
    g_mouse_input_on = g_skip_keys_on = g_cursor_autohide = 1;
    g_joystick_on = 0;
    g_cursor_autohide_ms = 2500;
    g_cursor_shown = 1;
    g_cursor_pending = 0;
    g_joy_count = 0;
    g_joy_found = 0;
    std::memset(g_joy_connected, 0, sizeof g_joy_connected);
    std::memset(g_joy_info, 0, sizeof g_joy_info);
    std::memset(g_joy_read, 0, sizeof g_joy_read);
    std::memset(g_joy_read_ok, 0, sizeof g_joy_read_ok);
    g_mouse_moved.store(0);
    g_wheel_delta.store(0);
    g_touch_countdown = 0;
    g_drag_request.store(0);
    g_drag_lparam.store(0);
    // Clears the posted poll as well, so an update that comes before the next poll sees no focus
    // instead of the old keys.
    input_snapshot_reset();
}

