// The process entry and the main thread's message loop.
#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/window.h"
#include "platform/file.h"
#include "platform/frame_gate.h"
#include "platform/main_queue.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/window_msg.h"

namespace {

// wParam of the last message the loop took: the quit message's exit code at the end.
int64_t g_last_wparam;

// The loop ends only on the quit message, so whatever raised the quit (a frame step,
// another thread's fatal report, the end command) must lead to one: the close request
// closes window 0, whose end posts it; with window 0 already gone, post it here.
void loop_request_close() {
    app_request_close();
    if (!g_windows[0] || g_window_alive[0] != 1) plat_post_quit(0);
}

void make_game_dir_current() {
    plat_set_current_folder(plat_map_path(g_game_dir));
}

bool readers_idle() { return g_fio_waiting.load() != 0 && g_decoder_waiting.load() != 0; }

struct MainQueueScope {
    MainQueueScope() { plat_main_queue_open(); }
    ~MainQueueScope() { plat_main_queue_close(); }
};

}  // namespace

void app_drain_messages() {
    if (!plat_is_main_thread()) {
        // The frame thread owns no windows: it only gives the main thread its turn.
        if (plat_gate_frame_holds()) {
            plat_gate_frame_leave();
            plat_gate_frame_enter();
        }
        return;
    }
    plat_main_queue_serve();
    if (!plat_peek_message()) return;
    // In frame-thread mode a message runs only while the frame thread sleeps in its
    // pacing (claiming the gate is that test and the hold in one step) and neither
    // reader thread is working on a request.
    const bool gated = g_frame_thread_mode != 0;
    if (gated && !(readers_idle() && plat_gate_main_try_enter())) return;
    do {
        PlatMsg msg;
        const bool more = plat_get_message(&msg);
        if (msg.code == 0) break;
        g_last_wparam = msg.wparam;
        if (!more) {
            g_running.store(0);
            break;
        }
        wnd_proc(&msg);
    } while ((!gated || readers_idle()) && plat_peek_message());
    if (gated) plat_gate_main_leave();
}

int app_main(int32_t show_cmd) {
    MainQueueScope queue;
    g_last_wparam = 0;

    if (const char* bad = shell_bad_game_dir_arg()) {
        err_msgbox("", "ゲームフォルダ [%s] が見つかりません。", plat_utf8_to_cp932(bad).c_str());
        return 1;
    }

    // The paths come first: their box must not be shown with the start-up lock held.
    if (app_init_paths() != 0) return 1;
    // A lock that cannot be made is no proof of another copy: it is reported. The start-up
    // lock is shared by every game of the user, so a held one is another game starting: it
    // is waited for, and a start that cannot get it has run nothing and fails.
    const int startup = app_take_startup_mutex();
    if (startup != 0) {
        if (startup < 0)
            app_report_mutex_failure();
        else
            app_report_startup_busy();
        return 1;
    }
    const int game = app_create_named_mutex(1, g_instance_name);
    if (game != 0) {
        // Let go before the box: every other start waits for the start-up lock.
        app_release_mutexes();
        if (game < 0)
            app_report_mutex_failure();
        else
            app_notify_running_instance(g_instance_name);
        return game < 0 ? 1 : 0;
    }
    app_release_mutex(0);
    g_show_cmd = show_cmd;
    make_game_dir_current();

    if (app_check_exe_trailer() < 0) {
        app_release_mutexes();
        return 0;
    }
    if (g_saver_build && app_saver_cmdline() != 0) {
        app_release_mutexes();
        return 0;
    }
    app_init_locks();

    const int init = app_init();
    // A launcher or a script can tell a run that failed from one that ended.
    const bool failed = init != 0 && !app_init_stopped_on_purpose();
    if (init == 0) {
        bool close_asked = false;
        app_drain_messages();
        while (g_running.load()) {
            if (g_quit.load()) {
                if (!close_asked) {
                    close_asked = true;
                    loop_request_close();
                }
                plat_main_sleep(1);
            } else if (g_frame_thread_mode) {
                // The poll writes the input state that the frame step reads: it runs
                // between frames, while the frame thread sleeps in its pacing.
                if (plat_gate_main_try_enter()) {
                    g_frame_hooks.input_poll();
                    plat_gate_main_leave();
                }
                plat_main_sleep(1);
            } else {
                g_frame_hooks.input_poll();
                if (frame_step() != 0) {
                    close_asked = true;
                    loop_request_close();
                }
            }
            app_drain_messages();
        }
    }

    app_shutdown();
    app_delete_locks();
    app_release_mutexes();
    if (g_relaunch) app_run_program(g_exe_path);
    if (failed || g_err_fatal_reported.load()) return 1;
    return static_cast<int>(g_last_wparam);
}
