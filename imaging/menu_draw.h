// How the engine draws its menus: a popup panel of a built menu (text, greyed items,
// check marks, separators, submenu arrows, the highlighted row) and the menu bar across
// the top of window 0. Sizes are client pixels; panels are drawn into pictures of
// their own size, which the presentation puts over the window's picture.
#pragma once
#include <cstdint>

#include "imaging/ui_draw.h"

struct Menu;

// One open popup panel: its menu, where it lies in the client area, its highlighted
// entry (-1 none).
struct MenuPanel {
    const Menu* menu;
    int32_t x, y, w, h;
    int32_t hot;
};

// The panel size a menu needs.
void menu_panel_size(const Menu* menu, int32_t* w, int32_t* h);
// The top of entry `index`'s row inside the panel and its height.
void menu_panel_row(const Menu* menu, int32_t index, int32_t* top, int32_t* height);
// The entry under client point (x, y), or -1 (outside, or on the panel's edge).
int32_t menu_panel_hit(const MenuPanel& panel, int32_t x, int32_t y);
bool menu_panel_contains(const MenuPanel& panel, int32_t x, int32_t y);
// Draws the panel into a picture of the panel's size.
void menu_panel_draw(const UiPicture& p, const Menu* menu, int32_t hot);

// The bar's entries side by side from the left: entry `index`'s x and width.
void menu_bar_span(const Menu* bar, int32_t index, int32_t* x, int32_t* w);
// The bar entry at client x (the bar lies across y 0 to its height), or -1.
int32_t menu_bar_hit(const Menu* bar, int32_t x);
// Draws the bar into a picture as wide as the client area and as high as the bar.
void menu_bar_draw(const UiPicture& p, const Menu* bar, int32_t hot);
