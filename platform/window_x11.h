// Stacking and shapes of SDL windows through X11 (platform/ only); -1 when the window
// does not run on X11 or the server lacks what is asked.
#pragma once
#include <SDL.h>

#include <string>

#include "platform/window.h"

int plat_x11_zorder(SDL_Window* window, PlatZOrder order, SDL_Window* behind);
int plat_x11_shape(SDL_Window* window, const PlatRect* rects, int32_t count);

// Full screen asks the window manager to cover the monitor with the window; with no
// manager running on the X server nobody would, and the window would stay as it was
// while SDL draws for the whole screen. These place it directly then.
// 1 when the window runs on X11 with no window manager, else 0.
int plat_x11_unmanaged(SDL_Window* window);
// The window's rectangle on the screen as the X server has it; 0, or -1.
int plat_x11_geometry(SDL_Window* window, SDL_Rect* out);
// Moves and sizes the window on the X server, raised, and waits for the server; 0, or -1.
int plat_x11_place(SDL_Window* window, const SDL_Rect* rect);

// Waits until the X server has carried out every request sent for the window so far;
// nothing when the window does not run on X11.
void plat_x11_sync(SDL_Window* window);

// The name of the X display the window runs on, for a connection of another part of the
// platform (the tray icon) to the same server; empty when the window does not run on X11.
std::string plat_x11_display_name(SDL_Window* window);

// Losing the X server ends the program like any other fatal error: one line on standard
// error and status 1. Xlib's own handler would call exit() from whichever thread met the
// loss while the engine's threads still run, and the static destructors abort the process.
// Installed once video starts; the handler covers every connection of the process.
void plat_x11_watch_display();

// What a window manager is told and shows of the window. Each is -1 when the window does
// not run on X11.
// The frame's sizes around the client area as the window manager states them
// (_NET_FRAME_EXTENTS); -1 also when it states none (no window manager, or not yet).
int plat_x11_frame_extents(SDL_Window* window, int* left, int* right, int* top, int* bottom);
// Moves the window's outer corner (the frame's, under a window manager) to (x, y).
int plat_x11_move_outer(SDL_Window* window, int x, int y);
// The client sizes the window manager lets the player give the window, and the aspect
// (width : height) it keeps while the player resizes it for the client area less a strip
// of base_h rows at its top; 0 leaves a limit out.
int plat_x11_size_hints(SDL_Window* window, int min_w, int min_h, int max_w, int max_h, int aspect_w,
                        int aspect_h, int base_h);
// Whether the window has the window manager's frame, and whether the window manager lets the
// player drag its edges and offers its maximise.
int plat_x11_functions(SDL_Window* window, bool decorated, bool resize, bool maximise);
// 1 when the window manager's state list of the window (_NET_WM_STATE) holds `state`.
int plat_x11_has_state(SDL_Window* window, const char* state);
// The client area's size on the server now (a round trip: newer than any event read).
int plat_x11_client_size(SDL_Window* window, int* width, int* height);
// The window manager's changes of a window's state list (_NET_WM_STATE: full screen,
// maximised) reach the event queue as SDL_SYSWMEVENT, and no other system event does.
// Called once video starts, on the thread that pumps events.
void plat_x11_watch_states();
// The X window whose state list the event says changed; 0 for any other event.
unsigned long plat_x11_state_changed(const SDL_Event& event);
unsigned long plat_x11_window_id(SDL_Window* window);
