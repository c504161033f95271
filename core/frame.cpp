// The loop's shared state and the default hook entries.
#include "core/frame.h"

#include "core/frame_hooks.h"
#include "core/window.h"

std::atomic<uint8_t> g_running{1};
uint8_t g_frame_thread_mode;
int32_t g_frame_rate = 60;
int32_t g_frame_skip = 1;
uint32_t g_pace_acc;
uint32_t g_last_tick;
uint32_t g_frame_time;
uint64_t g_frame_count;
uint64_t g_pass_count;
uint64_t g_pass_again;
uint8_t g_frame_late[3];
int32_t g_fps_counters[3];
int32_t g_fps_steps;
int32_t g_fps_drawn;
uint8_t g_frame_thread_state = 0xFF;
PlatThread g_frame_thread;
std::atomic<uint8_t> g_quit_confirm_open{0};
PopupRequest g_popup_request;
uint8_t g_relaunch;
int32_t g_show_cmd;

namespace {
void none() {}
void none_u32(uint32_t) {}
void none_window(WindowRec*) {}
void show(int32_t number) { wnd_show(number, 1); }
int64_t no_tasks() { return 0; }
uint8_t no_movie() { return 0; }
int32_t drawn_ok(WindowRec*) { return 0; }
int32_t no_choice(int32_t, int32_t, int32_t) { return 0; }
int ok() { return 0; }
const char* no_caption() { return ""; }
uint8_t never_started() { return 0xFF; }

constexpr FrameHooks k_frame_defaults{
    .input_poll = none,
    .ogv_timing = none,
    .input_update = none,
    .task_run_tree = no_tasks,
    .comp_commit_pending = none,
    .movie_blocks_drawing = no_movie,
    .comp_window = drawn_ok,
    .show_window = show,
    .emote_progress = none_u32,
    .emote_redraw_check = none,
    .menubar_autohide = none,
    .comp_present_gdi = drawn_ok,
    .comp_dirty_reset = none,
    .popup_track = no_choice,
    .wnd_redraw = none_window,
};
constexpr AppHooks k_app_defaults{
    .kern_select = none,
    .sys_check = ok,
    .bind_codec_libraries = ok,
    .compiler_link = ok,
    .build_tables = none,
    .start_readers = none,
    .load_project_settings = ok,
    .caption = no_caption,
    .make_trees = none,
    .start_devices = none,
    .vm_start_system = ok,
    .start_workers = ok,
    .snd_start = ok,
    .after_threads = none,
    .d3d_start = ok,
    .preload_state = never_started,
    .sound_state = never_started,
    .stop_workers = none,
    .stop_readers = none,
    .release_all = none,
};
}  // namespace

FrameHooks g_frame_hooks = k_frame_defaults;
AppHooks g_app_hooks = k_app_defaults;

void frame_hooks_reset() {
    g_frame_hooks = k_frame_defaults;
    g_app_hooks = k_app_defaults;
}

void frame_count_drawn() { g_fps_counters[2]++; }

void frame_fps_reset() {
    g_fps_counters[0] = g_fps_counters[1] = g_fps_counters[2] = 0;
    g_fps_steps = g_fps_drawn = 0;
}
