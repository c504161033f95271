// Input on SDL2: the key array fed by the window pump, the mouse cursor and joysticks.
#include <SDL.h>

#include <atomic>

#include "platform/input.h"
#include "platform/window_sdl.h"

namespace {

// The fixed joystick slots, as the engine reads them every update: a pad plugged in
// takes the first free slot and keeps it until it is unplugged; an empty slot reads as
// not connected. Main thread only.
SDL_Joystick* g_joys[PLAT_JOY_MAX];

int sdl_cursor_pos(PlatWindow* w, int32_t* x, int32_t* y) {
    SDL_Window* sdl = plat_window_sdl_handle(w);
    if (!sdl || !SDL_WasInit(SDL_INIT_VIDEO)) return -1;
    int mx = 0, my = 0;
    if (SDL_GetMouseFocus() == sdl) {
        SDL_GetMouseState(&mx, &my);
    } else {
        int wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&mx, &my);
        SDL_GetWindowPosition(sdl, &wx, &wy);
        mx -= wx;
        my -= wy;
    }
    *x = mx;
    *y = my;
    return 0;
}

void sdl_show_cursor(int32_t show) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

// Every slot exists whether or not a pad is in it, so pads plugged in later are seen.
int32_t sdl_joy_open() {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return 0;
    const int n = SDL_NumJoysticks();
    for (int d = 0; d < n; ++d) plat_input_sdl_joy_added(d);
    return PLAT_JOY_MAX;
}

int32_t axis(SDL_Joystick* j, int n) {
    if (SDL_JoystickNumAxes(j) <= n) return PLAT_JOY_CENTRE;
    return plat_joy_axis(SDL_JoystickGetAxis(j, n));
}

int sdl_joy_read(int32_t j, PlatJoyState* out) {
    if (j < 0 || j >= PLAT_JOY_MAX || !g_joys[j] || !SDL_JoystickGetAttached(g_joys[j])) return -1;
    SDL_JoystickUpdate();
    out->x = axis(g_joys[j], 0);
    out->y = axis(g_joys[j], 1);
    out->buttons = 0;
    const int n = SDL_JoystickNumButtons(g_joys[j]);
    for (int b = 0; b < n && b < 32; ++b)
        if (SDL_JoystickGetButton(g_joys[j], b)) out->buttons |= 1u << b;
    return 0;
}

const PlatInputApi k_sdl_input{plat_keys_read, plat_keys_clear, sdl_cursor_pos,
                               sdl_show_cursor, sdl_joy_open,   sdl_joy_read};
std::atomic<const PlatInputApi*> g_input_api{&k_sdl_input};

}  // namespace

int32_t plat_joy_axis(int16_t v) {
    // SDL axes run -32768..32767 with rest at 0; the engine's run 0..65535 with rest at
    // exactly 32767, the only value that reads as centred. The two lowest values both
    // become 0, so the scale stays symmetric around the rest.
    const int32_t x = v < -32767 ? -32767 : v;
    return x + PLAT_JOY_CENTRE;
}

const PlatInputApi* plat_input() { return g_input_api.load(std::memory_order_acquire); }
void plat_input_use(const PlatInputApi* api) { g_input_api.store(api ? api : &k_sdl_input, std::memory_order_release); }
const PlatInputApi* plat_input_sdl() { return &k_sdl_input; }

void plat_input_sdl_joy_added(int32_t device) {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    if (id < 0) return;
    // Pads present when the slots were opened are announced once more.
    for (SDL_Joystick* j : g_joys)
        if (j && SDL_JoystickInstanceID(j) == id) return;
    for (SDL_Joystick*& j : g_joys)
        if (!j) {
            j = SDL_JoystickOpen(device);
            return;
        }
}

void plat_input_sdl_joy_removed(int32_t instance) {
    for (SDL_Joystick*& j : g_joys)
        if (j && SDL_JoystickInstanceID(j) == instance) {
            SDL_JoystickClose(j);
            j = nullptr;
        }
}

void plat_input_sdl_close() {
    for (SDL_Joystick*& j : g_joys) {
        if (j) SDL_JoystickClose(j);
        j = nullptr;
    }
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}
