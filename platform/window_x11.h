// Stacking and shapes of SDL windows through X11 (platform/ only); -1 when the window
// does not run on X11 or the server lacks what is asked.
#pragma once
#include <SDL.h>

#include "platform/window.h"

int plat_x11_zorder(SDL_Window* window, PlatZOrder order, SDL_Window* behind);
int plat_x11_shape(SDL_Window* window, const PlatRect* rects, int32_t count);
