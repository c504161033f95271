// The menu commands: items and folders of the menu tree, the popup request, deletion and
// queries; and the notification-area (tray) icon, kept here and shown by the platform's
// tray on the main thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/err_format.h"
#include "core/frame.h"
#include "core/menu.h"
#include "core/tree.h"
#include "core/window.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/resources.h"
#include "platform/tray.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "graphics/attr.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/menu.h"
#include "script/sched.h"
#include "script/vars.h"

TrayState g_tray;

namespace {

// Resolves argument `id` in the menu tree: the node (null when missing) and the
// resolve result (1 folder, 0 leaf), or -1 after reporting.
int8_t find_menu(uint8_t id, char path[TREE_PATH_MAX], ObjNode** node, int mode = -1) {
    const int8_t r = tree_resolve_path(path, arg_str(id), g_menu_cwd, 0);
    if (r < 0) return r;
    *node = g_menu_root ? tree_find(g_menu_root, path, mode < 0 ? r : mode) : nullptr;
    return r;
}

MenuItem* item_of(ObjNode* n) { return n ? static_cast<MenuItem*>(n->payload) : nullptr; }

void apply_fields(MenuItem* item) {
    if (!item) return;
    if (arg_has(3)) item->visible = uint8_t(arg_int(3));
    if (arg_has(4)) item->enabled = int16_t(arg_int(4));
    if (arg_has(5)) item->check_mark = uint8_t(arg_int(5));
    if (arg_has(6)) item->command_id = arg_int(6);
}

// The new order from the base and argument 2's operator; subtracting, multiplying or
// dividing never goes below 1.
int32_t new_order(int64_t base) {
    const int64_t v = arg_int(2);
    int64_t r = base;
    switch (arg_op(2)) {
        case 0: r = v; break;
        case 1: r = base + v; break;
        case 2: r = base - v; break;
        case 3: r = base * v; break;
        case 4: r = v != 0 ? base / v : base; break;
        default: break;
    }
    if (arg_op(2) >= 2 && arg_op(2) <= 4 && r < 1) r = 1;
    return int32_t(r);
}

// Builds set `set` for `node`: one top entry "MENUSET" (id 1) whose submenu holds the
// node's children.
int build_set(int set, const ObjNode* node) {
    wnd_menu_destroy(set);
    Menu* top = menu_create();
    Menu* sub = menu_create();
    if (!top || !sub) {
        menu_free(top);
        menu_free(sub);
        return -1;
    }
    menu_set_begin(set, top, sub);
    MenuEntry e{};
    e.id = 1;
    std::snprintf(e.text, sizeof e.text, "MENUSET");
    e.submenu = sub;
    if (menu_append(top, e) != 0) return -1;
    return wnd_menu_add_items(set, node);
}

void menu_free_item(ObjNode* n) {
    tree_unlink(n);
    menu_item_free(item_of(n));
    tree_free_node(n);
}

void menu_free_children(ObjNode* folder) {
    for (ObjNode* c = folder->first_child; c;) {
        ObjNode* next = c->next;
        if (c->is_group) menu_free_children(c);
        menu_free_item(c);
        c = next;
    }
}

// A folder with everything below it, or a single item.
void menu_free_subtree(ObjNode* n) {
    if (n->is_group) menu_free_children(n);
    menu_free_item(n);
}

// The numeric element argument 0 names, or null when it lies outside the variable.
const ScriptVar* result_element(ArgVar* a) {
    *a = arg_var(0);
    const ScriptVar* v = var_at(a->id);
    return v && a->index >= 0 && a->index < v->count ? v : nullptr;
}

void write_number(int64_t value) {
    ArgVar a;
    const ScriptVar* v = result_element(&a);
    if (!v) return;
    if (v->type == VAR_INT) var_set_int(a.id, int32_t(a.index), value);
    else if (v->type == VAR_REAL) var_set_fp(a.id, int32_t(a.index), double(value));
    else vm_report_at(ERR_VAR_WRONG_TYPE);
}

// The tip field of the icon holds 63 bytes and a terminator.
constexpr size_t k_tip_max = 63;

// Shows the icon as the state holds it: the layer's 16 x 16 image, or the program's
// icon; clicks come to window 0 as WM_USER+10 with the icon id.
int64_t tray_show_on_main(void*) {
    PlatTrayIcon icon{};
    icon.window = 0;
    icon.id = WND_TRAY_ICON_ID;
    icon.message = WM_TRAY_ICON;
    const std::string tip = g_tray.tip.substr(0, err_cut_length(g_tray.tip.c_str(), g_tray.tip.size(), k_tip_max));
    icon.tip = tip.c_str();
    if (g_tray.icon.size() == size_t(16 * 16 * 4)) {
        icon.pixels = g_tray.icon.data();
        icon.width = icon.height = 16;
    } else {
        bool found = false;
        const std::span<const uint8_t> program = plat_resource("ICON", 10001, &found);
        if (found && program.size() == size_t(PLAT_ICON_SIZE * PLAT_ICON_SIZE * 4)) {
            icon.pixels = program.data();
            icon.width = icon.height = PLAT_ICON_SIZE;
        }
    }
    plat_tray()->show(&icon);
    return 0;
}

int64_t tray_remove_on_main(void*) {
    plat_tray()->remove();
    return 0;
}

}  // namespace

