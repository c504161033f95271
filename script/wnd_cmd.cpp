// The window commands: create and change the four game windows, hide a sub-window,
// and read one property of a window. The windows belong to the main thread, so the
// steps that touch them run there (at once on the main thread, or while the frame
// thread waits for them in frame-thread mode).
#include <cstdio>
#include <cstring>

#include "core/err.h"
#include "core/err_format.h"
#include "core/menu.h"
#include "core/quit.h"
#include "core/sys.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "platform/main_queue.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "script/args.h"
#include "script/cmd_bind.h"
#include "script/cmd_list.h"
#include "script/menu.h"
#include "script/vars.h"

namespace {

enum WndArg : uint8_t {
    WND_P_NUMBER, WND_P_CAPTION, WND_P_ALPHA, WND_P_SHOWN, WND_P_X, WND_P_Y, WND_P_ZORDER, WND_P_WIDTH,
    WND_P_HEIGHT, WND_P_CLIENT_WIDTH, WND_P_CLIENT_HEIGHT, WND_P_FOREGROUND, WND_P_MAXIMIZE_BOX, WND_P_FULLSCREEN,
    WND_P_MINIMIZE, WND_P_MAXIMIZE, WND_P_CAN_MAXIMIZE, WND_P_CAN_MINIMIZE, WND_P_CLOSE_MODE, WND_P_FLASH_COUNT,
    WND_P_FLASH_INTERVAL, WND_P_ROOT, WND_P_MENU, WND_P_SHAPE, WND_P_DRAG, WND_P_SIZING_BORDER,
};

enum WndQueryArg : uint8_t {
    WNDQ_P_NUMBER, WNDQ_P_RESULT, WNDQ_P_EXISTS, WNDQ_P_ALPHA, WNDQ_P_SHOWN, WNDQ_P_ACTIVE, WNDQ_P_CAPTION, WNDQ_P_X,
    WNDQ_P_Y, WNDQ_P_NOTHING, WNDQ_P_WIDTH, WNDQ_P_HEIGHT, WNDQ_P_CLIENT_WIDTH, WNDQ_P_CLIENT_HEIGHT, WNDQ_P_MONITOR,
    WNDQ_P_FULLSCREEN, WNDQ_P_MAXIMIZED, WNDQ_P_MINIMIZED,
};

constexpr int32_t k_new_window_size = 128;

bool alive(int32_t n) { return g_window_alive[n] != -1; }

// The caption, cut to the record's buffer on a character boundary; empty becomes " ".
void take_caption(WindowRec* w, const char* text) {
    const size_t n = err_cut_length(text, std::strlen(text), sizeof w->title - 1);
    std::memcpy(w->title, text, n);
    w->title[n] = '\0';
    if (!w->title[0]) std::snprintf(w->title, sizeof w->title, " ");
}

// The whole picture of the group is drawn and presented at the next frame.
void mark_whole(ObjNode* group) {
    auto* a = group ? static_cast<ObjAttr*>(group->payload) : nullptr;
    if (!a) return;
    attr_mark_whole_frame(a);
    a->dirty = 1;
}

// A layer node named by a script path (a leaf, or a group with `group` 1); null after
// reporting, with *failed set when the path itself was refused.
ObjNode* find_layer(const char* text, int group, bool* failed) {
    char path[TREE_PATH_MAX];
    *failed = false;
    if (tree_resolve_path(path, text, g_layer_cwd, 0) < 0) {
        *failed = true;
        return nullptr;
    }
    ObjNode* n = g_layer_root ? tree_find(g_layer_root, path, group) : nullptr;
    if (!n || !n->payload) err_report_fmt(ERR_PATH_NOT_FOUND, 1, vm_cmd_name(SLOT_WINDOW), text);
    return n && n->payload ? n : nullptr;
}

// The client size asked by argument 9 or 10, the other side at the logical aspect,
// applied with the window's corner kept.
void resize_client(WindowRec* w, bool by_width, int64_t value) {
    if (!w->hwnd || w->width < 1 || w->height < 1) return;
    int32_t cw, ch;
    if (by_width) {
        cw = int32_t(value);
        if (g_desktop_w > 0 && cw > g_desktop_w) cw = g_desktop_w;
        ch = int32_t(int64_t(cw) * w->height / w->width);
    } else {
        ch = int32_t(value);
        if (g_desktop_h > 0 && ch > g_desktop_h) ch = g_desktop_h;
        cw = int32_t(int64_t(ch) * w->width / w->height);
    }
    if (cw < 1 || ch < 1) return;
    wnd_set_client_size(w, cw, ch);
    // The size message comes later; what follows in the same command (a border switch)
    // already sees the client size asked here as window 0's target.
    if (w->number == 0) wnd_geom_client_sized(cw, ch);
}

struct WindowRun {
    int32_t n;
    int32_t result;
};

// Each group of arguments below answers 0 to go on, or the command's result.

// Logical and client sizes, and the window's creation when it does not exist yet.
int32_t window_size_args(int32_t n, WindowRec* w) {
    const bool locked = g_view.fullscreen || g_view.maximized;

    // Logical sizes are not taken while window 0's picture is fitted to a screen; -1
    // counts as absent, and sizes below 1 would divide by zero later.
    auto take_size = [&](uint8_t id, int32_t* out) {
        if (!arg_has(id) || locked || arg_int(id) == -1) return false;
        const auto v = int32_t(arg_int(id));
        if (v < 1) return false;
        *out = v;
        return true;
    };
    int32_t lw = 0, lh = 0;
    const bool has_w = take_size(WND_P_WIDTH, &lw), has_h = take_size(WND_P_HEIGHT, &lh);

    // Client sizes of a window that exists now; one being created gets them afterwards.
    const bool existed = alive(n);
    if (existed && !locked && arg_has(WND_P_CLIENT_WIDTH)) resize_client(w, true, arg_int(WND_P_CLIENT_WIDTH));
    if (existed && !locked && arg_has(WND_P_CLIENT_HEIGHT)) resize_client(w, false, arg_int(WND_P_CLIENT_HEIGHT));

    if (existed && (has_w || has_h)) {
        const int32_t old_w = w->width, old_h = w->height;
        if (has_w) w->width = lw;
        if (has_h) w->height = lh;
        if ((w->width != old_w || w->height != old_h) && w->hwnd) {
            // Sub-windows show their game size; window 0's picture takes the client.
            wnd_set_client_size(w, w->width, w->height);
            wnd_redraw(w);
        }
    }
    if (!existed) {
        w->x = w->y = 0;
        w->width = has_w ? lw : k_new_window_size;
        w->height = has_h ? lh : k_new_window_size;
        if (!arg_has(WND_P_CAPTION)) {
            err_report_fmt(WND_ERR_NO_CAPTION, 1, vm_cmd_name(SLOT_WINDOW));
            return -1;
        }
        take_caption(w, arg_str(WND_P_CAPTION));
        if (!wnd_create(w, w->title)) return -1;
        wnd_record_init(w, w->title);
        if (n > 0) plat_window()->set_visible(w->hwnd, 1);
        wnd_set_alive(n);
        if (!locked && arg_has(WND_P_CLIENT_WIDTH)) resize_client(w, true, arg_int(WND_P_CLIENT_WIDTH));
        if (!locked && arg_has(WND_P_CLIENT_HEIGHT)) resize_client(w, false, arg_int(WND_P_CLIENT_HEIGHT));
    }
    return 0;
}

// Caption, alpha and visibility.
int32_t window_look_args(int32_t, WindowRec* w) {
    const PlatWindowApi* api = plat_window();
    if (arg_has(WND_P_CAPTION)) {
        take_caption(w, arg_str(WND_P_CAPTION));
        if (w->hwnd) api->set_title(w->hwnd, w->title);
    }
    if (arg_has(WND_P_ALPHA)) w->alpha = int32_t(arg_int(WND_P_ALPHA));
    if (arg_has(WND_P_SHOWN)) {
        const auto shown = uint8_t(arg_int(WND_P_SHOWN));
        if (shown != w->shown) {
            w->shown = shown;
            if (w->hwnd && (int8_t(shown) > 0 || !tray_hide_refused(w)))
                api->set_visible(w->hwnd, int8_t(shown) > 0 ? 1 : 0);
        }
    }
    return 0;
}

// Position and stacking order.
int32_t window_place_args(int32_t n, WindowRec* w) {
    if (arg_has(WND_P_X)) {
        w->x = int32_t(arg_int(WND_P_X));
        wnd_move_to(w, w->x, w->y);
    }
    if (arg_has(WND_P_Y)) {
        w->y = int32_t(arg_int(WND_P_Y));
        wnd_move_to(w, w->x, w->y);
    }
    if (arg_has(WND_P_ZORDER)) {
        const int64_t v = arg_int(WND_P_ZORDER);
        if (n == 0 && v == 3) {
            err_report_fmt(WND_ERR_BAD_VALUE, 1, vm_cmd_name(SLOT_WINDOW), vm_arg_name(SLOT_WINDOW, WND_P_ZORDER), v);
            return -1;
        }
        if (v == 1) {
            wnd_set_zorder(w, PLAT_Z_TOPMOST, nullptr);
        } else {
            wnd_set_zorder(w, PLAT_Z_NOTOPMOST, nullptr);
            if (v == 0) wnd_set_zorder(w, PLAT_Z_TOP, nullptr);
            if (v == 2) wnd_set_zorder(w, PLAT_Z_BOTTOM, nullptr);
            if (v == 3) wnd_set_zorder(w, PLAT_Z_BEHIND, g_windows[0]);
        }
    }
    return 0;
}

// What the player may do with the window (maximise, minimise, close) and its flashing.
int32_t window_behaviour_args(int32_t n, WindowRec* w) {
    if (arg_has(WND_P_CAN_MAXIMIZE)) {
        w->can_maximize = uint8_t(arg_int(WND_P_CAN_MAXIMIZE));
        // The window system is told, so its own maximise (a button, a double click on
        // the caption) is not offered.
        if (w->hwnd) plat_window()->set_allowed(w->hwnd, w->can_maximize);
    }
    if (arg_has(WND_P_CAN_MINIMIZE)) w->can_minimize = uint8_t(arg_int(WND_P_CAN_MINIMIZE));
    if (arg_has(WND_P_CLOSE_MODE)) {
        w->close_mode = uint8_t(arg_int(WND_P_CLOSE_MODE));
        const auto mode = int8_t(w->close_mode);
        if (n == 0 && (mode < 0 || mode > 2)) {
            err_report_fmt(WND_ERR_BAD_VALUE, 1, vm_cmd_name(SLOT_WINDOW), vm_arg_name(SLOT_WINDOW, WND_P_CLOSE_MODE),
                           int32_t(mode));
            return -1;
        }
    }
    if (arg_has(WND_P_FLASH_COUNT))
        wnd_flash(w, int32_t(arg_int(WND_P_FLASH_INTERVAL)), int32_t(arg_int(WND_P_FLASH_COUNT)));
    return 0;
}

// The layer group the window shows.
int32_t window_root_arg(int32_t, WindowRec* w) {
    if (!arg_has(WND_P_ROOT)) return 0;
    char path[TREE_PATH_MAX];
    if (tree_resolve_path(path, arg_str(WND_P_ROOT), g_layer_cwd, 0) < 0) return -1;
    if (w->root_node && w->root_node->payload) static_cast<ObjAttr*>(w->root_node->payload)->window_root = 0;
    ObjNode* group = g_layer_root ? tree_find(g_layer_root, path, 1) : nullptr;
    if (!group || !group->payload) {
        err_report_fmt(ERR_PATH_NOT_FOUND, 1, vm_cmd_name(SLOT_WINDOW), arg_str(WND_P_ROOT));
        return -1;
    }
    auto* a = static_cast<ObjAttr*>(group->payload);
    w->root_node = group;
    a->window_root = 1;
    comp_mark_dirty(group);
    if (a->width == 0 || a->height == 0) {
        err_msgbox("", "サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。");
        w->root_node = nullptr;
        g_quit.store(1);
        return -1;
    }
    mark_whole(group);
    return 0;
}

// The menu, the main window's shape and the layer that drags the window.
int32_t window_tree_args(int32_t, WindowRec* w) {
    if (arg_has(WND_P_MENU)) {
        w->menu_path[0] = '\0';
        if (arg_str(WND_P_MENU)[0] && tree_resolve_path(w->menu_path, arg_str(WND_P_MENU), g_menu_cwd, 0) < 0)
            return -1;
        if (wnd_menu_build(w->menu_path, w) != 0) return -1;
    }
    if (arg_has(WND_P_SHAPE)) {
        bool failed = false;
        ObjNode* leaf = find_layer(arg_str(WND_P_SHAPE), 0, &failed);
        if (!leaf) return -1;
        const auto* a = static_cast<const ObjAttr*>(leaf->payload);
        // The shape always goes to the main window.
        if (wnd_set_shape(g_windows[0], a->pixels, a->width, a->height) != 0) return 1;
    }
    if (arg_has(WND_P_DRAG)) {
        bool failed = false;
        ObjNode* leaf = find_layer(arg_str(WND_P_DRAG), 0, &failed);
        if (!leaf) return -1;
        wnd_drag_layer_set(leaf);
    }
    return 0;
}

// The maximise box, the foreground, full screen, minimise, maximise and the sizing border.
int32_t window_state_args(int32_t n, WindowRec* w) {
    const PlatWindowApi* api = plat_window();
    if (arg_has(WND_P_MAXIMIZE_BOX) && !g_view.fullscreen) {
        const uint32_t style = wnd_get_style(w);
        wnd_set_style(w, arg_int(WND_P_MAXIMIZE_BOX) == 1 ? style | WS_MAXIMIZEBOX : style & ~WS_MAXIMIZEBOX);
    }
    if (arg_has(WND_P_FOREGROUND) && arg_int(WND_P_FOREGROUND) == 1 && w->hwnd) api->command(w->hwnd, PLAT_WIN_RAISE);
    if (arg_has(WND_P_FULLSCREEN) && n == 0) {
        if (wnd_set_fullscreen(uint8_t(arg_int(WND_P_FULLSCREEN))) == 1) mark_whole(w->root_node);
    }
    if (arg_has(WND_P_MINIMIZE) && w->hwnd) {
        const int64_t v = arg_int(WND_P_MINIMIZE);
        if (v == 1) {
            api->command(w->hwnd, PLAT_WIN_MINIMIZE);
        } else if (v == 2) {
            api->command(w->hwnd, PLAT_WIN_MINIMIZE);
            if (!tray_hide_refused(w)) api->set_visible(w->hwnd, 0);
        } else if (v == 0) {
            api->set_visible(w->hwnd, 1);
            api->command(w->hwnd, PLAT_WIN_RESTORE);
            // Only the main window keeps maximise and restore state.
            if (n == 0) {
                wnd_geom_restored();
            }
            g_wnd_hooks.d3d_reset_request(1);
            wnd_redraw(w);
        }
    }
    if (arg_has(WND_P_MAXIMIZE)) {
        // Sub-windows are never maximised by the engine's bookkeeping: they ask to be.
        const bool maximised = n == 0 && g_view.maximized;
        plat_post_message(n, WM_SYSCOMMAND, maximised ? SC_RESTORE : SC_MAXIMIZE, 0);
    }
    if (arg_has(WND_P_SIZING_BORDER) && int32_t(arg_int(WND_P_SIZING_BORDER)) != int32_t(int8_t(g_sizing_border))) {
        wnd_sizing_border_set(w, uint8_t(arg_int(WND_P_SIZING_BORDER)));
    }
    return 0;
}

// The groups in the order the window takes them; the first that does not answer 0 ends
// the command with its answer.
constexpr int32_t (*k_window_groups[])(int32_t, WindowRec*) = {
    window_size_args, window_look_args, window_place_args, window_behaviour_args,
    window_root_arg,  window_tree_args, window_state_args,
};

int64_t window_steps(void* arg) {
    auto* run = static_cast<WindowRun*>(arg);
    for (auto group : k_window_groups)
        if ((run->result = group(run->n, g_windows[run->n])) != 0) return run->result;
    return run->result = 0;
}

// Stores 0, 0.0 or "" into the output whatever its type (a missing window).
void store_empty(const ArgVar& out) {
    const ScriptVar* v = var_at(out.id);
    if (!v) return;
    const auto e = int32_t(out.index);
    if (v->type == VAR_INT) var_set_int(out.id, e, 0);
    if (v->type == VAR_REAL) var_set_fp(out.id, e, 0.0);
    if (v->type == VAR_STR) var_set_string(out.id, e, "");
}

struct QueryRun {
    int32_t n;
    ArgVar out;
};

int64_t query_steps(void* arg) {
    auto* q = static_cast<QueryRun*>(arg);
    WindowRec* w = g_windows[q->n];
    const PlatWindowApi* api = plat_window();
    const auto e = int32_t(q->out.index);
    auto put = [&](int64_t v) { var_set_int(q->out.id, e, v); };
    int32_t a = 0, b = 0;
    if (arg_has(WNDQ_P_EXISTS)) {
        put(1);
    } else if (arg_has(WNDQ_P_ALPHA)) {
        put(w->alpha);
    } else if (arg_has(WNDQ_P_SHOWN)) {
        put(int8_t(w->shown));
    } else if (arg_has(WNDQ_P_ACTIVE)) {
        put(w->active);
    } else if (arg_has(WNDQ_P_CAPTION)) {
        const ScriptVar* v = var_at(q->out.id);
        if (v && v->type == VAR_STR) var_set_string(q->out.id, e, w->title);
    } else if (arg_has(WNDQ_P_X) || arg_has(WNDQ_P_Y)) {
        if (w->hwnd && api->position(w->hwnd, &a, &b) == 0) {
            w->x = a;
            w->y = b;
        }
        put(arg_has(WNDQ_P_X) ? w->x : w->y);
    } else if (arg_has(WNDQ_P_WIDTH)) {
        put(w->width);
    } else if (arg_has(WNDQ_P_HEIGHT)) {
        put(w->height);
    } else if (arg_has(WNDQ_P_CLIENT_WIDTH) || arg_has(WNDQ_P_CLIENT_HEIGHT)) {
        // Window 0's menu bar is not part of the client area that the game sees.
        wnd_client_size(w, &a, &b);
        put(arg_has(WNDQ_P_CLIENT_WIDTH) ? a : b);
    } else if (arg_has(WNDQ_P_FULLSCREEN)) {
        put(g_view.fullscreen);
    } else if (arg_has(WNDQ_P_MAXIMIZED)) {
        put(g_view.maximized);
    } else if (arg_has(WNDQ_P_MONITOR)) {
        put(g_monitor_index);
    } else if (arg_has(WNDQ_P_MINIMIZED)) {
        put(w->hwnd && api->is_minimized(w->hwnd) ? 1 : 0);
    }
    return 0;
}

}  // namespace

