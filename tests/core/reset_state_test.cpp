// Each subsystem's state reset gives back what the process started with: the values
// are taken before any test runs, every one is spoilt, and the reset must bring each
// back. A global left out of its reset, or a reset value that differs from the
// global's initialiser, fails here by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/input.h"
#include "core/pack.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/sys.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/comp.h"
#include "graphics/img_cache.h"
#include "media/media.h"
#include "script/save.h"
#include "script/vm.h"

namespace {

// Compared field by field, since a bytewise compare would also count any padding, which an
// assignment need not carry over. Being a non-template, this overload wins over the template below
// for the same arguments. A field added to ViewGeom must be added here too, or its reset goes
// unchecked.
bool same(const ViewGeom& a, const ViewGeom& b) {
    return a.w == b.w && a.h == b.h && a.fullscreen_w == b.fullscreen_w && a.fullscreen_h == b.fullscreen_h &&
           a.fullscreen == b.fullscreen && a.maximized == b.maximized && a.x == b.x && a.y == b.y &&
           a.fit_kind == b.fit_kind;
}
// Field by field for the same reason: 0x5A bytes left in padding after a reset that assigns the
// fields must not count as a difference.
bool same(const PopupRequest& a, const PopupRequest& b) { return a.set == b.set && a.x == b.x && a.y == b.y; }
// Fallback for types without an overload of their own. It needs a type whose equal values have
// equal bytes; a struct with padding should get its own overload above.
template <class T>
bool same(const T& a, const T& b) {
    // With an array argument T is the array type itself, so sizeof covers every element: an array
    // of four 4-byte ints compares 16 bytes, not a pointer.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Hides the global's type behind two closures, so that one list can mix ints, arrays, vectors and
// atomics. The closures refer to the global itself, which lives as long as the process.
struct Global {
    std::string name;
    // Must leave a value that differs from the start value, or at_start would hold even if the
    // reset did nothing.
    std::function<void()> spoil;
    std::function<bool()> at_start;
};

// Plain values and arrays of them: every byte spoilt.
template <class T>
struct Copy {
    // The wrapper lets T be an array: an array cannot be copied or returned by itself, but a
    // struct holding one can be allocated like any object.
    T value;
};
// Takes the global by reference so that an array keeps its length. Suits only types whose bytes
// may be overwritten: one that owns memory, such as a vector, would lose its pointers here and
// needs a helper of its own.
template <class T>
Global plain(const char* name, T& g) {
    // std::function needs closures that can be copied, and the table's initialiser lists copy each
    // Global; the copies share this one snapshot.
    auto start = std::make_shared<Copy<T>>();
    // The snapshot is taken when the helper is called, not when the test runs. A global with a
    // constant initialiser already has its value then, whichever source file is initialised first.
    std::memcpy(static_cast<void*>(&start->value), &g, sizeof g);
    // A 4-byte int becomes 0x5A5A5A5A, or 1515870810, so a start value of 0 or 1 is clearly gone.
    // Pointers and hooks become unusable as well: until the reset has run, nothing may follow
    // them, the reset included.
    return {name, [&g] { std::memset(static_cast<void*>(&g), 0x5A, sizeof g); },
            [&g, start] { return same(g, start->value); }};
}
// An atomic cannot be copied and should not be written bytewise, so the snapshot and both closures
// go through load and store.
template <class T>
Global atomic(const char* name, std::atomic<T>& g) {
    const T start = g.load();
    // One more than the start value is enough to differ: 0 becomes 1. The cast brings the sum back
    // to T, since small integer types are widened by the addition.
    return {name, [&g, start] { g.store(T(start + 1)); }, [&g, start] { return g.load() == start; }};
}

// Containers start empty: spoilt by filling.
template <class T>
Global list(const char* name, std::vector<T>& g) {
    // No snapshot is needed, as the start value is known to be empty. Three default elements make
    // the size nonzero, whatever the element type.
    return {name, [&g] { g.assign(3, T{}); }, [&g] { return g.empty(); }};
}
template <size_t N>
Global texts(const char* name, std::array<std::string, N>& g) {
    // Every slot is filled and every slot is checked, so a reset loop that stops one short of N
    // fails.
    return {name, [&g] { g.fill("spoilt"); },
            [&g] { return std::all_of(g.begin(), g.end(), [](const std::string& s) { return s.empty(); }); }};
}

// The image cache starts empty: spoilt by one entry of its own in every group (the
// reset must release it), back when every group is empty again.
Global image_cache() {
    return {"g_img_cache",
            [] {
                for (ImgCacheGroup& g : g_img_cache) {
                    // Both blocks come from the C heap, so the reset has to release them with
                    // free. The values are given by position: a change in the order of
                    // ImgCacheEntry's fields must be followed here. Slot 0 is overwritten without
                    // being released, so it must own nothing yet.
                    g.entries[0] = ImgCacheEntry{static_cast<char*>(std::calloc(1, 8)), 4, 1,
                                                 static_cast<PixelBuf*>(std::calloc(1, 8)), 1, 1, 1};
                    // Matches the single slot filled above; a reset that walks the entries by
                    // count meets only valid pointers.
                    g.count = 1;
                }
            },
            [] {
                // The pointers are checked besides the count, so a reset that only sets the count
                // to 0 and leaves them in the slot fails.
                for (const ImgCacheGroup& g : g_img_cache)
                    if (g.count != 0 || g.entries[0].name || g.entries[0].pixels) return false;
                return true;
            }};
}

// Owned buffers start null: spoilt by a buffer of their own (the reset must free it).
template <size_t N>
Global buffers(const char* name, uint8_t* (&g)[N]) {
    return {name, [&g] {
                // These are spoilt together with the size globals listed beside them, which then
                // no longer describe the 4-byte blocks. The reset must therefore free by pointer
                // and not rely on a size or capacity.
                for (uint8_t*& p : g) p = static_cast<uint8_t*>(std::malloc(4));
            },
            [&g] { return std::all_of(std::begin(g), std::end(g), [](const uint8_t* p) { return !p; }); }};
}

// Pairs a reset with the globals it answers for. The list is kept by hand: a new global is checked
// only once it is added here, with the helper that fits its type.
struct Subsystem {
    const char* reset_name;
    void (*reset)();
    std::vector<Global> globals;
};

// Built while the process starts, so it holds the initialisers' values.
const std::vector<Subsystem> k_subsystems = {
    {"frame_reset_state",
     frame_reset_state,
     {atomic("g_running", g_running), plain("g_frame_thread_mode", g_frame_thread_mode),
      plain("g_frame_rate", g_frame_rate), plain("g_frame_skip", g_frame_skip), plain("g_pace_acc", g_pace_acc),
      plain("g_last_tick", g_last_tick), plain("g_frame_time", g_frame_time), plain("g_frame_count", g_frame_count),
      plain("g_pass_count", g_pass_count), plain("g_pass_again", g_pass_again), plain("g_frame_late", g_frame_late),
      plain("g_fps_counters", g_fps_counters), plain("g_fps_steps", g_fps_steps), plain("g_fps_drawn", g_fps_drawn),
      plain("g_frame_thread_state", g_frame_thread_state), atomic("g_quit_confirm_open", g_quit_confirm_open),
      plain("g_popup_request", g_popup_request), plain("g_relaunch", g_relaunch), plain("g_show_cmd", g_show_cmd),
      plain("g_draw_during_movie", g_draw_during_movie)}},
    {"wnd_reset_state",
     wnd_reset_state,
     {plain("g_window_alive", g_window_alive), plain("g_evt_key", g_evt_key),
      plain("g_evt_mouse_button", g_evt_mouse_button), plain("g_menu_event", g_menu_event),
      plain("g_evt_maximize", g_evt_maximize), plain("g_evt_minimize", g_evt_minimize),
      plain("g_evt_close", g_evt_close), plain("g_evt_caption_dblclk", g_evt_caption_dblclk),
      plain("g_sizing_border", g_sizing_border), plain("g_window_style_mode", g_window_style_mode),
      plain("g_caption_hold_pause", g_caption_hold_pause), plain("g_restore_pending", g_restore_pending),
      plain("g_view", g_view), plain("g_frame_change_pending", g_frame_change_pending),
      plain("g_frame_extra_w", g_frame_extra_w), plain("g_frame_extra_h", g_frame_extra_h),
      plain("g_monitor_rect", g_monitor_rect), plain("g_monitor_index", g_monitor_index),
      plain("g_menubar_h", g_menubar_h), plain("g_menubar_visible", g_menubar_visible),
      plain("g_menu_strip_h", g_menu_strip_h)}},
    {"input_reset",
     input_reset,
     {plain("g_key_state", g_key_state), plain("g_key_prev", g_key_prev),
      plain("g_sysvalue_table", g_sysvalue_table), plain("g_sysvalue_table2", g_sysvalue_table2),
      plain("g_key_callbacks", g_key_callbacks), plain("g_focus_window", g_focus_window),
      plain("g_mouse_input_on", g_mouse_input_on), plain("g_skip_keys_on", g_skip_keys_on),
      plain("g_joystick_on", g_joystick_on), plain("g_cursor_autohide", g_cursor_autohide),
      plain("g_cursor_autohide_ms", g_cursor_autohide_ms), plain("g_cursor_shown", g_cursor_shown),
      plain("g_cursor_pending", g_cursor_pending), plain("g_joy_count", g_joy_count),
      plain("g_joy_found", g_joy_found), plain("g_joy_connected", g_joy_connected),
      plain("g_joy_info", g_joy_info), atomic("g_mouse_moved", g_mouse_moved),
      atomic("g_wheel_delta", g_wheel_delta), plain("g_touch_countdown", g_touch_countdown),
      atomic("g_drag_request", g_drag_request), atomic("g_drag_lparam", g_drag_lparam)}},
    {"shell_reset_state",
     shell_reset_state,
     {plain("g_release_mode", g_release_mode), plain("g_embedded_data", g_embedded_data),
      plain("g_saver_build", g_saver_build), plain("g_folder_read_only", g_folder_read_only),
      plain("g_data_base", g_data_base), plain("g_exe_plain_size", g_exe_plain_size),
      plain("g_exe_total_size", g_exe_total_size)}},
    {"sys_reset_state",
     sys_reset_state,
     {plain("g_os_code", g_os_code), plain("g_desktop_w", g_desktop_w), plain("g_desktop_h", g_desktop_h),
      plain("g_desktop_bpp", g_desktop_bpp), plain("g_desktop_hz", g_desktop_hz),
      plain("g_dx_version", g_dx_version), plain("g_client_size", g_client_size),
      plain("g_fullscreen_bpp", g_fullscreen_bpp), plain("g_start_time", g_start_time),
      plain("g_worker_count", g_worker_count), plain("g_cpu_count", g_cpu_count)}},
    {"vm_reset_state",
     vm_reset_state,
     {plain("g_project_cfg", g_project_cfg), plain("g_debug_mode", g_debug_mode),
      plain("g_vm_last_error", g_vm_last_error), plain("vm_read_file", vm_read_file)}},
    {"pack_reset_state",
     pack_reset_state,
     {texts("g_pack_names", g_pack_names), plain("g_pack_count", g_pack_count),
      plain("g_pack_entry_count", g_pack_entry_count), list("g_pack_hashes", g_pack_hashes),
      list("g_pack_numbers", g_pack_numbers), list("g_pack_offsets", g_pack_offsets),
      texts("g_update_pack_paths", g_update_pack_paths), plain("g_pack_last_report", g_pack_last_report),
      plain("g_pack_inflate", g_pack_inflate)}},
    {"res_reset_state",
     res_reset_state,
     {plain("g_prefer_loose_debug", g_prefer_loose_debug), plain("g_prefer_loose_release", g_prefer_loose_release),
      plain("g_image_ext_order", g_image_ext_order), plain("g_sound_ext_order", g_sound_ext_order),
      plain("g_res_sources", g_res_sources)}},
    {"comp_reset_state",
     comp_reset_state,
     {plain("g_canvas_mode", g_canvas_mode), plain("g_gpu_redraw", g_gpu_redraw),
      plain("g_gpu_active", g_gpu_active), plain("g_comp_hooks", g_comp_hooks)}},
    {"img_cache_reset_state",
     img_cache_reset_state,
     {image_cache(), plain("g_img_cache_copy_hook", g_img_cache_copy_hook)}},
    {"save_reset_state",
     save_reset_state,
     {buffers("g_save_staged", g_save_staged), plain("g_save_staged_size", g_save_staged_size),
      plain("g_save_last_error", g_save_last_error), buffers("g_mem_slot_buf", g_mem_slot_buf),
      plain("g_mem_slot_cap", g_mem_slot_cap), plain("g_mem_slot_len", g_mem_slot_len),
      plain("g_mem_slot_pos", g_mem_slot_pos)}},
    {"snd_reset_state",
     snd_reset_state,
     {plain("g_snd_mode", g_snd_mode), atomic("g_snd_init_done", g_snd_init_done),
      atomic("g_snd_thread_state", g_snd_thread_state), plain("g_snd_all_paused", g_snd_all_paused),
      plain("g_snd_host", g_snd_host), plain("g_snd_read_file", g_snd_read_file),
      plain("g_snd_wait_pump", g_snd_wait_pump)}},
};

// Also leaves the listed globals at their start values for tests that run later in the same
// process, provided the resets work.
TEST(ResetState, EachResetGivesBackTheStartValues) {
    for (const Subsystem& s : k_subsystems) {
        SCOPED_TRACE(s.reset_name);
        // All of the subsystem's globals are spoilt before the one reset call, so none can look
        // right merely because it was never touched.
        for (const Global& g : s.globals) g.spoil();
        s.reset();
        // EXPECT rather than ASSERT, so one run names every global that was missed, not just the
        // first.
        for (const Global& g : s.globals) EXPECT_TRUE(g.at_start()) << g.name << " is not its start value";
    }
}

}  // namespace
