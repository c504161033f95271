#include "app/app_wiring.h"

#include "app/app_tables.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/input.h"
#include "core/menu.h"
#include "script/menu.h"
#include "core/window_geom.h"
#include "core/res.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/codecs.h"
#include "core/dev_link.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/graphics_init.h"
#include "graphics/img_cache.h"
#include "graphics/img_decode.h"
#include "graphics/kern.h"
#include "graphics/obj_free.h"
#include "graphics/present.h"
#include "imaging/anim.h"
#include "imaging/font.h"
#include "imaging/draw.h"
#include "imaging/edit_box.h"
#include "imaging/edit_child.h"
#include "imaging/msg_box.h"
#include "imaging/effects.h"
#include "imaging/imaging_cmds.h"
#include "imaging/menu_track.h"
#include "imaging/resize.h"
#include "imaging/rotate.h"
#include "imaging/text.h"
#include "media/emote.h"
#include "media/flash.h"
#include "media/media.h"
#include "media/movie.h"
#include "media/ogv.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/rand.h"
#include "script/save.h"
#include "script/settings.h"
#include "script/sched.h"
#include "script/sysvar.h"

namespace {
int bind_codecs() {
    codec_bind_zlib();
    codec_bind_png();
    // Saved variables always go through the Snappy library, so it alone is required.
    return codec_bind_snappy();
}

void start_readers() {
    app_start_decoder_thread();
    app_start_file_thread();
}
void stop_readers() {
    img_preload_stop();  // it reads through the file reader and the decoder
    app_stop_file_thread();
    app_stop_decoder_thread();
}

void make_trees() {
    if (g_windows[0]) {
        g_tree_canvas_w = g_windows[0]->width;
        g_tree_canvas_h = g_windows[0]->height;
    }
    tree_make_roots();
    // Window 0 shows "W0" (its canvas was made with the window).
    if (WindowRec* w0 = g_windows[0]) w0->root_node = g_layer_root ? tree_find(g_layer_root, "W0", 1) : nullptr;
}

int make_canvas(WindowRec* w) { return comp_canvas_alloc(w, w->width, w->height); }

void start_devices() {
    g_joy_found = static_cast<uint8_t>(input_joy_init());
    app_load_webp_dll();
}

void make_text_buf() {
    if (text_buf_create() != 0) err_report(ERR_OUT_OF_MEMORY, 1);
}

// System variables 122 and 123 are the message text and its width classes.
void wire_text_sysvars() {
    static SysvarHost host;
    host = *sysvar_host();
    host.text = text_buf_read;
    host.set_text = text_buf_write;
    sysvar_set_host(&host);
}

// Over window 0's picture: the game's edit box, and the menus above everything.
void present_overlays(int32_t number) {
    edit_child_present(number);
    menu_overlay_present(number);
}

// Window menus (set 0) go with a window whose close ends the program; all three sets at shutdown.
void destroy_window_menus() { wnd_menu_destroy(0); }
void destroy_all_menus() {
    for (int set = 0; set < MENU_SETS; ++set) wnd_menu_destroy(set);
    wnd_menu_detach_all();
}
const char* window_cmd_name() { return vm_cmd_name(SLOT_WINDOW); }

// The whole picture of a window is drawn and presented again at the next frame.
void mark_full_redraw(WindowRec* w) {
    auto* root = w && w->root_node ? static_cast<ObjAttr*>(w->root_node->payload) : nullptr;
    if (!root) return;
    attr_mark_whole_frame(root);
    root->dirty = 1;
}
int leave_fullscreen() { return g_windows[0] ? wnd_leave_fullscreen(g_windows[0]) : 0; }

// The texture renderer: started only when the character runtime turned device drawing on.
void wire_texture_renderer() {
    g_comp_hooks.d3d_render_frame = d3d_render_frame;
    g_obj_free_ops.tex_release = d3d_tex_release;
    g_draw_ops.paste_sprite = d3d_paste_sprite;
    g_draw_ops.capture = d3d_capture_layer;
    g_app_hooks.d3d_start = d3d_start;
    g_app_hooks.d3d_release = d3d_shutdown;
    g_wnd_hooks.d3d_reset_request = d3d_request_reset;
    g_wnd_hooks.d3d_emote_matrices = d3d_emote_reset_matrices;
}

// The character runtime: none exists here, so emote_load_dlls reports it absent and
// start-up keeps CPU drawing; everything below then does nothing.
uint8_t load_character_runtime() {
    const uint8_t present = emote_load_dlls();
    if (present) emote_install_hooks();
    return present;
}

void wire_character_players() {
    g_app_hooks.emote_load = load_character_runtime;
    g_app_hooks.emote_release = emote_release_all;
    g_app_hooks.emote_unload = emote_unload;
    g_frame_hooks.emote_progress = emote_frame_progress;
    g_frame_hooks.emote_redraw_check = emote_redraw_check;
    g_cg_emote_handover = emote_handover;
}

void close_movies() {
    movie_ds_close();
    ogv_shutdown();
}

void release_all() {
    save_free_blocks(-1);
    codec_unload_all();
    present_release();
}
}  // namespace

