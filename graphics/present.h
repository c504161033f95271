// Presentation: a window's composed root image onto its client area, 1:1 or, for the
// main window in full screen or maximised, scaled and letterboxed with black bars.
//
// Presentation runs on the main thread in the paint; the frame step runs on the main
// thread between messages or, in frame-thread mode, only while the main thread does
// not hold the frame gate. So the two never touch the layer records at once. The
// workers are shared through the pool's post lock, and the scalers' tables are per
// call, so the paint and a resize in the frame step never share those either.
#pragma once
#include <cstdint>

#include "core/window_geom.h"  // the view geometry and back buffer it draws through
#include "graphics/attr.h"

struct WindowRec;

// Shows the changed rectangle of root (its acc_rect) in window w.
void present_frame(WindowRec* w, const ObjAttr* root);
// 1 when the main window's picture is shown unscaled (neither full screen nor maximised).
uint8_t present_is_unscaled();
// The paint: the whole root image of a drawable window, or black for one that is not.
void present_paint(WindowRec* w);
// Releases the back buffer.
void present_release();
