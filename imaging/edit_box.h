// The engine-drawn edit box: a panel with an optional caption and prompt, a text field
// and its buttons, drawn with the glyph code over a copy of window 0's composed picture
// and presented as that window's frame. The platform's box loop calls it on every pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"

// The painter for PlatEditBox (ctx unused): 0, or -1 when window 0 has no picture.
int edit_box_paint(void* ctx, PlatEditView* view);

// Shows the modal box drawn by edit_box_paint: a PlatEditAnswer, with the text in *text
// after OK.
int edit_box_ask(PlatEditBox box, std::string* text);

// Draws the edit box the game placed on window 0 (when it is open) over the window's
// client area, with its caret while it has the focus.
void edit_child_present(int32_t number);

// Draws the box into a w x h picture of 4-byte pixels (B, G, R, A) in place and fills
// the view's rectangles in picture coordinates. The painter draws this over its copy.
void edit_box_draw(uint8_t* pixels, int32_t w, int32_t h, PlatEditView* view);
