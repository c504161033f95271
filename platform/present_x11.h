// What the X server tells of a game window's visibility, for the presentation: a window
// shown where no part of it reaches the screen (under other windows, off the screen) is
// never exposed, and so never painted, until that changes. The server says so only to a
// client that asks for the window's visibility changes, which SDL does not.
#pragma once
#include <SDL.h>

// Asks for the window's visibility changes on SDL's own connection, beside the events SDL
// asked for, so that they come in order with SDL's (the window's map, its exposures).
// Main thread, before the window is first shown. The X window, or 0 when the window does
// not run on X11.
unsigned long plat_present_x11_watch(SDL_Window* window);
// Whether a system event is a visibility change (the event filter keeps these).
bool plat_present_x11_is_visibility(const SDL_SysWMmsg* msg);
// The window whose visibility the event reports and whether no part of it can reach the
// screen now; false for any other event.
bool plat_present_x11_visibility(const SDL_Event& event, unsigned long* window, bool* out_of_sight);
