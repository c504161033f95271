/*
 * Paints rectangles and single-line CP932 text into a picture in memory, and presents a painted
 * panel as window 0's frame. Text takes one route: the string is split into characters, each is
 * drawn through a target already cut to its rectangle, and the pen moves on by that character's
 * advance. Measuring walks the same characters with the same advances, so placement and drawing
 * agree. The advance cache and the panel's picture copy are kept between calls without a lock, so
 * calls must not overlap across threads.
 */
#include "imaging/ui_draw.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/present.h"
#include "imaging/font.h"
#include "platform/edit_field.h"

namespace {

// Advances of the characters drawn so far with the current slot's face.
std::unordered_map<std::string, int32_t> g_advances;
// The face the cached advances were measured with; ui_advance empties the cache once the slot's
// face differs from it.
int32_t g_advances_face = -2;

}  // namespace

// The far edges are summed in 64 bits, so a large x + w cannot wrap before it is cut to the
// picture. With x = -3 and w = 10, columns 0 to 6 are filled; a zero or negative size fills
// nothing.
void ui_fill(const UiPicture& p, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min<int64_t>(int64_t(x) + w, p.w), y1 = std::min<int64_t>(int64_t(y) + h, p.h);
    for (int32_t yy = y0; yy < y1; ++yy) {
        uint8_t* px = p.pixels + (size_t(yy) * size_t(p.w) + size_t(x0)) * 4;
        for (int32_t xx = x0; xx < x1; ++xx, px += 4) {
            // The lowest byte of rgb is stored first, as blue: 0x112233 becomes the bytes 33 22 11
            // FF.
            px[0] = uint8_t(rgb), px[1] = uint8_t(rgb >> 8), px[2] = uint8_t(rgb >> 16), px[3] = 0xFF;
        }
    }
}

// The four strips overlap at the corners, which does no harm because ui_fill writes opaque pixels.
void ui_frame(const UiPicture& p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t thick, uint32_t rgb) {
    ui_fill(p, x, y, w, thick, rgb);
    ui_fill(p, x, y + h - thick, w, thick, rgb);
    ui_fill(p, x, y, thick, h, rgb);
    ui_fill(p, x + w - thick, y, thick, h, rgb);
}

// The corner offset is zero or negative: a rectangle at x = -5 gets a target starting at column 0
// and *ox = -5, so text laid out from *ox keeps its place and loses only the part cut off. An
// empty overlap returns null pixels, which ui_draw_char tests for.
GlyphTarget ui_target_in(const UiPicture& p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* ox, int32_t* oy) {
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min<int64_t>(int64_t(x) + w, p.w), y1 = std::min<int64_t>(int64_t(y) + h, p.h);
    *ox = x - x0, *oy = y - y0;
    GlyphTarget t{};
    if (x1 <= x0 || y1 <= y0) return t;
    t.pixels = p.pixels + (size_t(y0) * size_t(p.w) + size_t(x0)) * 4;
    t.width = x1 - x0;
    t.height = y1 - y0;
    t.stride = p.w;
    return t;
}

// Renders a character only on its first use with a face, to learn its width, and answers from the
// cache after that. A width of 0 or less counts as half a cell, 7 pixels, so the pen still moves.
int32_t ui_advance(const std::string& ch) {
    if (g_advances_face != font_slot_face()) {
        g_advances.clear();
        g_advances_face = font_slot_face();
    }
    auto it = g_advances.find(ch);
    if (it != g_advances.end()) return it->second;
    int32_t w = 0, h = 0;
    glyph_render(ch.c_str(), UI_FONT, UI_FONT, 0, 1, &w, &h);
    const int32_t a = w > 0 ? w : UI_FONT / 2;
    g_advances.emplace(ch, a);
    return a;
}

void ui_draw_char(const std::string& ch, int32_t x, int32_t y, uint32_t rgb, const GlyphTarget& t) {
    if (!t.pixels) return;
    glyph_draw_outlined(ch.c_str(), rgb, rgb, TEXT_GRAD_SOLID, 0, UI_FONT, UI_FONT, 0, 1, 0, x, y, 1, t);
}

// Each character is passed as a temporary string, so a callback that needs it later must copy it.
// Joining CR LF here keeps the pair a single step for both measuring and drawing.
void ui_each_char(std::string_view text, void (*f)(const std::string& ch, void* ctx), void* ctx) {
    for (size_t i = 0; i < text.size();) {
        size_t n = plat_cp932_char_len(text.substr(i));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') n = 2;
        f(std::string(text.substr(i, n)), ctx);
        i += n;
    }
}

