/*
 * Turns part of the script-side menu tree into the Menu records that windows show. wnd_menu_build
 * looks a path up, empties set 0, fills it through the recursive wnd_menu_add_items and attaches
 * the top menu to a window. g_menu_sets owns the built menus, while s_window_menus and
 * g_menubar_menu only borrow pointers, so a set is freed through wnd_menu_destroy, which clears
 * those pointers first. g_menu_build_index is a cursor shared by the recursion and has to be set
 * before it starts.
 */
#include "core/menu.h"

#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/err_format.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"

Menu* g_menu_sets[MENU_SETS][MENU_SET_ENTRIES];
int32_t g_menu_build_index;

// The old pointers in both slots are overwritten, not freed, so a set that still holds menus goes
// through wnd_menu_destroy first. Both menus belong to the set from here on.
void menu_set_begin(int set, Menu* top, Menu* sub) {
    g_menu_sets[set][0] = top;
    g_menu_sets[set][1] = sub;
    g_menu_build_index = 1;
}
Menu* g_menubar_menu;

namespace {

Menu* s_window_menus[WINDOW_COUNT];

void copy_text(char* out, const char* text) {
    if (!text) text = "";
    // `out` must have MENU_TEXT_BYTES of room: at most 260 bytes of text are copied, which leaves
    // the last byte for the terminator.
    const size_t n = err_cut_length(text, std::strlen(text), MENU_TEXT_BYTES - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

bool valid_set(int set) { return set >= 0 && set < MENU_SETS; }

MenuEntry entry_of(const MenuItem* item) {
    MenuEntry e{};
    // Keeps the low 32 bits: a command_id of 4294967301 (2^32 + 5) becomes 5.
    e.id = static_cast<int32_t>(item->command_id);
    copy_text(e.text, item->text);
    e.grey = item->enabled == 0 ? 1 : 0;
    e.check = item->check_mark == 1 ? 1 : 0;
    // An item without text, null included, becomes a separator. This comes after grey is derived
    // from `enabled`, because a separator is grey even when its item is enabled.
    if (e.text[0] == '\0') {
        e.separator = 1;
        e.grey = 1;
    }
    return e;
}

}  // namespace

void* tree_attach_menu_item(ObjNode* node, const char* text) {
    auto* item = static_cast<MenuItem*>(std::calloc(1, sizeof(MenuItem)));
    char* buf = static_cast<char*>(std::calloc(1, MENU_TEXT_BYTES));
    // Either allocation may have failed alone, so both are released; free ignores the null one.
    if (!item || !buf) {
        std::free(item);
        std::free(buf);
        err_report(ERR_OUT_OF_MEMORY, 1);
        return nullptr;
    }
    copy_text(buf, text);
    item->text = buf;
    item->visible = 1;
    item->enabled = 256;
    // The node takes the item over. Without a node the returned pointer is the sole reference and
    // the caller has to free it.
    if (node) node->payload = item;
    return item;
}

void menu_item_free(MenuItem* item) {
    if (!item) return;
    std::free(item->text);
    std::free(item);
}

void menu_item_free_tree(ObjNode* root) {
    tree_free_subtree(root, [](void* item) { menu_item_free(static_cast<MenuItem*>(item)); });
}

int menu_item_set_text(MenuItem* item, const char* text) {
    // The buffer is made once at full size, so later texts of any length reuse it and item->text
    // keeps its address.
    if (!item->text) {
        item->text = static_cast<char*>(std::calloc(1, MENU_TEXT_BYTES));
        if (!item->text) return -1;
    }
    copy_text(item->text, text);
    return 0;
}

Menu* menu_create() { return static_cast<Menu*>(std::calloc(1, sizeof(Menu))); }

// Capacity goes 8, 16, 32 and so on. Growing may move the array, so pointers into menu->entries do
// not survive an append, and `entry` must not refer to an element of the same menu.
int menu_append(Menu* menu, const MenuEntry& entry) {
    if (menu->count == menu->capacity) {
        const int32_t cap = menu->capacity ? menu->capacity * 2 : 8;
        void* p = std::realloc(menu->entries, sizeof(MenuEntry) * size_t(cap));
        // The old array is still valid and still owned by the menu when realloc fails, which is
        // why the result is tested before it is stored.
        if (!p) return -1;
        menu->entries = static_cast<MenuEntry*>(p);
        menu->capacity = cap;
    }
    menu->entries[menu->count++] = entry;
    return 0;
}

void menu_free(Menu* menu) {
    if (!menu) return;
    std::free(menu->entries);
    std::free(menu);
}

int wnd_menu_add_items(int set, const ObjNode* node) {
    if (!valid_set(set) || !node || g_menu_build_index < 0 || g_menu_build_index >= MENU_SET_ENTRIES) return -1;
    // Held in a local because the recursion below moves g_menu_build_index on, while this call
    // must go on filling its own menu.
    Menu* menu = g_menu_sets[set][g_menu_build_index];
    if (!menu) return -1;
    for (const ObjNode* child = node->first_child; child; child = child->next) {
        const auto* item = static_cast<const MenuItem*>(child->payload);
        // Skipping a hidden folder also leaves out everything below it.
        if (!item || !item->visible) continue;
        MenuEntry e = entry_of(item);
        if (!e.separator && child->is_group && child->first_child) {
            const int32_t next = g_menu_build_index + 1;
            if (next >= MENU_SET_ENTRIES) return -1;  // too many submenus
            Menu* sub = menu_create();
            if (!sub) return -1;
            // Index and slot are set before the recursion, which finds its menu through them; the
            // set also owns the submenu from here, so a failure further down does not leak it.
            // Numbering is depth first: folder A holding folder B, followed by folder C, gives
            // entries 1, 2 and 3.
            g_menu_build_index = next;
            g_menu_sets[set][next] = sub;
            e.submenu = sub;
            if (wnd_menu_add_items(set, child) != 0) return -1;
        }
        if (menu_append(menu, e) != 0) return -1;
    }
    return 0;
}

void wnd_menu_destroy(int set) {
    if (!valid_set(set)) return;
    for (Menu*& m : g_menu_sets[set]) {
        // Whatever shows a menu of this set stops showing it.
        for (Menu*& shown : s_window_menus)
            if (shown == m) shown = nullptr;
        if (g_menubar_menu == m) g_menubar_menu = nullptr;
        menu_free(m);
        m = nullptr;
    }
}

int wnd_menu_build(const char* path, WindowRec* w) {
    if (!path || !path[0]) {
        wnd_menu_destroy(0);
        wnd_menu_attach(w, nullptr);
        return 0;
    }
    const ObjNode* node = g_menu_root ? tree_find(g_menu_root, path, 2) : nullptr;
    if (!node) {
        err_report_fmt(ERR_PATH_NOT_FOUND, 1, g_wnd_hooks.window_cmd_name(), path);
        return -1;
    }
    // Done only after the path was found, so an unknown path leaves the present menus alone. Set 0
    // is shared by all windows, so this also takes away a menu another window shows from it.
    wnd_menu_destroy(0);
    // Every build starts from entry 0, so rebuilding never runs out of entries.
    g_menu_build_index = 0;
    g_menu_sets[0][0] = menu_create();
    if (!g_menu_sets[0][0] || wnd_menu_add_items(0, node) != 0) {
        // Too many submenus: no half-built menu is shown.
        wnd_menu_destroy(0);
        return -1;
    }
    wnd_menu_attach(w, g_menu_sets[0][0]);
    return 0;
}

void wnd_menu_attach(WindowRec* w, Menu* menu) {
    if (!w || w->number < 0 || w->number >= WINDOW_COUNT) return;
    // Window 0 shows its menu in one place at a time: handing it to the menu bar clears the
    // window's own slot.
    if (w->number == 0 && g_view.fullscreen) {
        g_menubar_menu = menu;
        s_window_menus[0] = nullptr;
    } else {
        s_window_menus[w->number] = menu;
    }
}

Menu* wnd_menu_of(int32_t number) {
    return number >= 0 && number < WINDOW_COUNT ? s_window_menus[number] : nullptr;
}

void wnd_menu_detach_all() {
    for (Menu*& m : s_window_menus) m = nullptr;
    g_menubar_menu = nullptr;
}
