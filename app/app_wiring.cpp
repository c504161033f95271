/*
 * Copies function pointers from the subsystems' five const export tables into the mutable hook
 * tables that the layers below call through. Each part stores its own members and leaves the rest
 * of a shared table alone, so a part can be installed without the others. A few parts also call
 * registration functions, which run at once rather than when the engine reaches a hook.
 * app_wire_subsystems runs the whole set and ends by passing two frame entries through the stamp
 * functions. It has to finish before app_build_tables runs, because that function calls rand_seed
 * and text_buf_create through g_app_hooks.
 */
#include "app/app_wiring.h"

#include "app/app_tables.h"
#include "core/codecs.h"
#include "core/core_exports.h"
#include "core/frame_hooks.h"
#include "core/input.h"
#include "core/res.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/graphics_exports.h"
#include "graphics/img_cache.h"
#include "graphics/img_decode.h"
#include "graphics/obj_free.h"
#include "graphics/present.h"
#include "imaging/draw.h"
#include "imaging/effects.h"
#include "imaging/imaging_cmds.h"
#include "imaging/imaging_exports.h"
#include "imaging/resize.h"
#include "imaging/text.h"
#include "media/media.h"
#include "media/media_exports.h"
#include "media/ogv.h"
#include "platform/ui.h"
#include "script/save.h"
#include "script/sched.h"
#include "script/script_exports.h"
#include "script/sysvar.h"
#include "script/vm.h"

