// Choosing from the engine's menus: the popup of window 0 and each window's menu bar are
// tracked in a loop on the main thread that takes the window's messages (mouse, arrow keys,
// Enter, Escape, the letters of the captions' access keys), keeps presenting the window's picture with the open menus over it,
// and answers the chosen command id (0 when dismissed). Messages the menus do not take
// wait until the menus are closed; a request to end the program or to close a window
// dismisses them first.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/menu_draw.h"

struct Menu;
struct PlatMsg;

// What the menus answer while they stay open.
constexpr int32_t MENU_TRACK_OPEN = INT32_MIN;

struct MenuTrack {
    std::vector<MenuPanel> open;  // open popup panels, the first one outermost
    const Menu* bar;              // the bar being tracked, or null for a popup
    int32_t bar_hot;              // the bar entry whose menu is open, -1 none
    int32_t client_w, client_h;   // panels are kept inside this area
    uint8_t pressed;              // a button went down while tracking
    int32_t window;               // the window they are drawn over (0 unless set)
};

// Starts tracking a popup of `menu` with its top-left corner at client (x, y), moved
// inside the client area when it would stick out.
void menu_track_popup(MenuTrack* t, const Menu* menu, int32_t x, int32_t y, int32_t client_w, int32_t client_h);
// Starts tracking the bar with entry `entry`'s menu open below it (pressed: the button
// that opened it is still down).
void menu_track_bar(MenuTrack* t, const Menu* bar, int32_t entry, int32_t client_w, int32_t client_h, uint8_t pressed);
// Feeds one message of window `msg.window`: MENU_TRACK_OPEN, or the chosen command id,
// 0 when the menus were dismissed.
int32_t menu_track_message(MenuTrack* t, const PlatMsg& msg);

// The frame step's popup: shows the first submenu of menu set `set` at client (x, y)
// of window 0 and answers the chosen command id, 0 when dismissed or when it cannot be
// shown. From any thread; the loop runs on the main thread.
int32_t menu_popup_track(int32_t set, int32_t x, int32_t y);
// A click at client (x, y) of window `number` while its menu bar shows: 1 when the bar
// took it (a chosen command is posted to that window as WM_COMMAND), 0 when the click
// lies outside the bar's entries.
int menu_bar_click(int32_t number, int32_t x, int32_t y);
// Draws the open menus, and the bar while it shows, over window `number`'s client area.
void menu_overlay_present(int32_t number);
// The menu window `number`'s bar shows now: the window's menu, for window 0 in full
// screen the bar's own; null when the bar is hidden.
const Menu* menu_bar_shown(int32_t number);