int32_t ui_text_width(std::string_view text) {
    // A character is drawn as its whole cell, UI_FONT wide, from its pen position, or
    // not at all where the cell does not fit: a narrow last character reaches past the
    // sum of the advances.
    int32_t pen = 0, reach = 0;
    ui_for_chars(text, [&](const std::string& ch) {
        // Two characters with advances of 7 leave the pen at 14, but the second cell starts at 7
        // and reaches 21, so the width is 21.
        reach = std::max(reach, pen + UI_FONT);
        pen += ui_advance(ch);
    });
    return std::max(pen, reach);
}

void ui_draw_label(const UiPicture& p, std::string_view text, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb,
                   bool centred) {
    const int32_t width = ui_text_width(text);
    int32_t ox = 0, oy = 0;
    const GlyphTarget t = ui_target_in(p, x, y, w, h, &ox, &oy);
    // Text wider than the rectangle starts at its left edge instead of at a negative offset, so
    // the cut falls on the end of the line.
    int32_t at = ox + (centred ? std::max(0, (w - width) / 2) : 0);
    const int32_t top = oy + (h - UI_FONT) / 2;
    ui_for_chars(text, [&](const std::string& ch) {
        ui_draw_char(ch, at, top, rgb, t);
        at += ui_advance(ch);
    });
}

void ui_draw_caption(const UiPicture& p, const PlatCaption& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb,
                     UiAlign align) {
    const int32_t width = ui_text_width(c.text);
    int32_t ox = 0, oy = 0;
    const GlyphTarget t = ui_target_in(p, x, y, w, h, &ox, &oy);
    // The room left over is never negative, so a caption that is too wide starts at the left edge
    // under every alignment.
    const int32_t room = std::max(0, w - width);
    int32_t at = ox + (align == UI_ALIGN_CENTRE ? room / 2 : align == UI_ALIGN_RIGHT ? room : 0);
    const int32_t top = oy + (h - UI_FONT) / 2;
    int32_t key_x = -1, key_w = 0;
    size_t bytes = 0;
    ui_for_chars(c.text, [&](const std::string& ch) {
        // key_at is a byte offset, compared with the bytes passed so far, so it matches only at
        // the start of a character; a negative value means no underline.
        if (c.key_at >= 0 && bytes == size_t(c.key_at)) key_x = at, key_w = ui_advance(ch);
        ui_draw_char(ch, at, top, rgb, t);
        at += ui_advance(ch);
        bytes += ch.size();
    });
    if (key_x < 0 || !t.pixels) return;
    // The underline sits just below the character's cell, cut to the rectangle as the
    // text is.
    const int32_t ux = x + key_x - ox, uy = y + top - oy + UI_FONT;
    const int32_t x0 = std::max(ux, std::max(x, 0)), x1 = std::min(ux + key_w, x + w);
    if (uy >= std::max(y, 0) && uy < y + h && x1 > x0) ui_fill(p, x0, uy, x1 - x0, 1, rgb);
}

int ui_panel_show(UiPanelDraw draw, void* ctx, std::initializer_list<int32_t*> rects) {
    WindowRec* w = wnd_record(0);
    if (!w || !comp_window_drawable(w)) return -1;
    const ObjAttr* root = attr_of(w->root_node);
    if (!root || !root->pixels || root->width < 1 || root->height < 1) return -1;
    // The buffer outlives the call, so repeated shows can reuse its storage.
    static std::vector<uint8_t> copy;
    const size_t bytes = size_t(root->width) * size_t(root->height) * 4;
    copy.assign(root->pixels, root->pixels + bytes);
    draw(copy.data(), root->width, root->height, ctx);
    // A shallow copy of the attributes whose pixels point at the painted copy, so the window's own
    // picture is not drawn on. The accumulated rectangle spans the whole picture, with inclusive
    // far edges.
    ObjAttr shown = *root;
    shown.pixels = copy.data();
    shown.acc_rect[0] = shown.acc_rect[1] = 0;
    shown.acc_rect[2] = int64_t(root->width) - 1;
    shown.acc_rect[3] = int64_t(root->height) - 1;
    present_frame(w, &shown);
    // Where the picture lies in the client area, and at what scale.
    const bool scaled = g_view.fullscreen || g_view.maximized || root->width != g_view.w || root->height != g_view.h;
    // Runs after draw, which has filled the rectangles by then. Each pointer must lead to four
    // writable values.
    for (int32_t* r : rects) {
        if (scaled) {
            // With a picture 800 wide shown in a view 1600 wide at g_view.x = 0, x = 100 becomes
            // 200. The product is taken in 64 bits, and the division comes last to keep precision.
            r[0] = g_view.x + int32_t(int64_t(r[0]) * g_view.w / root->width);
            r[1] = g_view.y + int32_t(int64_t(r[1]) * g_view.h / root->height);
            r[2] = int32_t(int64_t(r[2]) * g_view.w / root->width);
            r[3] = int32_t(int64_t(r[3]) * g_view.h / root->height);
        } else {
            r[0] += g_view.x + int32_t(root->x);
            r[1] += g_view.y + int32_t(root->y);
        }
    }
    return 0;
}
