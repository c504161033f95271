/*
 * Measures, hit-tests and paints menu panels and the menu bar. Panel sizing, row lookup, hit
 * testing and drawing each add up row_height over the entries, so they agree on where a row lies.
 * The bar works the same way sideways: bar_entry_width gives the widths, and menu_bar_span turns
 * an index into a position for both hit testing and drawing. No state is kept between calls;
 * captions are parsed again each time and the caller passes the highlighted index.
 */
#include "imaging/menu_draw.h"

#include <algorithm>
#include <cstring>

#include "core/menu.h"

namespace {

constexpr int32_t k_row = UI_LINE + 4;  // an item's row
constexpr int32_t k_sep_row = 7;        // a separator's row
constexpr int32_t k_check_w = 20;       // the check-mark column left of the text
constexpr int32_t k_arrow_w = 18;       // the submenu-arrow column right of it
constexpr int32_t k_gap = 12;           // between the text, the shortcut column and the arrow column
constexpr int32_t k_min_w = 80;
constexpr int32_t k_bar_pad = 8;        // each side of a bar entry's text

constexpr uint32_t k_panel = 0xF0F0F0, k_edge = 0x404040, k_rule = 0xA0A0A0, k_ink = 0x000000, k_grey = 0x909090,
                   k_hot = 0x3060A0, k_hot_ink = 0xFFFFFF, k_hot_grey = 0xB0B0B0;

int32_t row_height(const MenuEntry& e) { return e.separator ? k_sep_row : k_row; }

// The widest caption text and the widest shortcut of a menu.
void widths(const Menu* menu, int32_t* text, int32_t* shortcut) {
    *text = *shortcut = 0;
    // The two maxima may come from different entries, since text and shortcuts form separate
    // columns. A null menu leaves both at 0.
    for (int32_t i = 0; menu && i < menu->count; ++i) {
        const MenuEntry& e = menu->entries[i];
        if (e.separator) continue;
        const PlatCaption c = plat_caption_parse(e.text);
        *text = std::max(*text, ui_text_width(c.text));
        *shortcut = std::max(*shortcut, ui_text_width(c.shortcut));
    }
}

// A bar entry shows its caption and, after a gap, its shortcut.
int32_t bar_entry_width(const MenuEntry& e) {
    if (e.separator) return k_bar_pad;
    const PlatCaption c = plat_caption_parse(e.text);
    const int32_t shortcut = ui_text_width(c.shortcut);
    // With a text 40 wide and a shortcut 30 wide this is 40 + 38 + 16 = 94; without the shortcut,
    // 56.
    return ui_text_width(c.text) + (shortcut > 0 ? k_bar_pad + shortcut : 0) + 2 * k_bar_pad;
}

// A tick: a short stroke down to the right, then a long one up to the right.
void draw_check(const UiPicture& p, int32_t x, int32_t y, uint32_t rgb) {
    // The first stroke ends at (x + 3, y + 7) and the second starts one pixel to its right, so
    // they join.
    for (int32_t i = 0; i < 4; ++i) ui_fill(p, x + i, y + 4 + i, 2, 2, rgb);
    for (int32_t i = 0; i < 7; ++i) ui_fill(p, x + 4 + i, y + 7 - i, 2, 2, rgb);
}

// A triangle pointing right, 4 pixels deep.
void draw_arrow(const UiPicture& p, int32_t x, int32_t y, uint32_t rgb) {
    // The columns are 9, 7, 5 and 3 pixels high, all centred on y + 4.
    for (int32_t i = 0; i < 4; ++i) ui_fill(p, x + i, y + i, 1, 9 - 2 * i, rgb);
}

}  // namespace

void menu_panel_size(const Menu* menu, int32_t* w, int32_t* h) {
    // Starts at 2 for the top and bottom frame lines.
    int32_t height = 2;
    for (int32_t i = 0; menu && i < menu->count; ++i) height += row_height(menu->entries[i]);
    int32_t text = 0, shortcut = 0;
    // A text of 60 and a shortcut of 40 give 2 + 20 + 60 + 52 + 12 + 18 = 164. A null menu gives
    // the minimum width and a height of 2.
    widths(menu, &text, &shortcut);
    *w = std::max(k_min_w, 2 + k_check_w + text + (shortcut > 0 ? k_gap + shortcut : 0) + k_gap + k_arrow_w);
    *h = height;
}

// The menu must not be null here. The top is relative to the panel and starts below its frame
// line; an index out of range gets height 0.
void menu_panel_row(const Menu* menu, int32_t index, int32_t* top, int32_t* height) {
    int32_t y = 1;
    for (int32_t i = 0; i < index && i < menu->count; ++i) y += row_height(menu->entries[i]);
    *top = y;
    *height = index >= 0 && index < menu->count ? row_height(menu->entries[index]) : 0;
}

bool menu_panel_contains(const MenuPanel& panel, int32_t x, int32_t y) {
    return x >= panel.x && y >= panel.y && x < panel.x + panel.w && y < panel.y + panel.h;
}

