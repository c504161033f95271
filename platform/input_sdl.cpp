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

// One system cursor per shape, made on first use and kept: the one shown must stay alive.
SDL_Cursor* g_system_cursors[PLAT_CURSOR_WAIT_ARROW + 1];

void sdl_set_system_cursor(PlatCursorShape shape) {
    static constexpr SDL_SystemCursor k_sdl_shape[] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,   SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_HAND,   SDL_SYSTEM_CURSOR_WAITARROW,
    };
    if (!SDL_WasInit(SDL_INIT_VIDEO) || shape > PLAT_CURSOR_WAIT_ARROW) return;
    SDL_Cursor*& c = g_system_cursors[shape];
    if (!c) c = SDL_CreateSystemCursor(k_sdl_shape[shape]);
    if (c) SDL_SetCursor(c);
}

PlatCursor* sdl_make_cursor(const uint8_t* bgra, int32_t w, int32_t h, int32_t hot_x, int32_t hot_y) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !bgra || w <= 0 || h <= 0) return nullptr;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(bgra), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!s) return nullptr;
    // The desktop refuses a hot spot outside the image; the nearest edge pixel serves.
    hot_x = hot_x < 0 ? 0 : hot_x >= w ? w - 1 : hot_x;
    hot_y = hot_y < 0 ? 0 : hot_y >= h ? h - 1 : hot_y;
    SDL_Cursor* c = SDL_CreateColorCursor(s, hot_x, hot_y);
    SDL_FreeSurface(s);
    return reinterpret_cast<PlatCursor*>(c);
}

void sdl_set_cursor(PlatCursor* c) {
    if (c && SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetCursor(reinterpret_cast<SDL_Cursor*>(c));
}

void sdl_free_cursor(PlatCursor* c) {
    if (!c || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Cursor* cur = reinterpret_cast<SDL_Cursor*>(c);
    // The shown cursor must not be freed from under the window: the arrow takes its place.
    if (SDL_GetCursor() == cur) sdl_set_system_cursor(PLAT_CURSOR_ARROW);
    SDL_FreeCursor(cur);
}

void sdl_warp(PlatWindow* w, int32_t x, int32_t y) {
    SDL_Window* sdl = plat_window_sdl_handle(w);
    if (sdl && SDL_WasInit(SDL_INIT_VIDEO)) SDL_WarpMouseInWindow(sdl, x, y);
}

int sdl_screen_cursor_pos(int32_t* x, int32_t* y) {
    // The dummy driver has no pointer: it would read as the screen's corner.
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver || SDL_strcasecmp(driver, "dummy") == 0) return -1;
    int mx = 0, my = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    *x = mx;
    *y = my;
    return 0;
}

const PlatInputApi k_sdl_input{plat_keys_read,        plat_keys_clear, sdl_cursor_pos,  sdl_show_cursor,
                               sdl_joy_open,          sdl_joy_read,    sdl_set_system_cursor,
                               sdl_make_cursor,       sdl_set_cursor,  sdl_free_cursor, sdl_warp,
                               sdl_screen_cursor_pos};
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
