#include "tests/support/loop_state.h"

#include "app/app_tables.h"
#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/window.h"
#include "imaging/font.h"
#include "platform/window_msg.h"

void loop_state_reset() {
    g_quit.store(0);
    g_err_fatal_reported.store(0);  // a run's exit status starts clean
    g_running.store(1);
    g_frame_thread_mode = 0;
    g_frame_rate = 60;
    g_frame_skip = 1;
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
    g_evt_close = 0;
    frame_hooks_reset();
    // The run's tables are built and the fonts freed as the program's wiring does.
    g_app_hooks.build_tables = app_build_tables;
    g_app_hooks.free_text_surfaces = font_shutdown;
    plat_clear_messages();
    wnd_free_records();
}
