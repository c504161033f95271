// Drawing of the engine's own user-interface panels (the edit box, the message box,
// menus): filled and framed rectangles and text in the current font slot at one fixed
// size, into a picture of 4-byte pixels (B, G, R, A) that the panel owns or draws over,
// and the showing of a modal panel over window 0's picture.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "imaging/glyph.h"
#include "platform/ui.h"

constexpr int32_t UI_FONT = 14;            // the panels' text height
constexpr int32_t UI_LINE = UI_FONT + 4;   // one line of text

struct UiPicture {
    uint8_t* pixels;
    int32_t w, h;  // stride is w pixels
};

// An opaque rectangle, clipped to the picture.
void ui_fill(const UiPicture& p, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb);
// A frame `thick` pixels wide inside the rectangle.
void ui_frame(const UiPicture& p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t thick, uint32_t rgb);
// A glyph target over a rectangle of the picture, clipped to it, so that text never
// draws outside the part it belongs to; (ox, oy) is the rectangle's corner as drawn.
GlyphTarget ui_target_in(const UiPicture& p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* ox, int32_t* oy);
// The advance of one character (a NUL-free CP932 character) in the current slot's face.
int32_t ui_advance(const std::string& ch);
// Draws one character with its top-left at (x, y) of the target.
void ui_draw_char(const std::string& ch, int32_t x, int32_t y, uint32_t rgb, const GlyphTarget& t);
// CP932 text split into characters as the edit field counts them (CR LF is one).
void ui_each_char(std::string_view text, void (*f)(const std::string& ch, void* ctx), void* ctx);
template <class F>
void ui_for_chars(std::string_view text, F f) {
    ui_each_char(text, [](const std::string& ch, void* c) { (*static_cast<F*>(c))(ch); }, &f);
}
// The width a line of text covers as drawn: the one measure that both lays text out and
// places it, so that text drawn inside the width it was given shows every character.
int32_t ui_text_width(std::string_view text);
// A line of text in the rectangle, vertically centred, from its left edge or centred.
void ui_draw_label(const UiPicture& p, std::string_view text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb,
                   bool centred);

// Shows a modal panel over window 0: `draw` paints it into a copy of the window's
// composed picture (w x h pixels) and fills its rectangles (x, y, w, h) in picture
// coordinates; the copy is presented as the window's frame, the game's picture stays as
// composed, and each of `rects` is turned into client coordinates, where clicks arrive.
// 0, or -1 when window 0 has no picture.
using UiPanelDraw = void (*)(uint8_t* pixels, int32_t w, int32_t h, void* ctx);
int ui_panel_show(UiPanelDraw draw, void* ctx, std::initializer_list<int32_t*> rects);

enum UiAlign : uint8_t { UI_ALIGN_LEFT, UI_ALIGN_CENTRE, UI_ALIGN_RIGHT };
// A menu or button caption's shown text (plat_caption_parse) in the rectangle,
// vertically centred, with its access key underlined.
void ui_draw_caption(const UiPicture& p, const PlatCaption& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb,
                     UiAlign align);
