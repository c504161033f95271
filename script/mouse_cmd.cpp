// The mouse command: the cursor's mode (hidden, auto-hiding, always shown), its auto-hide
// triggers, its place in game pixels of window 0, a system shape, or an image taken
// from a layer.
#include <cstdio>

#include "core/input.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/ui.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/mouse.h"

PlatCursor* g_cursor_image;

namespace {

// The client coordinate that the input mapping reads back as game coordinate v: the
// first pixel of v's span when the picture is enlarged, v's own pixel when it is shrunk.
int32_t client_of(int64_t v, int64_t offset, int64_t view, int64_t game) {
    if (game == 0 || view == 0) return int32_t(v + offset);
    const int64_t mag = v < 0 ? -v : v;
    const int64_t c = (mag * view + game - 1) / game;  // rounds up: the input mapping truncates
    return int32_t(offset + (v < 0 ? -c : c));
}

constexpr PlatCursorShape k_shapes[] = {
    PLAT_CURSOR_ARROW,     PLAT_CURSOR_IBEAM,     PLAT_CURSOR_WAIT,    PLAT_CURSOR_CROSS,   PLAT_CURSOR_ARROW,
    PLAT_CURSOR_SIZE_NWSE, PLAT_CURSOR_SIZE_NESW, PLAT_CURSOR_SIZE_WE, PLAT_CURSOR_SIZE_NS, PLAT_CURSOR_SIZE_ALL,
    PLAT_CURSOR_NO,        PLAT_CURSOR_HAND,      PLAT_CURSOR_WAIT_ARROW, PLAT_CURSOR_ARROW,
};

// Runs f() on the main thread, which owns the windows and so the cursor over them;
// here when no main thread serves the queue (a script run without the program).
template <class F>
void on_main(F f) {
    if (plat_run_on_main_call(f) != 0) f();
}

void notice(const char* text) {
    PlatMsgBox box{};
    box.caption = nullptr;
    box.text = text;
    box.buttons = PLAT_UI_OK;
    plat_ui()->message_box(&box);
}

void place(WindowRec* w0, const int64_t* x, const int64_t* y) {
    int32_t cx = 0, cy = 0;
    PlatWindow* hwnd = w0->hwnd;
    on_main([&] {
        if (plat_input()->cursor_pos(hwnd, &cx, &cy) != 0) cx = cy = 0;
    });
    if (x) {
        w0->mouse_x = int32_t(*x);
        cx = client_of(*x, g_view.x, g_view.w, w0->width);
        on_main([&] { plat_input()->warp(hwnd, cx, cy); });
    }
    if (y) {
        w0->mouse_y = int32_t(*y);
        cy = client_of(*y, g_view.y, g_view.h, w0->height);
        on_main([&] { plat_input()->warp(hwnd, cx, cy); });
    }
}

}  // namespace

PlatCursor* cursor_from_layer(const ObjNode* node, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y,
                              const char* what) {
    const ObjAttr* a = node ? static_cast<const ObjAttr*>(node->payload) : nullptr;
    char text[160];
    // A folder without a canvas has no pixels to copy: it is refused like a wrong size.
    if (!a || !a->pixels || a->width != width || a->height != height || width <= 0 || height <= 0) {
        std::snprintf(text, sizeof text, "%s ERR.\r\nレイヤサイズが %dx%d ではありません。", what, width, height);
        notice(text);
        return nullptr;
    }
    PlatCursor* c = nullptr;
    on_main([&] { c = plat_input()->make_cursor(a->pixels, width, height, hot_x, hot_y); });
    if (!c) {
        std::snprintf(text, sizeof text, "%s CreateIconIndirect エラー", what);
        notice(text);
    }
    return c;
}

int32_t cmd_mouse() {
    if (arg_fetch(SLOT_MOUSE) != 0) return -1;
    WindowRec* w0 = g_windows[0];
    if (arg_has(0)) {
        switch (arg_int(0)) {
            case 0:
                input_cursor_hide_request();
                if (w0) w0->autohide_armed = 0;
                input_cursor_autohide_set(0);
                break;
            case 1:
                if ((!w0 || w0->autohide_armed == 0) && g_cursor_shown == 0) input_cursor_show_request();
                input_cursor_autohide_set(1);
                break;
            case 2:
                input_cursor_show_request();
                if (w0) w0->autohide_armed = 0;
                input_cursor_autohide_set(0);
                break;
            default: break;
        }
    }
    if (arg_has(1)) input_cursor_autohide_ms_set(uint32_t(arg_int(1)));
    if (w0) {
        if (arg_has(2)) w0->show_on_move = uint8_t(arg_int(2));
        if (arg_has(3)) w0->show_on_click = uint8_t(arg_int(3));
        if (arg_has(4)) w0->show_on_wheel = uint8_t(arg_int(4));
        const int64_t x = arg_int(5), y = arg_int(6);
        if (arg_has(5) || arg_has(6)) place(w0, arg_has(5) ? &x : nullptr, arg_has(6) ? &y : nullptr);
    }
    if (arg_has(7)) {
        const int64_t v = arg_int(7);
        // Values outside the table give the arrow; so do the up-arrow and help shapes,
        // which the desktop has not got.
        const PlatCursorShape shape = v >= 1 && v <= 12 ? k_shapes[v] : PLAT_CURSOR_ARROW;
        on_main([&] { plat_input()->set_system_cursor(shape); });
    }
    if (arg_has(10)) {
        char path[TREE_PATH_MAX];
        if (tree_resolve_path(path, arg_str(10), g_layer_cwd, 0) < 0) return -1;
        ObjNode* node = g_layer_root ? tree_find(g_layer_root, path, 2) : nullptr;
        if (!node) return 0;
        if (PlatCursor* old = g_cursor_image) on_main([&] { plat_input()->free_cursor(old); });
        const ObjAttr* a = static_cast<const ObjAttr*>(node->payload);
        g_cursor_image = cursor_from_layer(node, a ? a->width : 0, a ? a->height : 0, uint16_t(arg_int(8)),
                                           uint16_t(arg_int(9)), "CURSOR");
        if (PlatCursor* c = g_cursor_image) on_main([&] { plat_input()->set_cursor(c); });
    }
    return 0;
}
