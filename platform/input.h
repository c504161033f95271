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
