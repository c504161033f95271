// Window 0's picture geometry: where the game picture sits in the client area, how big
// it is drawn, and the back buffer it is scaled into. This module alone writes it; the
// presentation, the input mapping and the window procedure read it. For now windows are
// kept at their logical size; scaling, maximising and full screen build on these numbers.
#pragma once
#include <cstdint>

struct WindowRec;
struct PlatMsg;

struct ViewGeom {
    int32_t w = 640, h = 480;               // the main window's picture size
    int32_t fullscreen_w = 0, fullscreen_h = 0;  // the screen size in full screen
    uint8_t fullscreen = 0, maximized = 0;  // the two states that scale the picture
    int32_t x = 0, y = 0;                   // letterbox offset (mouse mapping reads it)
    uint8_t fit_kind = 0;                   // 0 unscaled
};
extern ViewGeom g_view;

// The scaled picture of the main window: at least g_view.w x g_view.h pixels with the
// spare row and pixel of every pixel buffer, null until first made.
extern uint8_t* g_backbuffer;

// Window 0 was created: target and view become its logical size.
void wnd_geom_init(const WindowRec* w);
// Start-up, once window 0 exists: the full-screen target is its size, the view its size
// fitted to a known desktop, and the back buffer is made for the view.
void wnd_geom_startup(const WindowRec* w0);
// Maximising (1) or leaving full screen and maximised state (0, at shutdown).
void wnd_geom_set_maximized(uint8_t on);
void wnd_geom_left_fullscreen();
// The presentation's letterbox offset of the main window.
void wnd_geom_set_offset(int32_t x, int32_t y);
// The back buffer grown to the view size (w x 4 x (h + 1) + 4 bytes, computed in 64
// bits and held to the pixel-buffer limit, so no height can wrap it into a small
// buffer); null, the old buffer kept, when that cannot be had.
uint8_t* wnd_geom_backbuffer();
void wnd_geom_backbuffer_release();
// The one resize of the back buffer for the current view, used by every change of the
// view: a view wider than 8192 pixels shows its message and reports 100010, a failed
// allocation reports 104030, both fatal and leaving no buffer; 0, or -1 then.
int wnd_backbuffer_resize();
// Fits a picture of logical size lw x lh into the target tw x th by the scale mode
// (or inside, keeping the aspect, while window 0 is maximised outside full screen):
// sets the view and the fit kind, and resizes the back buffer when the view changed.
// 0, or -1 when that resize failed.
int wnd_fit_scale(int32_t lw, int32_t lh, int32_t tw, int32_t th);
// The geometry messages (move, size).
void wnd_on_move(WindowRec* w, const PlatMsg* msg);
void wnd_on_size(WindowRec* w, const PlatMsg* msg);