namespace {
// References, not copies: they bind to the export tables without reading them, so nothing here
// depends on the order in which other files' globals are set up. The entries are read when a
// wiring function runs.
const CoreExports& cx = g_core_exports;
const GraphicsExports& gx = g_graphics_exports;
const ScriptExports& sx = g_script_exports;
const ImagingExports& ix = g_imaging_exports;
const MediaExports& mx = g_media_exports;

// Steps of start-up and shutdown that take several subsystems.
void start_readers() {
    // The decoder thread is started before the file thread and stop_readers stops them in the
    // reverse order, so keep the two functions mirrored.
    app_start_decoder_thread();
    app_start_file_thread();
}
void stop_readers() {
    img_preload_stop();  // it reads through the file reader and the decoder
    app_stop_file_thread();
    app_stop_decoder_thread();
}
void release_all() {
    save_free_blocks(-1);
    codec_unload_all();
    present_release();
}

// The core's own entries that stay empty on the bare core.
void wire_core() {
    input_register_key_callbacks();
    g_frame_hooks.input_poll = cx.input_poll;
    g_frame_hooks.input_update = cx.input_update;
    g_frame_hooks.menubar_autohide = cx.menubar_autohide;
    g_app_hooks.bind_codec_libraries = cx.bind_codec_libraries;
    g_app_hooks.compiler_link = cx.compiler_link;  // outside release mode
    g_app_hooks.menubar_register = cx.menubar_register;
    g_app_hooks.make_trees = cx.make_trees;
    g_app_hooks.start_devices = cx.start_devices;
    g_app_hooks.show_cursor = cx.show_cursor;
    g_app_hooks.leave_fullscreen = cx.leave_fullscreen;
    g_app_hooks.menus_destroy = cx.menus_destroy;
    // Two menu teardown entries with similar names: the program's hook above takes
    // cx.menus_destroy, the window's hook here takes cx.window_menus_destroy.
    g_wnd_hooks.menu_destroy = cx.window_menus_destroy;
    g_tree_payload_ops.menu_new = cx.menu_new;
    g_tree_payload_ops.menu_free_tree = cx.menu_free_tree;
    g_res_sources.find_linked = cx.find_linked;
    g_res_sources.read_linked = cx.read_linked;
}

// Kept out of app_wire_graphics, so a caller that installs only that part gets the layers and the
// frame steps but not the preload, kernel choice and canvas entries set here.
void wire_graphics_start() {
    g_app_hooks.kern_select = gx.kern_select;
    g_app_hooks.start_preload = gx.start_preload;
    g_app_hooks.preload_state = gx.preload_state;
    g_res_sources.find_preloaded = gx.find_preloaded;
    g_wnd_hooks.canvas_alloc = gx.canvas_alloc;
    g_wnd_hooks.mark_full_redraw = gx.mark_full_redraw;
}

// The texture renderer: started only when the character runtime turned device drawing on.
void wire_texture_renderer() {
    // The entries are stored whether or not the renderer is ever started. They spread over five
    // tables: program, window, composition, object freeing and drawing.
    g_app_hooks.d3d_start = gx.d3d_start;
    g_app_hooks.d3d_release = gx.d3d_release;
    g_wnd_hooks.d3d_reset_request = gx.d3d_reset_request;
    g_wnd_hooks.d3d_emote_matrices = gx.d3d_emote_matrices;
    g_comp_hooks.d3d_render_frame = gx.d3d_render_frame;
    g_obj_free_ops.tex_release = gx.tex_release;
    g_draw_ops.paste_sprite = gx.paste_sprite;
    g_draw_ops.capture = gx.capture;
}

void wire_script_rest() {
    // app_build_tables seeds the generator through this entry, so it must be in place before the
    // start-up step that builds the tables.
    g_app_hooks.rand_seed = sx.rand_seed;
    g_app_hooks.after_threads = sx.after_threads;
    g_app_hooks.save_slots_clear = sx.save_slots_clear;
    g_wnd_hooks.window_cmd_name = sx.window_cmd_name;
    g_wnd_hooks.tray_icon_remove = sx.tray_icon_remove;
}

// System variables 122 and 123 are the message text and its width classes.
void wire_text_sysvars() {
    // Static because its address is handed to sysvar_set_host and must stay valid after this
    // function returns.
    static SysvarHost host;
    // Starts from the current host so that its other members survive; only the two text entries
    // are replaced. The copy is a snapshot, so a later change to the earlier host object does not
    // reach this one.
    host = *sysvar_host();
    host.text = ix.text_read;
    host.set_text = ix.text_write;
    sysvar_set_host(&host);
}

void wire_imaging() {
    imaging_register_commands();  // layers, drawing, text styles and the message text
    resize_register_jobs();
    g_draw_ops.resize = ix.resize;
    g_draw_ops.rotate = ix.rotate;
    g_draw_ops.rotate_smooth = ix.rotate_smooth;
    g_draw_ops.effect = ix.effect;
    g_obj_free_ops.free_anim = ix.free_anim;
    // app_build_tables calls this entry to create the text buffer, so leaving it out breaks
    // start-up and not just text drawing.
    g_app_hooks.text_buf_create = ix.text_buf_create;
    g_app_hooks.free_text_surfaces = ix.free_text_surfaces;
    g_vm_host.text_buf_reset = ix.text_buf_reset;
    wire_text_sysvars();
    // The engine draws the menus: the popup, the bar over window 0 and what it opens.
    g_frame_hooks.popup_track = ix.popup_track;
    g_wnd_hooks.menubar_click = ix.menubar_click;
    g_wnd_hooks.edit_input = ix.edit_input;
    g_comp_hooks.present_overlay = ix.present_overlay;
    plat_ui_set_box_painter(ix.box_paint);  // message boxes the desktop cannot show
}

void wire_sound() {
    // The sound tree's payloads come in through this call, which is why app_wire_subsystems does
    // not list that part itself.
    app_wire_sound_payloads();
    snd_register_commands();
    snd_bind_host();
    g_app_hooks.snd_start = mx.snd_start;
    g_app_hooks.sound_state = mx.sound_state;
    // Assigns the whole struct by position, the setter first and the reader second, so the order
    // here must follow the order of the struct's members.
    g_vm_sound_hooks = {mx.set_sound_mode, mx.sound_mode};
}

// The decoder's and the device's entries for the players exist only while the runtime is
// loaded.
uint8_t load_character_runtime() {
    // The load result decides whether the two tables are copied. On zero both keep what they held
    // before, and the caller gets the same zero back.
    const uint8_t present = mx.emote_load();
    if (present) {
        g_img_emote_ops = *mx.emote_image_ops;
        g_d3d_emote_hooks = *mx.emote_device_hooks;
    }
    return present;
}
void unload_character_runtime() {
    // The decoder's table goes back to the absent set before the unload, so image decoding no
    // longer finds the player entries by the time emote_unload runs.
    g_img_emote_ops = g_img_emote_absent;
    mx.emote_unload();
}

void wire_character_players() {
    // Loading and unloading go through the local wrappers because the decoder's table has to
    // change with them. Nothing is loaded here; that waits until the engine calls the hook.
    g_app_hooks.emote_load = load_character_runtime;
    g_app_hooks.emote_release = mx.emote_release;
    g_app_hooks.emote_unload = unload_character_runtime;
    g_frame_hooks.emote_progress = mx.emote_progress;
    g_frame_hooks.emote_redraw_check = mx.emote_redraw_check;
    g_cg_emote_handover = mx.emote_handover;
}
}  // namespace

