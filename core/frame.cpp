// The loop's shared state and the default hook entries.
#include "core/frame.h"

#include "core/frame_hooks.h"
#include "core/window.h"

// Holds the values that the frame step, pacing and reader threads share, and the two hook tables
// through which they call subsystems. Small setters let other modules change single values. The
// tables start as copies of constant defaults, so calls through them work before a subsystem
// installs its own function. One reset restores the values and another the tables; neither does
// the other's work.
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
uint8_t g_draw_during_movie;
int32_t g_fps_counters[3];
int32_t g_fps_steps;
int32_t g_fps_drawn;
uint8_t g_frame_thread_state = 0xFF;
PlatThread g_frame_thread;
std::atomic<uint8_t> g_quit_confirm_open{0};
std::atomic<uint8_t> g_fio_waiting{1};
std::atomic<uint8_t> g_decoder_waiting{1};
PopupRequest g_popup_request;
uint8_t g_relaunch;
int32_t g_show_cmd;

// Every value above as the process starts. The thread handle and the readers' idle
// words stay: they belong to threads that may still be running.
void frame_reset_state() {
    // No frame may run during this call: most of these fields are plain variables, written here
    // without a lock.
    g_running.store(1);
    g_frame_thread_mode = 0;
    g_frame_rate = 60;
    g_frame_skip = 1;
    // Dropping the fraction restarts the period sequence. At rate 60 the step is 1092266, so the
    // first period is 16 ms with 43690 carried, and the next is 17 ms.
    g_pace_acc = 0;
    g_last_tick = 0;
    g_frame_time = 0;
    g_frame_count = 0;
    g_pass_count = 0;
    g_pass_again = 0;
    g_frame_late[0] = g_frame_late[1] = g_frame_late[2] = 0;
    frame_fps_reset();
    g_frame_thread_state = 0xFF;
    g_quit_confirm_open.store(0);
    g_popup_request = PopupRequest{};
    g_relaunch = 0;
    g_show_cmd = 0;
    g_draw_during_movie = 0;
}

void frame_passes_reset() {
    g_pass_count = 0;
    g_pass_again = 0;
}
void frame_pass_again_request() { g_pass_again = 1; }
// Pacing tests only bit 0, so 2 disables skipping and 3 enables it.
void frame_skip_set(int32_t skip) { g_frame_skip = skip; }
void frame_thread_mode_set(uint8_t on) { g_frame_thread_mode = on; }
// Replaces the whole request, so a second call before the first is taken overwrites it.
void frame_popup_request(uint8_t set, int32_t x, int32_t y) { g_popup_request = PopupRequest{set, x, y}; }
void frame_relaunch_set(uint8_t relaunch) { g_relaunch = relaunch; }
void frame_draw_during_movie_set(uint8_t on) { g_draw_during_movie = on; }
void frame_decoder_waiting_set(uint8_t waiting) { g_decoder_waiting.store(waiting); }

namespace {
void show(int32_t number) { wnd_show(number, 1); }
int32_t drawn_ok(WindowRec*) { return 0; }
int32_t no_choice(int32_t, int32_t, int32_t) { return 0; }
const char* no_caption() { return ""; }
// Zero would mean running, so the shared zero default cannot serve here.
uint8_t never_started() { return 0xFF; }

constexpr FrameHooks k_frame_defaults{
    .input_poll = hook_none,
    .ogv_timing = hook_none,
    .input_update = hook_none,
    .task_run_tree = hook_zero,
    .comp_commit_pending = hook_none,
    .movie_blocks_drawing = hook_absent,
    .comp_window = drawn_ok,
    .show_window = show,
    .emote_progress = hook_none_u32,
    .emote_redraw_check = hook_none,
    .menubar_autohide = hook_none,
    .comp_present_gdi = drawn_ok,
    .comp_dirty_reset = hook_none,
    .popup_track = no_choice,
    .wnd_redraw = hook_none_window,
};
// Entries not named here take the initializers in the struct; one with neither would be a null
// pointer.
constexpr AppHooks k_app_defaults{
    .kern_select = hook_none,
    .bind_codec_libraries = hook_ok,
    .compiler_link = hook_ok,
    .build_tables = hook_none,
    .start_readers = hook_none,
    .load_project_settings = hook_ok,
    .caption = no_caption,
    .make_trees = hook_none,
    .start_devices = hook_none,
    .vm_start_system = hook_ok,
    .start_workers = hook_ok,
    .snd_start = hook_ok,
    .after_threads = hook_none,
    .d3d_start = hook_ok,
    .preload_state = never_started,
    .sound_state = never_started,
    .stop_workers = hook_none,
    .stop_readers = hook_none,
    .release_all = hook_none,
};
}  // namespace

FrameHooks g_frame_hooks = k_frame_defaults;
AppHooks g_app_hooks = k_app_defaults;

// Drops installed functions too, so subsystems must install theirs again afterwards.
void frame_hooks_reset() {
    g_frame_hooks = k_frame_defaults;
    g_app_hooks = k_app_defaults;
}

void frame_count_drawn() { g_fps_counters[2]++; }

// With a start tick of 0, a first pacing at tick 5000 sees second 5 differ from 0, publishes the
// counts so far and begins a new second.
void frame_fps_reset() {
    g_fps_counters[0] = g_fps_counters[1] = g_fps_counters[2] = 0;
    g_fps_steps = g_fps_drawn = 0;
}