int32_t cmd_menu_item() {
    if (arg_fetch(SLOT_MENU_ITEM) != 0) return -1;
    char path[TREE_PATH_MAX];
    ObjNode* node = nullptr;
    const int8_t folder = find_menu(0, path, &node);
    if (folder < 0) return -1;
    int32_t order = -1;  // absent
    if (arg_has(2)) {
        order = new_order(node ? int64_t(int32_t(node->priority)) : 1);
        if (node) tree_set_priority(node, int64_t(order));
    }
    if (node) {
        if (arg_has(1)) menu_item_set_text(item_of(node), arg_str(1));
        apply_fields(item_of(node));
        return 0;
    }
    if (!arg_has(1)) {
        err_report_fmt(MENU_ERR_NO_TEXT, 1, vm_cmd_name(SLOT_MENU_ITEM), path);
        return -1;
    }
    if (order == -1) {
        err_report_fmt(CG_ERR_NO_PRIORITY, 1, vm_cmd_name(SLOT_MENU_ITEM));
        return -1;
    }
    ObjNode* n = g_menu_root ? tree_create(g_menu_root, path, order, uint8_t(folder)) : nullptr;
    if (!n) return -1;
    n->payload = g_tree_payload_ops.menu_new(n, arg_str(1));
    if (!n->payload) {
        tree_unlink(n);
        tree_free_node(n);
        return -1;
    }
    apply_fields(item_of(n));
    return 0;
}

int32_t cmd_menu_popup() {
    if (arg_fetch(SLOT_MENU_POPUP) != 0) return -1;
    char path[TREE_PATH_MAX];
    ObjNode* node = nullptr;
    if (find_menu(0, path, &node, 2) < 0) return -1;
    if (!node || !arg_has(1) || arg_int(1) != 1) return 0;
    if (build_set(1, node) != 0) return 0;
    // The popup opens at the cursor itself (window 0's client position), also when the
    // picture sits between bars.
    int32_t x = 0, y = 0;
    if (g_windows[0] && g_windows[0]->hwnd && plat_input()->cursor_pos(g_windows[0]->hwnd, &x, &y) != 0) x = y = 0;
    frame_popup_request(1, x, y);
    return 0;
}

int32_t cmd_menu_delete() {
    if (arg_fetch(SLOT_MENU_DELETE) != 0) return -1;
    char path[TREE_PATH_MAX];
    ObjNode* node = nullptr;
    if (find_menu(0, path, &node) < 0) return -1;
    if (!node || node == g_menu_root) return 0;
    menu_free_subtree(node);
    return 0;
}