// Takes x and y in the same coordinates as the panel's position. Separators and grey entries are
// returned like other rows, so the caller has to tell them apart.
int32_t menu_panel_hit(const MenuPanel& panel, int32_t x, int32_t y) {
    if (!panel.menu || !menu_panel_contains(panel, x, y)) return -1;
    // The side frame lines belong to no row; the top and bottom ones match none in the loop and
    // end at -1.
    if (x == panel.x || x == panel.x + panel.w - 1) return -1;
    int32_t top = panel.y + 1;
    for (int32_t i = 0; i < panel.menu->count; ++i) {
        const int32_t h = row_height(panel.menu->entries[i]);
        if (y >= top && y < top + h) return i;
        top += h;
    }
    return -1;
}

// Draws from the picture's own corner, so the panel's position plays no part. A hot index of -1
// highlights nothing.
void menu_panel_draw(const UiPicture& p, const Menu* menu, int32_t hot) {
    ui_fill(p, 0, 0, p.w, p.h, k_panel);
    ui_frame(p, 0, 0, p.w, p.h, 1, k_edge);
    int32_t y = 1;
    for (int32_t i = 0; menu && i < menu->count; ++i) {
        const MenuEntry& e = menu->entries[i];
        const int32_t h = row_height(e);
        if (e.separator) {
            ui_fill(p, 4, y + h / 2, p.w - 8, 1, k_rule);
        } else {
            const bool lit = i == hot;
            if (lit) ui_fill(p, 1, y, p.w - 2, h, k_hot);
            // A grey entry is still highlighted when hot, but keeps a dimmer ink.
            const uint32_t ink = e.grey ? (lit ? k_hot_grey : k_grey) : (lit ? k_hot_ink : k_ink);
            if (e.check) draw_check(p, 5, y + (h - 11) / 2, ink);
            // The caption from the left; its shortcut right-aligned against the arrow column.
            const PlatCaption c = plat_caption_parse(e.text);
            // Text and shortcut share this box, which ends at the arrow column. In a panel 164
            // wide it runs from 21 to 145, so a 60 wide text ends at 81 and a 40 wide shortcut
            // starts at 105.
            const int32_t room = p.w - 2 - k_check_w - k_arrow_w;
            ui_draw_caption(p, c, 1 + k_check_w, y, room, h, ink, UI_ALIGN_LEFT);
            if (!c.shortcut.empty())
                ui_draw_caption(p, PlatCaption{c.shortcut, -1, 0, {}}, 1 + k_check_w, y, room, h, ink, UI_ALIGN_RIGHT);
            if (e.submenu) draw_arrow(p, p.w - 1 - k_arrow_w + 7, y + (h - 9) / 2, ink);
        }
        y += h;
    }
}

// An index that is not found gives the total width of the bar as x, and a width of 0.
void menu_bar_span(const Menu* bar, int32_t index, int32_t* x, int32_t* w) {
    int32_t at = 0;
    for (int32_t i = 0; bar && i < bar->count; ++i) {
        const MenuEntry& e = bar->entries[i];
        const int32_t width = bar_entry_width(e);
        if (i == index) {
            *x = at, *w = width;
            return;
        }
        at += width;
    }
    *x = at, *w = 0;
}

// Looks at x only, so the caller checks the height. A separator takes up its 8 pixels but answers
// -1: after an entry 56 wide, x from 56 to 63 hits nothing.
int32_t menu_bar_hit(const Menu* bar, int32_t x) {
    for (int32_t i = 0; bar && i < bar->count; ++i) {
        int32_t at = 0, w = 0;
        menu_bar_span(bar, i, &at, &w);
        if (x >= at && x < at + w) return bar->entries[i].separator ? -1 : i;
    }
    return -1;
}

void menu_bar_draw(const UiPicture& p, const Menu* bar, int32_t hot) {
    ui_fill(p, 0, 0, p.w, p.h, k_panel);
    ui_fill(p, 0, p.h - 1, p.w, 1, k_rule);
    for (int32_t i = 0; bar && i < bar->count; ++i) {
        const MenuEntry& e = bar->entries[i];
        if (e.separator) continue;
        int32_t x = 0, w = 0;
        menu_bar_span(bar, i, &x, &w);
        const bool lit = i == hot;
        // One pixel short of the full height, so the rule along the bottom stays visible.
        if (lit) ui_fill(p, x, 0, w, p.h - 1, k_hot);
        const uint32_t ink = e.grey ? (lit ? k_hot_grey : k_grey) : (lit ? k_hot_ink : k_ink);
        const PlatCaption c = plat_caption_parse(e.text);
        // Taking off both pads leaves 78 of a 94 wide entry: 40 for the text, 8 for the gap and 30
        // for the right-aligned shortcut.
        ui_draw_caption(p, c, x + k_bar_pad, 0, w - 2 * k_bar_pad, p.h - 1, ink, UI_ALIGN_LEFT);
        if (!c.shortcut.empty())
            ui_draw_caption(p, PlatCaption{c.shortcut, -1, 0, {}}, x + k_bar_pad, 0, w - 2 * k_bar_pad, p.h - 1, ink,
                            UI_ALIGN_RIGHT);
    }
}
