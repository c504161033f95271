// The heart beat: the process entry and its message loop, the frame step, the frame
// pacing and the optional frame thread, with the state they share.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/thread.h"

// Cleared when the message loop has taken the quit message.
extern std::atomic<uint8_t> g_running;
extern uint8_t g_frame_thread_mode;      // frames run on the frame thread
extern int32_t g_frame_rate;             // frames per second; below 1 paces as 1
extern int32_t g_frame_skip;             // lowest bit: late frames may skip drawing
extern uint32_t g_pace_acc;              // 16.16 ms; only the fraction carries over
extern uint32_t g_last_tick;             // tick at which the current period began
extern uint32_t g_frame_time;            // time stamp of the current frame
extern uint64_t g_frame_count;           // frame steps taken
extern uint64_t g_pass_count;            // script passes run
extern uint64_t g_pass_again;            // a handler asks for another pass this frame
// [0] the previous frame was late, [1] the first frame has been shown, [2] this frame is late
extern uint8_t g_frame_late[3];
// Set by the draw-during-movie services: compose and present while a movie covers the window.
extern uint8_t g_draw_during_movie;
// [0] tick at which the current second began, [1] steps in it, [2] frames drawn in it
extern int32_t g_fps_counters[3];
extern int32_t g_fps_steps;  // counts of the last whole second
extern int32_t g_fps_drawn;
// 0xFF never started, 0 running, 9 finished; under lock 0.
extern uint8_t g_frame_thread_state;
extern PlatThread g_frame_thread;
// The idle words of the two reader threads: 1 unless the thread is working on a
// request (a thread that has not started, or has ended, works on nothing). In
// frame-thread mode the main thread takes window messages only while both read 1.
extern std::atomic<uint8_t> g_fio_waiting;     // the file reader
extern std::atomic<uint8_t> g_decoder_waiting;  // the image decoder
// The image decoder tells whether it waits for a request (1) or works on one (0).
void frame_decoder_waiting_set(uint8_t waiting);
// Set by the main thread while it asks whether to quit; the frame thread reads it.
extern std::atomic<uint8_t> g_quit_confirm_open;
struct PopupRequest {
    uint8_t set;  // 0 none, 1 popup menus, 2 notification-area menu
    int32_t x, y;
};
extern PopupRequest g_popup_request;
extern uint8_t g_relaunch;  // start the program again after shutdown
extern int32_t g_show_cmd;
// Puts the state above back to its start values (tests that run frames or the
// process entry more than once).
void frame_reset_state();
// The script system starts anew: no passes run, none asked for.
void frame_passes_reset();
// A handler asks for another script pass in this frame.
void frame_pass_again_request();
void frame_skip_set(int32_t skip);
void frame_thread_mode_set(uint8_t on);
// The frame step opens a popup set (1 popup menus, 2 notification-area menu) at (x, y).
void frame_popup_request(uint8_t set, int32_t x, int32_t y);
void frame_relaunch_set(uint8_t relaunch);
void frame_draw_during_movie_set(uint8_t on);

// Process entry: returns the exit code: 1 after a fatal error or a failed start-up,
// else 0 on every early exit and the quit message's after a run.
int app_main(int32_t show_cmd);
// Start-up: 0 running, -1 failed (its message shown) or stopped on purpose, 1 the
// script system failed.
int app_init();
// Whether the last app_init that did not run stopped on purpose (no failure).
bool app_init_stopped_on_purpose();
void app_shutdown();

// One frame; nonzero means the program is to close.
uint8_t frame_step();
// Waits out the rest of the frame period; 1 when this frame was late enough that the
// next one skips drawing.
uint8_t frame_pace();
// Starts the pacing period anew: time spent on a long piece of work (a load) does not
// count as lateness of the frame.
void frame_tick_reset();
void frame_count_drawn();
// Zeroes the frames-per-second counts (start-up, after the timer resolution).
void frame_fps_reset();
// A new frame rate from the next pacing step on; the counts of the interrupted second
// are published as the last second's and a new second starts now.
void frame_rate_set(int32_t rate);

// In frame-thread mode starts the frame thread; the result is ignored by start-up.
void app_start_frame_thread();
void app_frame_thread();
// Takes and dispatches waiting window messages (main thread). Off the main thread it
// only lets the main thread have its turn at the messages.
void app_drain_messages();