void app_wire_layer_payloads() {
    g_tree_payload_ops.layer_root = gx.layer_root;
    g_tree_payload_ops.layer_new = gx.layer_new;
    g_tree_payload_ops.layer_canvas = gx.layer_canvas;
    g_tree_payload_ops.layer_swap = gx.layer_swap;
    g_tree_payload_ops.layer_mark_dirty = gx.layer_mark_dirty;
    g_tree_payload_ops.layer_hit = gx.layer_hit;
    g_tree_payload_ops.layer_free_tree = gx.layer_free_tree;
}

// Stores the plain redraw entry. Running this part again after app_wire_subsystems would drop the
// stamping wrapper, while repeating the whole wiring does not stack wrappers, since the plain
// entry is put back first.
void app_wire_graphics_frame() {
    g_frame_hooks.comp_commit_pending = gx.commit_pending;
    g_frame_hooks.comp_window = gx.compose_window;
    g_frame_hooks.comp_present_gdi = gx.present_gdi;
    g_frame_hooks.comp_dirty_reset = gx.dirty_reset;
    g_frame_hooks.wnd_redraw = gx.redraw;
    g_app_hooks.start_workers = gx.start_workers;
    g_app_hooks.stop_workers = gx.stop_workers;
}

void app_wire_graphics() {
    app_wire_layer_payloads();
    app_wire_graphics_frame();
    // The two parts above only store pointers; this call does graphics' own registrations, so
    // installing those parts alone leaves them out.
    graphics_init();
}

void app_wire_task_payloads() {
    g_tree_payload_ops.task_root = sx.task_root;
    g_tree_payload_ops.task_new = sx.task_new;
    g_tree_payload_ops.task_protect = sx.task_protect;
    g_tree_payload_ops.task_free_tree = sx.task_free_tree;
}

void app_wire_script_pause() {
    g_wnd_hooks.scripts_pause = sx.pause;
    g_wnd_hooks.scripts_resume = sx.resume;
    g_wnd_hooks.scripts_update_pause = sx.update_pause;
}

void app_wire_script() {
    app_wire_task_payloads();
    app_wire_script_pause();
    g_app_hooks.load_project_settings = sx.load_project_settings;
    g_app_hooks.caption = sx.caption;
    g_app_hooks.vm_start_system = sx.start_system;
    // The plain script pass; app_wire_subsystems later reads this member back to wrap it, so this
    // store must come before that step.
    g_frame_hooks.task_run_tree = sx.run_pass;
}

void app_wire_sound_payloads() {
    g_tree_payload_ops.sound_root = mx.sound_root;
    g_tree_payload_ops.sound_new = mx.sound_new;
    g_tree_payload_ops.sound_free_tree = mx.sound_free_tree;
}

void app_wire_movie() {
    g_frame_hooks.movie_blocks_drawing = mx.movie_blocks_drawing;
    g_wnd_hooks.movie_events = mx.movie_events;
    g_wnd_hooks.relayout_movie = mx.relayout_movie;
    g_app_hooks.movie_close = mx.movies_close;
}

void app_wire_ogv() {
    g_frame_hooks.ogv_timing = mx.ogv_timing;
    // Unlike the store above, this takes effect during wiring and not at a later frame.
    ogv_track_target();
}

void app_wire_flash() {
    g_app_hooks.flash_release = mx.flash_release;
    g_app_hooks.dwm_off = mx.dwm_off;
    g_wnd_hooks.relayout_flash = mx.relayout_flash;
}

void app_wire_subsystems() {
    wire_core();
    app_wire_graphics();
    wire_graphics_start();
    wire_texture_renderer();
    app_wire_script();
    wire_script_rest();
    wire_sound();
    app_wire_movie();
    app_wire_ogv();
    app_wire_flash();
    wire_imaging();
    wire_character_players();
    // The program's own steps.
    g_app_hooks.build_tables = app_build_tables;
    g_app_hooks.start_readers = start_readers;
    g_app_hooks.stop_readers = stop_readers;
    g_app_hooks.release_all = release_all;
    // Last: they wrap entries installed above.
    g_frame_hooks.task_run_tree = app_stamp_pass(g_frame_hooks.task_run_tree);
    // The stamp function keeps the pointer it is given at this moment, so the final redraw entry
    // must already be installed. With stamping off it returns the same pointer and the store
    // changes nothing.
    g_frame_hooks.wnd_redraw = app_stamp_redraw(g_frame_hooks.wnd_redraw);
}
