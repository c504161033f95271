/*
 * Lays out and paints a one-field text entry box into a 4-byte pixel picture, either as a bare
 * field at a given place or as a centred panel with caption, prompt and buttons. edit_box_draw
 * picks the layout and stores the field and button rectangles in the view; draw_field gets
 * character positions from lay_out, then scrolls and clips them. The modal route installs
 * edit_box_paint as the box's paint hook, while edit_child_present builds a temporary view of
 * g_edit_child and blits the result itself. Both end in the same drawing code.
 */
#include "imaging/edit_box.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/edit_child.h"
#include "imaging/font.h"
#include "imaging/glyph.h"
#include "imaging/ui_draw.h"
#include "platform/edit_field.h"
#include "platform/present.h"

namespace {

constexpr int32_t k_font = UI_FONT;  // the edit control's font height
constexpr int32_t k_line = UI_LINE;
// The gap between the panel's edge, its parts and the two buttons.
constexpr int32_t k_pad = 8;
// The widest the panel gets; edit_box_draw narrows it for a small picture.
constexpr int32_t k_box_w = 360;
constexpr int32_t k_button_w = 80;
constexpr int32_t k_button_h = k_line + 8;
constexpr int32_t k_multi_lines = 5;

constexpr uint32_t k_panel = 0xF0F0F0, k_frame = 0x404040, k_title = 0x3060A0, k_white = 0xFFFFFF,
                   k_ink = 0x000000, k_button = 0xE0E0E0, k_focus = 0x2060D0, k_compose = 0x0000C0;

struct Placed {
    std::string ch;
    // Unscrolled position: the line index and the pixels from the line's start. A line break makes
    // no entry, it only moves the ones after it.
    int32_t line, x, adv;
    bool composing;
};

// The field's text with the input method's text at the caret, laid out in lines (a
// multi-line field wraps at its width); the caret's line and x.
std::vector<Placed> lay_out(const PlatEditView& v, int32_t width, bool multi, int32_t* caret_line, int32_t* caret_x) {
    std::vector<Placed> out;
    int32_t line = 0, x = 0;
    // Puts one character at the pen and moves the pen on.
    auto place = [&](const std::string& ch, bool composing) {
        if (ch == "\r\n") {
            ++line, x = 0;
            return;
        }
        const int32_t a = ui_advance(ch);
        // Wraps before the character that would cross the edge: at width 20 with advances of 8,
        // the third one (16 + 8 = 24) starts the next line. The x > 0 test keeps a character wider
        // than the field from leaving an empty line before it.
        if (multi && x > 0 && x + a > width) ++line, x = 0;
        out.push_back({ch, line, x, a, composing});
        x += a;
    };
    // The caret is a byte offset; holding it to the text's size keeps both substr calls below in
    // range.
    const size_t caret = std::min(v.caret, v.text.size());
    ui_for_chars(std::string_view(v.text).substr(0, caret), [&](const std::string& ch) { place(ch, false); });
    *caret_line = line, *caret_x = x;
    ui_for_chars(v.preedit, [&](const std::string& ch) { place(ch, true); });
    // While the input method is composing, the caret stands after its text, not at the insertion
    // point.
    if (!v.preedit.empty()) *caret_line = line, *caret_x = x;
    ui_for_chars(std::string_view(v.text).substr(caret), [&](const std::string& ch) { place(ch, false); });
    return out;
}

// A rectangle is x, y, width, height; all zeros stands for a button that is not there.
void set_rect(int32_t r[4], int32_t x, int32_t y, int32_t w, int32_t h) { r[0] = x, r[1] = y, r[2] = w, r[3] = h; }

void draw_button(const UiPicture& p, const int32_t r[4], const char* label, bool focused) {
    ui_fill(p, r[0], r[1], r[2], r[3], k_button);
    ui_frame(p, r[0], r[1], r[2], r[3], focused ? 2 : 1, focused ? k_focus : k_frame);
    ui_draw_label(p, label ? label : "", r[0], r[1], r[2], r[3], k_ink, true);
}

// Lines of a prompt (CR LF or LF between them).
std::vector<std::string> prompt_lines(const char* prompt) {
    // "A\r\nB" gives two lines, "A\n" gives "A" and an empty line, and a null or empty prompt
    // gives none.
    std::vector<std::string> lines;
    if (!prompt || !*prompt) return lines;
    std::string cur;
    for (const char* s = prompt; *s; ++s) {
        // A CR is dropped wherever it stands, so only LF breaks a line.
        if (*s == '\r') continue;
        if (*s == '\n') {
            lines.push_back(cur), cur.clear();
            continue;
        }
        cur += *s;
    }
    lines.push_back(cur);
    return lines;
}

// The field at (fx, fy, fw, fh): white, framed, its text in `lines` lines scrolled so
// that the caret stays in view.
void draw_field(const UiPicture& p, PlatEditView* v, int32_t fx, int32_t fy, int32_t fw, int32_t fh, int32_t lines,
                bool multi, int32_t frame_thick) {
    // Stored before the size check below, so the view has the rectangle even when the field is too
    // small to show text.
    set_rect(v->field_rect, fx, fy, fw, fh);
    ui_fill(p, fx, fy, fw, fh, k_white);
    ui_frame(p, fx, fy, fw, fh, frame_thick, frame_thick > 1 ? k_focus : k_frame);
    // Three pixels on each side hold the frame, at most two thick, and a gap.
    const int32_t inner_x = fx + 3, inner_y = fy + 3, inner_w = fw - 6, inner_h = fh - 6;
    if (inner_w <= 0 || inner_h <= 0) return;
    int32_t caret_line = 0, caret_x = 0;
    // Two pixels are held back so that the caret still shows after a full line.
    const std::vector<Placed> placed = lay_out(*v, inner_w - 2, multi, &caret_line, &caret_x);
    const int32_t first_line = std::max(0, caret_line - lines + 1);
    // Only a single line scrolls sideways: with inner_w 150 and the caret at 200, the scroll is 52
    // and the caret lands at 148.
    const int32_t scroll_x = multi ? 0 : std::max(0, caret_x - (inner_w - 2));
    // A field lower than its lines shows them centred, cut at its edges.
    const int32_t top = (inner_h - lines * k_line) / 2;
    // The field's inner corner in the glyph target's coordinates; the underline subtracts it again
    // because ui_fill works in the picture's.
    int32_t ox = 0, oy = 0;
    const GlyphTarget t = ui_target_in(p, inner_x, inner_y, inner_w, inner_h, &ox, &oy);
    for (const Placed& c : placed) {
        const int32_t line = c.line - first_line;
        if (line < 0 || line >= lines) continue;
        const int32_t cx = ox + c.x - scroll_x, cy = oy + top + line * k_line + 2;
        if (cx + c.adv < 0 || cx >= inner_w) continue;
        ui_draw_char(c.ch, cx, cy, c.composing ? k_compose : k_ink, t);
        if (c.composing) ui_fill(p, inner_x + cx - ox, inner_y + cy - oy + k_font + 1, std::min(c.adv, inner_w - (cx - ox)), 1, k_compose);
    }
    if (v->focus == 0 && v->caret_on) {
        const int32_t cx = inner_x + caret_x - scroll_x, cy = inner_y + top + (caret_line - first_line) * k_line + 1;
        // The caret is cut to the inner box, since a low field can be shorter than a line.
        const int32_t y0 = std::max(cy, inner_y), y1 = std::min(cy + k_line - 2, inner_y + inner_h);
        if (cx < inner_x + inner_w && y1 > y0) ui_fill(p, cx, y0, 1, y1 - y0, k_ink);
    }
}

}  // namespace

