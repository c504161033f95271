/*
 * Measures a message box from its wrapped text, caption and buttons, then paints it centred in a
 * picture of 4-byte pixels. Measuring comes before the first fill because the box's size depends
 * on the line count and button widths. msg_box_paint passes the drawing to ui_panel_show as a
 * callback with the view as its argument. No layout is kept between draws; each one works it out
 * again and writes the close and button rectangles back into the view.
 */
#include "imaging/msg_box.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/ui_draw.h"

namespace {

constexpr int32_t k_pad = 10;
constexpr int32_t k_caption_h = UI_LINE + 6;
// Drawn 4 pixels below the box's top, it leaves 4 pixels of the caption's height under it as well.
constexpr int32_t k_close = k_caption_h - 8;  // the close box, square
constexpr int32_t k_icon = 24;
constexpr int32_t k_button_w = 80;
constexpr int32_t k_button_h = UI_LINE + 8;
constexpr int32_t k_min_w = 200;
constexpr int32_t k_max_w = 520;

constexpr uint32_t k_panel = 0xF0F0F0, k_frame = 0x404040, k_title = 0x3060A0, k_white = 0xFFFFFF,
                   k_ink = 0x000000, k_button = 0xE0E0E0, k_focus = 0x2060D0, k_grey = 0x9098B0;

void set_rect(int32_t r[4], int32_t x, int32_t y, int32_t w, int32_t h) { r[0] = x, r[1] = y, r[2] = w, r[3] = h; }

// The text's lines (CR LF or LF between them), each broken where it would pass `width`
// as drawn, so that its last character's whole cell fits; a line holds one character at
// least.
std::vector<std::string> lay_out(const char* text, int32_t width) {
    // Starting with one empty line keeps lines.back() valid and gives null or empty text a height
    // of one line.
    std::vector<std::string> lines(1);
    ui_for_chars(text ? std::string_view(text) : std::string_view(), [&](const std::string& ch) {
        if (ch == "\r\n" || ch == "\n" || ch == "\r") {
            lines.emplace_back();
            return;
        }
        // Breaks fall between characters, not words: the one that would overflow starts the next
        // line.
        if (!lines.back().empty() && ui_text_width(lines.back() + ch) > width) lines.emplace_back();
        lines.back() += ch;
    });
    return lines;
}

int32_t widest(const std::vector<std::string>& lines) {
    int32_t w = 0;
    for (const std::string& l : lines) w = std::max(w, ui_text_width(l));
    return w;
}

// The icon: a coloured badge with its sign, as the system's boxes show one.
void draw_icon(const UiPicture& p, PlatUiIcon icon, int32_t x, int32_t y) {
    const char* sign = nullptr;
    uint32_t colour = 0;
    switch (icon) {
    case PLAT_UI_ICON_INFORMATION: sign = "i", colour = 0x2060D0; break;
    case PLAT_UI_ICON_QUESTION: sign = "?", colour = 0x2060D0; break;
    case PLAT_UI_ICON_WARNING: sign = "!", colour = 0xD8A000; break;
    case PLAT_UI_ICON_ERROR: sign = "×", colour = 0xC02020; break;
    default: return;
    }
    // The 20 x 24 and 24 x 20 fills overlap and leave out a 2 x 2 square at each corner, which
    // rounds the badge.
    ui_fill(p, x + 2, y, k_icon - 4, k_icon, colour);
    ui_fill(p, x, y + 2, k_icon, k_icon - 4, colour);
    ui_draw_label(p, sign, x, y, k_icon, k_icon, k_white, true);
}

// A cross in the close box, greyed when closing does not answer.
void draw_close(const UiPicture& p, const int32_t r[4], bool live) {
    const uint32_t ink = live ? k_white : k_grey;
    ui_frame(p, r[0], r[1], r[2], r[3], 1, ink);
    // One index steps both across and down, so the strokes form a cross only while the box is
    // square.
    for (int32_t i = 3; i < r[2] - 3; ++i) {
        ui_fill(p, r[0] + i, r[1] + i, 1, 1, ink);
        ui_fill(p, r[0] + r[2] - 1 - i, r[1] + i, 1, 1, ink);
    }
}

}  // namespace

