// Input on the platform side: the virtual-key array kept from the system's key and
// mouse-button events, the cursor, and joysticks. One narrow table with the SDL
// implementation and a double in the tests. Main thread only.
#pragma once
#include <cstdint>

struct PlatWindow;

constexpr int PLAT_JOY_MAX = 16;
constexpr int32_t PLAT_JOY_CENTRE = 32767;  // an axis at rest reads exactly this

// One joystick read: axes 0..65535 (rest PLAT_JOY_CENTRE), button i in bit i.
struct PlatJoyState {
    int32_t x, y;
    uint32_t buttons;
};

// The system cursor shapes the engine asks for.
enum PlatCursorShape : uint8_t {
    PLAT_CURSOR_ARROW,
    PLAT_CURSOR_IBEAM,
    PLAT_CURSOR_WAIT,
    PLAT_CURSOR_CROSS,
    PLAT_CURSOR_SIZE_NWSE,
    PLAT_CURSOR_SIZE_NESW,
    PLAT_CURSOR_SIZE_WE,
    PLAT_CURSOR_SIZE_NS,
    PLAT_CURSOR_SIZE_ALL,
    PLAT_CURSOR_NO,
    PLAT_CURSOR_HAND,
    PLAT_CURSOR_WAIT_ARROW,  // busy in the background: the arrow with a busy sign
};

// A cursor made from pixels; owned by whoever made it.
struct PlatCursor;

struct PlatInputApi {
    // The 256 virtual keys (bit 7 = down), mouse buttons 1, 2 and 4 among them.
    void (*read_keys)(uint8_t out[256]);
    // Every key up (the window lost the focus).
    void (*clear_keys)();
    // The cursor relative to the window's client area; 0, or -1 when unknown.
    int (*cursor_pos)(PlatWindow* window, int32_t* x, int32_t* y);
    void (*show_cursor)(int32_t show);
    // Opens the joystick system; the number of joystick slots (0 without joystick
    // support). The slots are fixed: pads plugged in or out later come and go in them.
    int32_t (*joy_open)();
    // 0 with the state of joystick j, -1 when it cannot be read now (no pad in the slot).
    int (*joy_read)(int32_t j, PlatJoyState* out);
    // Makes a system shape the cursor over the program's windows.
    void (*set_system_cursor)(PlatCursorShape shape);
    // A colour cursor from w x h pixels in B, G, R, A order, rows top-down at a stride of
    // w x 4 (alpha is the transparency), with its hot spot; null when it cannot be made.
    PlatCursor* (*make_cursor)(const uint8_t* bgra, int32_t w, int32_t h, int32_t hot_x, int32_t hot_y);
    void (*set_cursor)(PlatCursor* cursor);
    void (*free_cursor)(PlatCursor* cursor);
    // Moves the cursor to a client position of the window.
    void (*warp)(PlatWindow* window, int32_t x, int32_t y);
    // The cursor on the screen, whatever window it is over; 0, or -1 when unknown.
    int (*screen_cursor_pos)(int32_t* x, int32_t* y);
};

const PlatInputApi* plat_input();
// nullptr restores the SDL table.
void plat_input_use(const PlatInputApi* api);
const PlatInputApi* plat_input_sdl();

// A system axis value (-32768..32767, rest 0) in the engine's scale.
int32_t plat_joy_axis(int16_t value);

// The key array behind the SDL table, fed by the window pump.
// scancode: the system's key position code; down: 1 pressed, 0 released.
void plat_keys_on_scancode(int32_t scancode, int32_t down);
// button: 1 left, 2 middle, 3 right (the system's numbering); others are ignored.
void plat_keys_on_mouse_button(int32_t button, int32_t down);
void plat_keys_read(uint8_t out[256]);
void plat_keys_clear();
// The virtual key of a scancode (the generic code for left/right pairs), 0 when none.
uint8_t plat_keys_vk_of(int32_t scancode);
