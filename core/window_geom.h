// Window 0's picture geometry: where the game picture sits in the client area and how
// big it is drawn. For now the picture is always shown at its logical size and windows
// are kept at that size; scaling, maximising and full screen build on these numbers.
#pragma once
#include <cstdint>

#include "graphics/present.h"  // the view numbers the presentation shares

struct WindowRec;
struct PlatMsg;

extern uint8_t g_fit_kind;                      // 0 unscaled
extern int32_t g_desktop_w, g_desktop_h;        // usable desktop (0 when unknown)

// Window 0 was created: target and view become its logical size.
void wnd_geom_init(const WindowRec* w);
// The geometry messages (move, size).
void wnd_on_move(WindowRec* w, const PlatMsg* msg);
void wnd_on_size(WindowRec* w, const PlatMsg* msg);
