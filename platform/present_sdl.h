// The SDL side of the presentation: the window table tells it which SDL window shows
// which game window.
#pragma once
#include <cstdint>

struct SDL_Window;

// Binds game window `number` (0..3) to its SDL window; null unbinds.
void plat_present_sdl_bind(int32_t number, SDL_Window* window);
// The window system exposed game window `number` (it is mapped): a picture shown in it
// from now on reaches the screen (window pump).
void plat_present_sdl_exposed(int32_t number);
// Whether a picture of game window `number` has reached the screen since the window was
// bound: 1, 0 not yet, -1 never to be known (a video driver without a screen). Any thread.
int plat_present_sdl_on_screen(int32_t number);