void app_wire_subsystems() {
    graphics_init();  // tree payload makers, compose and present hooks, the worker pool
    vm_install_hooks();  // task payloads, project settings, script start, the frame's script pass
    snd_register_hooks();  // sound payloads, commands, pause inputs, thread start and stop
    movie_register_hooks();  // drawing while a movie plays, its end message, relayout, shutdown
    ogv_register_hooks();    // the OGV clock in the frame step, the target layer's reference
    g_app_hooks.movie_close = close_movies;
    flash_register_hooks();  // the absent Flash host's window, the composition switch, relayout
    imaging_register_commands();  // layers, drawing, text styles and the message text
    resize_register_jobs();
    g_obj_free_ops.free_anim = anim_free_record;  // a released layer takes its sequence along
    g_draw_ops.resize = cg_resize;
    g_draw_ops.rotate = cg_rotate;
    g_draw_ops.rotate_smooth = cg_rotate_smooth;
    g_draw_ops.effect = cg_effect_apply;
    wire_texture_renderer();
    wire_character_players();
    g_vm_host.text_buf_reset = text_buf_reset;
    plat_ui_set_box_painter(msg_box_paint);  // message boxes the desktop cannot show
    wire_text_sysvars();
    input_install_hooks();
    // Start-up hides and shows the cursor once, shutdown leaves it shown.
    g_app_hooks.show_cursor = [](int32_t show) {
        g_cursor_pending = show ? 1 : 2;
        input_cursor_apply();
    };
    g_app_hooks.rand_seed = rand_seed;
    g_app_hooks.kern_select = kern_select;
    g_app_hooks.bind_codec_libraries = bind_codecs;
    g_app_hooks.build_tables = app_build_tables;
    g_app_hooks.save_slots_clear = save_free_slots;
    g_app_hooks.after_threads = timers_set_bases;
    g_app_hooks.free_text_surfaces = font_shutdown;
    g_app_hooks.start_readers = start_readers;
    g_app_hooks.start_preload = img_preload_start;
    g_app_hooks.preload_state = img_preload_state;
    g_res_sources.find_preloaded = img_cache_find;
    g_app_hooks.compiler_link = dev_compiler_link;  // outside release mode
    g_res_sources.find_linked = dev_find_linked;
    g_res_sources.read_linked = dev_read_linked;
    g_app_hooks.make_trees = make_trees;
    g_wnd_hooks.canvas_alloc = make_canvas;
    g_tree_payload_ops.menu_new = tree_attach_menu_item;
    g_wnd_hooks.menu_destroy = destroy_window_menus;
    g_wnd_hooks.tray_icon_remove = tray_remove;
    g_wnd_hooks.window_cmd_name = window_cmd_name;
    g_app_hooks.menus_destroy = destroy_all_menus;
    g_wnd_hooks.mark_full_redraw = mark_full_redraw;
    g_app_hooks.menubar_register = wnd_menubar_register;
    g_frame_hooks.menubar_autohide = wnd_menubar_autohide;
    // The engine draws the menus: the popup, the bar over window 0 and what it opens.
    g_frame_hooks.popup_track = menu_popup_track;
    g_wnd_hooks.menubar_click = menu_bar_click;
    g_comp_hooks.present_overlay = present_overlays;
    g_wnd_hooks.edit_input = edit_child_input;
    g_app_hooks.leave_fullscreen = leave_fullscreen;
    g_app_hooks.start_devices = start_devices;
    g_app_hooks.stop_readers = stop_readers;
    g_app_hooks.release_all = release_all;
    g_app_hooks.text_buf_create = make_text_buf;
    app_wire_startup_stamps();  // last: it wraps hooks set above
}