void edit_box_draw(uint8_t* pixels, int32_t w, int32_t h, PlatEditView* v) {
    const UiPicture p{pixels, w, h};
    const PlatEditBox* box = v->box;
    const bool multi = box && box->multi_line;
    if (box && box->at[2] > 0 && box->at[3] > 0) {
        // A bare field where the game placed it, as an edit control with a thin edge.
        draw_field(p, v, box->at[0], box->at[1], box->at[2], box->at[3], multi ? std::max(1, (box->at[3] - 6) / k_line) : 1,
                   multi, 1);
        // Cleared so that no button area from an earlier drawing stays in the view.
        set_rect(v->ok_rect, 0, 0, 0, 0);
        set_rect(v->cancel_rect, 0, 0, 0, 0);
        return;
    }
    const bool has_caption = box && box->caption && *box->caption;
    const std::vector<std::string> prompt = prompt_lines(box ? box->prompt : nullptr);
    // The lower bound wins over the picture's width, so two buttons and their gaps always fit: 300
    // wide gives 292, but 150 gives 184.
    const int32_t box_w = std::max(std::min(k_box_w, w - 8), 2 * k_button_w + 3 * k_pad);
    const int32_t caption_h = has_caption ? k_line + 6 : 0;
    const int32_t prompt_h = prompt.empty() ? 0 : int32_t(prompt.size()) * k_line + 4;
    const int32_t lines = multi ? k_multi_lines : 1;
    const int32_t field_h = lines * k_line + 6;
    // This sum must match the steps by which y moves down below, or the buttons leave the panel.
    const int32_t box_h = caption_h + k_pad + prompt_h + field_h + k_pad + k_button_h + k_pad;
    // A panel larger than the picture keeps its top left corner in view.
    const int32_t bx = std::max(0, (w - box_w) / 2), by = std::max(0, (h - box_h) / 2);

    ui_fill(p, bx, by, box_w, box_h, k_panel);
    ui_frame(p, bx, by, box_w, box_h, 1, k_frame);
    int32_t y = by;
    if (has_caption) {
        ui_fill(p, bx + 1, y + 1, box_w - 2, caption_h - 1, k_title);
        ui_draw_label(p, box->caption, bx + k_pad, y + 1, box_w - 2 * k_pad, caption_h - 1, k_white, false);
        y += caption_h;
    }
    y += k_pad;
    for (const std::string& line : prompt) {
        ui_draw_label(p, line, bx + k_pad, y, box_w - 2 * k_pad, k_line, k_ink, false);
        y += k_line;
    }
    if (!prompt.empty()) y += 4;

    // The field: white, framed, its text scrolled so that the caret stays in view.
    draw_field(p, v, bx + k_pad, y, box_w - 2 * k_pad, field_h, lines, multi, v->focus == 0 ? 2 : 1);
    y += field_h + k_pad;

    // OK alone in the middle, or OK and cancel side by side.
    const bool cancel = box && box->cancel_button;
    // In a 360 wide panel, OK alone starts 140 from its left edge; with cancel the pair is 168
    // wide and starts at 96.
    const int32_t buttons_w = cancel ? 2 * k_button_w + k_pad : k_button_w;
    const int32_t b0 = bx + (box_w - buttons_w) / 2;
    set_rect(v->ok_rect, b0, y, k_button_w, k_button_h);
    // Drawn from the stored rectangle, so the picture and the view agree. Focus is 0 for the
    // field, 1 for OK and 2 for cancel.
    draw_button(p, v->ok_rect, box ? box->ok_label : "OK", v->focus == 1);
    if (cancel) {
        set_rect(v->cancel_rect, b0 + k_button_w + k_pad, y, k_button_w, k_button_h);
        draw_button(p, v->cancel_rect, box->cancel_label, v->focus == 2);
    } else {
        set_rect(v->cancel_rect, 0, 0, 0, 0);
    }
}

