// The virtual-key array: SDL scancodes become the engine's virtual keys through one
// table. Keys that come in left/right pairs set their own code and the generic one,
// and a generic code stays down while either side is down.
#include <SDL.h>

#include <cstring>

#include "platform/input.h"

namespace {

struct KeyMap {
    uint16_t scancode;
    uint8_t vk;       // the key's own code
    uint8_t generic;  // the shared code of a left/right pair, or 0
};

// Letters, digits and F1-F12 are runs and are filled in by key_table_vk().
constexpr KeyMap k_key_map[] = {
    {SDL_SCANCODE_RETURN, 0x0D, 0},       {SDL_SCANCODE_ESCAPE, 0x1B, 0},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0},    {SDL_SCANCODE_TAB, 0x09, 0},
    {SDL_SCANCODE_SPACE, 0x20, 0},        {SDL_SCANCODE_MINUS, 0xBD, 0},
    {SDL_SCANCODE_EQUALS, 0xBB, 0},       {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0}, {SDL_SCANCODE_BACKSLASH, 0xDC, 0},
    {SDL_SCANCODE_NONUSHASH, 0xDC, 0},    {SDL_SCANCODE_SEMICOLON, 0xBA, 0},
    {SDL_SCANCODE_APOSTROPHE, 0xDE, 0},   {SDL_SCANCODE_GRAVE, 0xC0, 0},
    {SDL_SCANCODE_COMMA, 0xBC, 0},        {SDL_SCANCODE_PERIOD, 0xBE, 0},
    {SDL_SCANCODE_SLASH, 0xBF, 0},        {SDL_SCANCODE_CAPSLOCK, 0x14, 0},
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0},  {SDL_SCANCODE_SCROLLLOCK, 0x91, 0},
    {SDL_SCANCODE_PAUSE, 0x13, 0},        {SDL_SCANCODE_INSERT, 0x2D, 0},
    {SDL_SCANCODE_HOME, 0x24, 0},         {SDL_SCANCODE_PAGEUP, 0x21, 0},
    {SDL_SCANCODE_DELETE, 0x2E, 0},       {SDL_SCANCODE_END, 0x23, 0},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0},     {SDL_SCANCODE_RIGHT, 0x27, 0},
    {SDL_SCANCODE_LEFT, 0x25, 0},         {SDL_SCANCODE_DOWN, 0x28, 0},
    {SDL_SCANCODE_UP, 0x26, 0},           {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0},    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0},     {SDL_SCANCODE_KP_PLUS, 0x6B, 0},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0},     {SDL_SCANCODE_KP_0, 0x60, 0},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0},    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0},  {SDL_SCANCODE_HELP, 0x2F, 0},
    {SDL_SCANCODE_INTERNATIONAL1, 0xE2, 0},  // the "ro" key of Japanese keyboards
    {SDL_SCANCODE_INTERNATIONAL3, 0xDC, 0},  // yen
    {SDL_SCANCODE_INTERNATIONAL4, 0x1C, 0},  // convert
    {SDL_SCANCODE_INTERNATIONAL5, 0x1D, 0},  // no-convert
    {SDL_SCANCODE_LCTRL, 0xA2, 0x11},     {SDL_SCANCODE_RCTRL, 0xA3, 0x11},
    {SDL_SCANCODE_LSHIFT, 0xA0, 0x10},    {SDL_SCANCODE_RSHIFT, 0xA1, 0x10},
    {SDL_SCANCODE_LALT, 0xA4, 0x12},      {SDL_SCANCODE_RALT, 0xA5, 0x12},
    {SDL_SCANCODE_LGUI, 0x5B, 0},         {SDL_SCANCODE_RGUI, 0x5C, 0},
};

KeyMap map_of(int32_t sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return {uint16_t(sc), uint8_t('A' + sc - SDL_SCANCODE_A), 0};
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return {uint16_t(sc), uint8_t('1' + sc - SDL_SCANCODE_1), 0};
    if (sc == SDL_SCANCODE_0) return {uint16_t(sc), '0', 0};
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return {uint16_t(sc), uint8_t(0x70 + sc - SDL_SCANCODE_F1), 0};
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return {uint16_t(sc), uint8_t(0x7C + sc - SDL_SCANCODE_F13), 0};
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return {uint16_t(sc), uint8_t(0x61 + sc - SDL_SCANCODE_KP_1), 0};
    for (const KeyMap& m : k_key_map)
        if (m.scancode == sc) return m;
    return {uint16_t(sc), 0, 0};
}

// Main thread only. How many held scancodes keep each virtual key down, so that the
// two Enter keys or both Shift keys release their shared code only when both are up.
uint8_t g_scancode_down[SDL_NUM_SCANCODES];
uint8_t g_vk_holders[256];
uint8_t g_mouse_down[256];

void hold(uint8_t vk, int delta) {
    if (!vk) return;
    int n = g_vk_holders[vk] + delta;
    g_vk_holders[vk] = static_cast<uint8_t>(n < 0 ? 0 : n);
}

}  // namespace

uint8_t plat_keys_vk_of(int32_t scancode) {
    KeyMap m = map_of(scancode);
    return m.generic ? m.generic : m.vk;
}

void plat_keys_on_scancode(int32_t scancode, int32_t down) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return;
    const uint8_t now = down ? 1 : 0;
    if (g_scancode_down[scancode] == now) return;  // key repeat, or an up never seen down
    g_scancode_down[scancode] = now;
    KeyMap m = map_of(scancode);
    hold(m.vk, now ? 1 : -1);
    hold(m.generic, now ? 1 : -1);
}

void plat_keys_on_mouse_button(int32_t button, int32_t down) {
    // Left, right and middle only: the side buttons' codes are the wheel's pseudo-keys.
    uint8_t vk = button == SDL_BUTTON_LEFT ? 1 : button == SDL_BUTTON_RIGHT ? 2 : button == SDL_BUTTON_MIDDLE ? 4 : 0;
    if (vk) g_mouse_down[vk] = down ? 1 : 0;
}

void plat_keys_read(uint8_t out[256]) {
    for (int v = 0; v < 256; ++v) out[v] = (g_vk_holders[v] || g_mouse_down[v]) ? 0x80 : 0;
}

void plat_keys_clear() {
    std::memset(g_scancode_down, 0, sizeof g_scancode_down);
    std::memset(g_vk_holders, 0, sizeof g_vk_holders);
    std::memset(g_mouse_down, 0, sizeof g_mouse_down);
}
