// Input state for the scripts: the 1024-entry key array with hold counters and press
// counts, the mouse position of every window in game pixels, joysticks, the cursor
// auto-hide and the deferred start of a window drag.
//
// input_poll runs on the main thread and input_update on the thread that runs the
// frames. The poll writes a snapshot under g_input_lock; the update takes it under the
// same lock, so in frame-thread mode the two never touch the same state. Bytes that the
// window procedure hands over (mouse moved, wheel, drag request) are atomics that the
// update takes with an exchange.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/input.h"

struct WindowRec;

constexpr int INPUT_KEY_COUNT = 1024;
constexpr int INPUT_JOY_BASE = 384;  // joystick j owns keys 384 + 36j + n
constexpr int INPUT_JOY_KEYS = 36;   // n: 0 up, 1 down, 2 left, 3 right, 4-35 buttons 1-32
constexpr int INPUT_SKIP_KEY_COUNT = 117;
constexpr int INPUT_KEY_WHEEL_UP = 5;
constexpr int INPUT_KEY_WHEEL_DOWN = 6;
constexpr int INPUT_KEY_MOVED = 7;

// The thread that runs the frames reads and writes these (scripts read them).
extern uint8_t g_key_state[INPUT_KEY_COUNT];  // bit 7 = down
extern uint8_t g_key_prev[INPUT_KEY_COUNT];   // logical state of the last transition: 0 up, 2 down
extern int64_t g_sysvalue_table[INPUT_KEY_COUNT];   // hold counter: >0 frames down, <0 frames up
extern int64_t g_sysvalue_table2[INPUT_KEY_COUNT];  // press count
using InputKeyCallback = void (*)(int32_t key);
extern InputKeyCallback g_key_callbacks[4];
extern const uint8_t g_skip_keys[INPUT_SKIP_KEY_COUNT];
extern int32_t g_focus_window;  // first active window, or -1

// Switches (scripts set them).
extern uint8_t g_mouse_input_on;   // 1
extern uint8_t g_skip_keys_on;     // 1
extern uint8_t g_joystick_on;      // 0
extern uint8_t g_cursor_autohide;  // 1
extern uint32_t g_cursor_autohide_ms;  // 2500
// Cursor state: shown (or to be shown), and the change for the next apply (1 show, 2 hide).
extern uint8_t g_cursor_shown;
extern uint8_t g_cursor_pending;

// Joysticks: slots found at start-up, whether support exists, this update's reads.
extern int32_t g_joy_count;
extern uint8_t g_joy_found;
extern uint8_t g_joy_connected[PLAT_JOY_MAX];
extern PlatJoyState g_joy_info[PLAT_JOY_MAX];  // the last successful read (zero at start)

// Handed over by the window procedure (main thread) to input_update.
extern std::atomic<uint8_t> g_mouse_moved;    // 0x80 after a mouse move
extern std::atomic<int16_t> g_wheel_delta;    // the last wheel delta
extern uint8_t g_touch_countdown;             // 2 after a touch (main thread only)
extern std::atomic<int32_t> g_drag_request;   // window number + 1, 0 none
extern std::atomic<int64_t> g_drag_lparam;    // the click that asked for it

void input_register_key_callbacks();
// Main thread: focused window, keyboard state, mouse positions, joysticks.
void input_poll();
// Once per frame: pseudo-keys, transitions, joysticks, cursor auto-hide, activity,
// pause of scripts, drag start. 0.
int input_update();
// 1 when joystick support exists (start-up sets g_joy_found from it), 0 otherwise.
int input_joy_init();
// Applies the joysticks of the last poll to their keys.
void input_joy_poll();

// The cursor on the screen, -1, -1 when unknown: asked at once on the main thread; on
// another thread as the main thread's last poll saw it, so that the frame thread never
// waits for the main thread to ask.
void input_screen_cursor(int32_t* x, int32_t* y);

// A client position of window w in game pixels (window 0's picture offset and scale).
void input_client_to_game(const WindowRec* w, int32_t cx, int32_t cy, int32_t* gx, int32_t* gy);

void input_cursor_show_request();
// Hides the cursor when it shows.
void input_cursor_hide_request();
void input_cursor_autohide_set(uint8_t on);
void input_cursor_autohide_ms_set(uint32_t ms);
void input_skip_keys_set(uint8_t on);
void input_joystick_set(uint8_t on);
// The mouse-input switch (its low byte is kept); turning it off hides the cursor and
// turning it on from off shows it.
void input_mouse_input_set(int64_t v);
// Applies a pending cursor change (on the main thread now, else at the next poll).
void input_cursor_apply();

// Every input state back to its start value (tests, restart).
void input_reset();