void msg_box_draw(uint8_t* pixels, int32_t w, int32_t h, PlatBoxView* v) {
    const UiPicture p{pixels, w, h};
    // The arrays hold three buttons: a count of 5 draws 3, and a count of 0 still draws one.
    const int32_t count = std::clamp(v->count, 1, 3);
    const bool icon = v->icon != PLAT_UI_ICON_NONE;
    const int32_t icon_w = icon ? k_icon + k_pad : 0;
    // A picture 400 wide allows 392 and one 1000 wide allows 520. The floor of 60 still leaves 6
    // pixels for text beside an icon (60 - 20 - 34), so the wrapping width stays positive.
    const int32_t max_w = std::max(std::min(k_max_w, w - 8), 2 * k_pad + 40);

    int32_t button_w[3] = {};
    int32_t buttons_w = 0;
    for (int32_t i = 0; i < count; ++i) {
        const PlatCaption c = plat_caption_parse(v->labels[i] ? v->labels[i] : "");
        button_w[i] = std::max(k_button_w, ui_text_width(c.text) + 16);
        buttons_w += button_w[i] + (i > 0 ? k_pad : 0);
    }
    const std::vector<std::string> lines = lay_out(v->text, max_w - 2 * k_pad - icon_w);
    const int32_t text_w = widest(lines);
    const int32_t caption_w = ui_text_width(v->caption ? v->caption : "") + k_close + 3 * k_pad;
    const int32_t box_w =
        std::min(max_w, std::max({k_min_w, caption_w, 2 * k_pad + icon_w + text_w, 2 * k_pad + buttons_w}));
    const int32_t body_h = std::max(icon ? k_icon : 0, int32_t(lines.size()) * UI_LINE);
    const int32_t box_h = std::min(h, k_caption_h + k_pad + body_h + k_pad + k_button_h + k_pad);
    const int32_t bx = std::max(0, (w - box_w) / 2), by = std::max(0, (h - box_h) / 2);

    ui_fill(p, bx, by, box_w, box_h, k_panel);
    ui_frame(p, bx, by, box_w, box_h, 1, k_frame);
    // The caption strip with its close box.
    ui_fill(p, bx + 1, by + 1, box_w - 2, k_caption_h - 1, k_title);
    set_rect(v->close_rect, bx + box_w - 1 - 4 - k_close, by + 4, k_close, k_close);
    ui_draw_label(p, v->caption ? v->caption : "", bx + k_pad, by + 1, v->close_rect[0] - bx - k_pad, k_caption_h - 1,
                  k_white, false);
    draw_close(p, v->close_rect, v->escape >= 0);

    // The icon and the text; lines that do not fit above the buttons are cut.
    const int32_t body_y = by + k_caption_h + k_pad;
    // Measured up from the box's bottom, so when the height is capped at the picture's, the
    // buttons keep their place and the text loses lines.
    const int32_t buttons_y = by + box_h - k_pad - k_button_h;
    if (icon) draw_icon(p, v->icon, bx + k_pad, body_y);
    const int32_t text_x = bx + k_pad + icon_w;
    // A single line is centred against the icon; several start level with its top.
    const int32_t text_y = body_y + (lines.size() == 1 && icon ? (k_icon - UI_LINE) / 2 : 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int32_t y = text_y + int32_t(i) * UI_LINE;
        if (y + UI_LINE > buttons_y - 2) break;
        ui_draw_label(p, lines[i], text_x, y, bx + box_w - k_pad - text_x, UI_LINE, k_ink, false);
    }

    // The buttons side by side in the middle, the focused one framed.
    int32_t x = bx + (box_w - buttons_w) / 2;
    for (int32_t i = 0; i < 3; ++i) {
        if (i >= count) {
            // Zeroing the unused slots removes rectangles left by an earlier draw with more
            // buttons.
            set_rect(v->button_rect[i], 0, 0, 0, 0);
            continue;
        }
        int32_t* r = v->button_rect[i];
        set_rect(r, x, buttons_y, button_w[i], k_button_h);
        const bool focused = i == v->focus;
        ui_fill(p, r[0], r[1], r[2], r[3], k_button);
        ui_frame(p, r[0], r[1], r[2], r[3], focused ? 2 : 1, focused ? k_focus : k_frame);
        ui_draw_caption(p, plat_caption_parse(v->labels[i] ? v->labels[i] : ""), r[0], r[1], r[2], r[3], k_ink,
                        UI_ALIGN_CENTRE);
        x += button_w[i] + k_pad;
    }
}

int msg_box_paint(PlatBoxView* v) {
    const auto draw = [](uint8_t* pixels, int32_t w, int32_t h, void* view) {
        msg_box_draw(pixels, w, h, static_cast<PlatBoxView*>(view));
    };
    return ui_panel_show(draw, v, {v->button_rect[0], v->button_rect[1], v->button_rect[2], v->close_rect});
}
