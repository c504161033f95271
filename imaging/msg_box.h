// The engine-drawn message box: a panel with its caption (and close box), an icon, the
// text and its buttons, drawn with the glyph code over a copy of window 0's composed
// picture and presented as that window's frame. The platform's box loop calls it on
// every pass where the desktop cannot show a box of its own.
#pragma once
#include <cstdint>

#include "platform/ui.h"

// The painter the program installs (plat_ui_set_box_painter): 0, or -1 when window 0
// has no picture.
int msg_box_paint(PlatBoxView* view);

// Draws the box into a w x h picture of 4-byte pixels (B, G, R, A) in place and fills
// the view's rectangles in picture coordinates.
void msg_box_draw(uint8_t* pixels, int32_t w, int32_t h, PlatBoxView* view);