int32_t cmd_menu_get() {
    if (arg_fetch(SLOT_MENU_GET) != 0) return -1;
    char path[TREE_PATH_MAX];
    ObjNode* node = nullptr;
    if (find_menu(1, path, &node) < 0) return -1;
    if (!arg_has(0)) return 0;
    ArgVar a;
    if (!node) {
        const ScriptVar* v = var_at(arg_var(0).id);
        if (v && v->type == VAR_STR) {
            a = arg_var(0);
            var_set_string_checked(a.id, a.index, "", 0);
        } else if (result_element(&a) && (v->type == VAR_INT || v->type == VAR_REAL)) {
            write_number(0);
        }
        return 0;
    }
    const MenuItem* item = item_of(node);
    if (arg_has(3)) write_number(1);
    else if (arg_has(5)) write_number(item ? int8_t(item->visible) : 0);
    else if (arg_has(6)) write_number(item ? item->enabled : 0);
    else if (arg_has(4)) write_number(node->priority);
    else if (arg_has(7)) write_number(item ? int8_t(item->check_mark) : 0);
    else if (arg_has(8)) write_number(item ? item->command_id : 0);
    else if (arg_has(2)) {
        const ScriptVar* v = var_at(arg_var(0).id);
        if (v && v->type == VAR_STR) {
            a = arg_var(0);
            const char* t = item && item->text ? item->text : "";
            var_set_string_checked(a.id, a.index, t, int32_t(std::strlen(t)));
        }
    }
    return 0;
}

// Commands whose arguments are decoded and checked but that do nothing else.
int32_t cmd_args_only_66() { return arg_fetch(SLOT_ARGS_ONLY_66) != 0 ? -1 : 0; }
int32_t cmd_args_only_67() { return arg_fetch(SLOT_ARGS_ONLY_67) != 0 ? -1 : 0; }
int32_t cmd_args_only_68() { return arg_fetch(SLOT_ARGS_ONLY_68) != 0 ? -1 : 0; }

void tray_remove() {
    if (!g_tray.shown) return;
    g_tray.shown = 0;
    g_tray.icon.clear();
    g_tray.last_op = TRAY_REMOVED;
    plat_run_on_main(tray_remove_on_main, nullptr, nullptr);
}

bool tray_hide_refused(WindowRec* w) {
    if (!w || w->number != 0 || !w->hwnd || !g_tray.shown) return false;
    if (plat_tray()->may_hide_window()) return false;
    w->shown = 1;
    plat_window()->command(w->hwnd, PLAT_WIN_MINIMIZE);
    return true;
}

int32_t cmd_tray() {
    if (arg_fetch(SLOT_TRAY) != 0) return -1;
    const ObjAttr* layer = nullptr;
    bool has_layer = false;
    if (arg_has(2)) {
        char path[TREE_PATH_MAX];
        if (tree_resolve_path(path, arg_str(2), g_layer_cwd, 0) < 0) return -1;
        ObjNode* n = g_layer_root ? tree_find(g_layer_root, path, 2) : nullptr;
        if (!n) return 0;
        layer = static_cast<const ObjAttr*>(n->payload);
        has_layer = true;
    }
    if (arg_has(1)) g_tray.tip = arg_str(1);
    if (arg_int(0) == 1) {
        g_tray.icon.clear();
        // A 16 x 16 layer with pixels becomes the icon; anything else leaves the program's.
        if (has_layer && layer && layer->pixels && layer->width == 16 && layer->height == 16) {
            g_tray.icon.assign(layer->pixels, layer->pixels + 16 * 16 * 4);
        } else if (has_layer) {
            PlatMsgBox box{};
            box.text = "ICON ERR.\r\nレイヤサイズが 16x16 ではありません。";
            plat_ui()->message_box(&box);
        }
        g_tray.last_op = g_tray.shown ? TRAY_MODIFIED : TRAY_ADDED;
        g_tray.shown = 1;
        plat_run_on_main(tray_show_on_main, nullptr, nullptr);
    } else {
        tray_remove();
    }
    if (arg_has(3)) {
        char path[TREE_PATH_MAX];
        ObjNode* node = nullptr;
        if (find_menu(3, path, &node, 2) < 0) return -1;
        if (!node) return 0;
        build_set(2, node);
    }
    return 0;
}
