/*
 * Gathers the core's input, window, menu, codec and compiler link functions into one constant
 * table for the program to install in its hook tables. Where a hook needs a fixed argument,
 * several calls or a guard for a missing window 0, a small local wrapper stands in the table
 * instead of the core function.
 */
#include "core/core_exports.h"

#include "core/codecs.h"
#include "core/dev_link.h"
#include "core/input.h"
#include "core/menu.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"

namespace {
// All three binds run even if one fails; a missing zlib or PNG library is reported but does not
// change the result.
int bind_codecs() {
    codec_bind_zlib();
    codec_bind_png();
    // Saved variables always go through the Snappy library, so it alone is required.
    return codec_bind_snappy();
}

void update_input() { input_update(); }

void make_trees() {
    if (g_windows[0]) {
        g_tree_canvas_w = g_windows[0]->width;
        g_tree_canvas_h = g_windows[0]->height;
    }
    // The roots must exist before the lookup of "W0" below, which gives null without a layer root.
    tree_make_roots();
    // Window 0 shows "W0" (its canvas was made with the window).
    if (WindowRec* w0 = g_windows[0]) w0->root_node = g_layer_root ? tree_find(g_layer_root, "W0", 1) : nullptr;
}

void start_devices() {
    g_joy_found = static_cast<uint8_t>(input_joy_init());
    app_load_webp_dll();
}

// Start-up hides and shows the cursor once, shutdown leaves it shown.
void show_cursor(int32_t show) {
    g_cursor_pending = show ? 1 : 2;
    input_cursor_apply();
}

int leave_fullscreen() { return g_windows[0] ? wnd_leave_fullscreen(g_windows[0]) : 0; }

void destroy_all_menus() {
    // Destroys every menu set before detaching; the window variant below destroys set 0 alone.
    for (int set = 0; set < MENU_SETS; ++set) wnd_menu_destroy(set);
    wnd_menu_detach_all();
}
void destroy_window_menus() { wnd_menu_destroy(0); }
}  // namespace

// Designated initializers must keep the member order of CoreExports, and a member left out would
// be null.
const CoreExports g_core_exports = {
    .input_poll = input_poll,
    .input_update = update_input,
    .menubar_autohide = wnd_menubar_autohide,
    .bind_codec_libraries = bind_codecs,
    .compiler_link = dev_compiler_link,
    .menubar_register = wnd_menubar_register,
    .make_trees = make_trees,
    .start_devices = start_devices,
    .show_cursor = show_cursor,
    .leave_fullscreen = leave_fullscreen,
    .menus_destroy = destroy_all_menus,
    .window_menus_destroy = destroy_window_menus,
    .menu_new = tree_attach_menu_item,
    .menu_free_tree = menu_item_free_tree,
    .find_linked = dev_find_linked,
    .read_linked = dev_read_linked,
};
