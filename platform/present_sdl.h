// The SDL side of the presentation: the window table tells it which SDL window shows
// which game window.
#pragma once
#include <cstdint>

struct SDL_Window;

// Binds game window `number` (0..3) to its SDL window; null unbinds.
void plat_present_sdl_bind(int32_t number, SDL_Window* window);
