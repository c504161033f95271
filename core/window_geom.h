// Window 0's picture geometry: where the game picture sits in the client area and how
// big it is drawn. For now the picture is always shown at its logical size and windows
// are kept at that size; scaling, maximising and full screen build on these numbers.
#pragma once
#include <cstdint>

struct WindowRec;
struct PlatMsg;

extern int32_t g_fullscreen_w, g_fullscreen_h;  // the client size the picture is fitted into
extern int32_t g_view_w, g_view_h;              // the size of the drawn picture
extern int32_t g_view_x, g_view_y;              // its offset in the client area
extern uint8_t g_fit_kind;                      // 0 unscaled
extern int32_t g_desktop_w, g_desktop_h;        // usable desktop (0 when unknown)

// Window 0 was created: target and view become its logical size.
void wnd_geom_init(const WindowRec* w);
// The geometry messages (move, size).
void wnd_on_move(WindowRec* w, const PlatMsg* msg);
void wnd_on_size(WindowRec* w, const PlatMsg* msg);
