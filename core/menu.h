// Menus: the item record every menu-tree node carries, and the engine's own built
// menus that windows, the menu bar, the popup and the tray show.
//
// Scripts keep menus as a tree of named items (g_menu_root). A built menu is a snapshot
// of part of that tree: a Menu holds its entries in order, and an entry with a submenu
// points at another Menu of the same set. The three sets hold every Menu they built,
// top menu at entry 0 and submenus after it, so destroying a set frees all of them
// (a Menu never frees its submenus itself). What a window shows is the Menu attached to
// it; drawing and choosing belong to the user-interface side, which reads this model.
#pragma once
#include <cstdint>

struct ObjNode;
struct WindowRec;

constexpr int MENU_TEXT_BYTES = 261;     // an item's text buffer, NUL included
constexpr int MENU_SETS = 3;             // 0 window menus, 1 popup, 2 tray
constexpr int MENU_SET_ENTRIES = 128;    // top menu and submenus per set

// The payload of every menu-tree node.
struct MenuItem {
    char* text;           // MENU_TEXT_BYTES owned bytes; null reads as empty
    uint8_t visible;      // 0: left out of built menus
    int16_t enabled;      // 0: shown greyed
    uint8_t check_mark;   // exactly 1: shown checked
    int64_t command_id;   // its low 32 bits reach the scripts when chosen
};

// Makes the node's item with its defaults (visible, enabled 256, the text cut on a
// character boundary); null after reporting 100010. The tree's payload maker.
void* tree_attach_menu_item(ObjNode* node, const char* text);
// Frees an item and its text (null is ignored).
void menu_item_free(MenuItem* item);
// Frees a menu tree whose items tree_attach_menu_item made. The tree's teardown.
void menu_item_free_tree(ObjNode* root);
// Replaces the text (cut to fit on a character boundary); 0, or -1 without memory.
int menu_item_set_text(MenuItem* item, const char* text);

// One entry of a built menu.
struct MenuEntry {
    int32_t id;                   // command id (low 32 bits of the item's)
    char text[MENU_TEXT_BYTES];
    uint8_t grey;
    uint8_t check;
    uint8_t separator;            // always grey, never a submenu
    struct Menu* submenu;         // null for a plain item
};

struct Menu {
    MenuEntry* entries;
    int32_t count;
    int32_t capacity;
};

// A new empty menu; null without memory.
Menu* menu_create();
// Appends a copy of `entry`; 0, or -1 without memory.
int menu_append(Menu* menu, const MenuEntry& entry);
// Frees the menu and its entries (not its submenus: they belong to a set too).
void menu_free(Menu* menu);

extern Menu* g_menu_sets[MENU_SETS][MENU_SET_ENTRIES];
// The entry of the set being built that the builder fills next.
extern int32_t g_menu_build_index;
// Set `set` starts anew with its top menu and the submenu at entry 1, which the builder
// fills next.
void menu_set_begin(int set, Menu* top, Menu* sub);

// Adds the visible children of `node`, in list order, to the menu at entry
// g_menu_build_index of `set`; a folder with children gets a submenu at the next entry,
// filled the same way. -1 when a submenu would need entry MENU_SET_ENTRIES or memory
// runs out; the menus made so far stay in the set.
int wnd_menu_add_items(int set, const ObjNode* node);
// Frees every menu of the set and empties it.
void wnd_menu_destroy(int set);
// Window menu of `w` from the menu-tree path (resolved, absolute): set 0 is built afresh
// and attached; an empty path removes the window's menu. A path that names nothing
// reports ERR_PATH_NOT_FOUND (fatal) and returns -1; so does a build that fails.
int wnd_menu_build(const char* path, WindowRec* w);
// Outside full screen `menu` becomes window w's menu, in full screen (window 0) the
// menu bar's; null removes it.
void wnd_menu_attach(WindowRec* w, Menu* menu);
// The menu a window shows (null when none), and the full-screen menu bar's.
Menu* wnd_menu_of(int32_t number);
extern Menu* g_menubar_menu;
// Forgets every attachment (the sets are freed by wnd_menu_destroy).
void wnd_menu_detach_all();