int edit_box_paint(void*, PlatEditView* v) {
    // Captures nothing; the view comes back through the void pointer.
    const auto draw = [](uint8_t* pixels, int32_t w, int32_t h, void* view) {
        edit_box_draw(pixels, w, h, static_cast<PlatEditView*>(view));
    };
    return ui_panel_show(draw, v, {v->field_rect, v->ok_rect, v->cancel_rect});
}

int edit_box_ask(PlatEditBox box, std::string* text) {
    // The box is a by-value copy, so the caller's own hooks stay as they were.
    box.paint = edit_box_paint;
    box.paint_ctx = nullptr;
    return plat_ui()->edit_box(&box, text);
}

void edit_child_present(int32_t number) {
    const EditChild& c = g_edit_child;
    // The upper limit bounds the buffer below to 8192 x 8192 pixels.
    if (number != 0 || !c.open || c.at[2] <= 0 || c.at[3] <= 0 || c.at[2] > 8192 || c.at[3] > 8192) return;
    // The field drawn alone into a picture of its size, then put at its place.
    static std::vector<uint8_t> px;
    // The static buffer keeps its storage between frames; assign sizes it again and clears it.
    px.assign(size_t(c.at[2]) * size_t(c.at[3]) * 4, 0);
    // A rectangle at 0, 0 with a positive size makes edit_box_draw take the bare layout and fill
    // the whole picture.
    const PlatEditBox box{nullptr, nullptr, "", uint32_t(EDIT_CHILD_LIMIT), 0, 0, "OK", nullptr, nullptr, nullptr,
                          {0, 0, c.at[2], c.at[3]}};
    PlatEditView v{};
    v.box = &box;
    v.text = plat_edit_text(&c.field);
    v.caret = plat_edit_caret_bytes(&c.field);
    v.focus = 0;
    // The caret does not blink here: it shows for as long as the box has the focus.
    v.caret_on = c.focused ? 1 : 0;
    edit_box_draw(px.data(), c.at[2], c.at[3], &v);
    plat_present()->blit(0, c.at[0], c.at[1], px.data(), c.at[2], c.at[3], int64_t(c.at[2]) * 4);
}