int32_t cmd_window() {
    if (arg_fetch(SLOT_WINDOW) != 0) return -1;
    const int64_t n = arg_int(WND_P_NUMBER);
    // Every record index is checked before use, whatever the command table says.
    if (arg_check(SLOT_WINDOW, WND_P_NUMBER, 28, n) != 0) return -1;
    WindowRun run{int32_t(n), -1};
    if (plat_run_on_main(window_steps, &run, nullptr) != 0) return -1;
    return run.result;
}

int32_t cmd_window_hide() {
    if (arg_fetch(SLOT_WINDOW_HIDE) != 0) return -1;
    if (!arg_has(0)) return 0;
    const int64_t n = arg_int(0);
    if (n == 0) {
        err_report_fmt(WND_ERR_HIDE_MAIN, 1, vm_cmd_name(SLOT_WINDOW_HIDE), vm_arg_name(SLOT_WINDOW_HIDE, 0), n);
        return -1;
    }
    if (arg_check(SLOT_WINDOW_HIDE, 0, 28, n) != 0) return -1;
    // The record's shown byte stays: a later "shown 1" changes nothing until it changes.
    if (alive(int32_t(n))) wnd_show(int32_t(n), 0);
    return 0;
}

int32_t cmd_window_query() {
    if (arg_fetch(SLOT_WINDOW_QUERY) != 0) return -1;
    const int64_t n = arg_int(WNDQ_P_NUMBER);
    if (arg_check(SLOT_WINDOW_QUERY, WNDQ_P_NUMBER, 28, n) != 0) return -1;
    QueryRun q{int32_t(n), arg_var(WNDQ_P_RESULT)};
    if (!alive(q.n) || !g_windows[q.n]) {
        store_empty(q.out);
        return 0;
    }
    return plat_run_on_main(query_steps, &q, nullptr) == 0 ? 0 : -1;
}
