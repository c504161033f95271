// Where the frame step, start-up and shutdown call into subsystems that register
// themselves: each entry defaults to doing nothing (a run returns 0, a check passes),
// and the owning subsystem installs its function at start-up or in its tests.
#pragma once
#include <cstdint>

#include "core/hook_defaults.h"

struct WindowRec;

struct FrameHooks {
    void (*input_poll)();    // main loop, every pass before the frame
    void (*ogv_timing)();    // a movie playing into a layer advances to its frame
    void (*input_update)();
    int64_t (*task_run_tree)();         // one script pass over the task tree
    void (*comp_commit_pending)();      // pending visibility and opacity of the layers
    uint8_t (*movie_blocks_drawing)();  // a movie covers the windows this frame
    int32_t (*comp_window)(WindowRec* w);
    void (*show_window)(int32_t number);
    void (*emote_progress)(uint32_t elapsed_ms);  // inside the pacing
    void (*emote_redraw_check)();
    void (*menubar_autohide)();
    int32_t (*comp_present_gdi)(WindowRec* w);
    void (*comp_dirty_reset)();
    // Shows the first submenu of menu set `set` at x, y; the chosen command id, 0 when dismissed.
    int32_t (*popup_track)(int32_t set, int32_t x, int32_t y);
    void (*wnd_redraw)(WindowRec* w);  // paint: present the window's picture
};

struct AppHooks {
    // start-up, in this order
    void (*kern_select)();
    int (*bind_codec_libraries)();   // nonzero: a required library is missing
    int (*compiler_link)();          // nonzero stops
    void (*build_tables)();          // the run's tables, once
    void (*start_readers)();         // decoder, file reader and preload threads
    int (*load_project_settings)();  // nonzero stops; sets window 0's size
    const char* (*caption)();        // the game caption (CP932)
    void (*make_trees)();
    void (*start_devices)();         // joysticks and optional libraries
    int (*vm_start_system)();        // nonzero: close requested, start-up returns 1
    int (*start_workers)();          // -1 stops
    int (*snd_start)();              // nonzero stops
    void (*after_threads)();         // timer bases, memory save slots
    int (*d3d_start)();              // 1 CPU drawing instead, -1 fails
    // shutdown
    uint8_t (*preload_state)();  // 0xFF never started, 0 running, 9 finished
    uint8_t (*sound_state)();    // 0xFF never started, 0 running, 1 stopped
    void (*stop_workers)();
    void (*stop_readers)();      // file reader and decoder
    void (*release_all)();       // players, devices, movies, menus, libraries

    // Steps whose modules register later; each defaults to doing nothing (a load
    // finds nothing, leaving full screen succeeds).
    // the run's tables
    void (*rand_seed)(uint32_t seed) = hook_none_u32;  // the engine's random generator
    void (*text_buf_create)() = hook_none;             // the message text buffer
    void (*save_slots_clear)() = hook_none;            // the 500 memory save slots
    void (*free_text_surfaces)() = hook_none;          // the font slots' backend fonts and glyph cells
    // start-up
    void (*start_preload)() = hook_none;        // the preload thread (its state: preload_state)
    void (*dwm_off)() = hook_none;              // desktop composition off, when asked for
    void (*show_cursor)(int32_t show) = hook_none_i32;
    void (*menubar_register)() = hook_none;     // the full-screen menu bar's window
    uint8_t (*emote_load)() = hook_absent;      // 1 when the character runtime is present
    // shutdown
    void (*emote_release)() = hook_none;        // players and the driver
    void (*d3d_release)() = hook_none;          // targets and every device object
    void (*movie_close)() = hook_none;
    void (*menus_destroy)() = hook_none;        // the three menu sets
    int (*leave_fullscreen)() = hook_ok;        // 0 when window 0 left full screen
    void (*flash_release)() = hook_none;        // the control and its window
    void (*emote_unload)() = hook_none;         // the runtime's libraries
};

// 1 while the character runtime start-up loaded is present (set by start-up only).
extern uint8_t g_emote_present;

extern FrameHooks g_frame_hooks;
extern AppHooks g_app_hooks;
// Puts every entry back to its default.
void frame_hooks_reset();
