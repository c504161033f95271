// What the SDL parts of the platform layer share about windows (platform/ only).
#pragma once
#include <SDL.h>

struct PlatWindow;

// The SDL window behind a handle of the SDL table; null for a null handle.
SDL_Window* plat_window_sdl_handle(PlatWindow* window);
// The game window number of an SDL window id, -2 for none of ours.
int32_t plat_window_sdl_number(uint32_t sdl_id);
// The SDL window of game window `number`, or null.
SDL_Window* plat_window_sdl_of(int32_t number);
// Hands one SDL event to the engine as the window pump does (a modal loop that reads
// events itself passes on what it does not use).
void plat_window_sdl_translate(const SDL_Event& e);
// Closes the joysticks opened by the input table (video shutdown).
void plat_input_sdl_close();
// A joystick was plugged in (SDL's device index) or unplugged (its instance id): the
// input table's fixed slots follow (window pump).
void plat_input_sdl_joy_added(int32_t device);
void plat_input_sdl_joy_removed(int32_t instance);
