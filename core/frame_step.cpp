// One frame: script passes, composing, pacing, presenting, the deferred popup.
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/window.h"
#include "platform/window_msg.h"

namespace {

// Nonzero low byte of any window's result ends the frame with 1.
bool each_window_fails(int32_t (*fn)(WindowRec*)) {
    for (WindowRec* w : g_windows)
        if (w && (fn(w) & 0xFF) != 0) return true;
    return false;
}

}  // namespace

uint8_t frame_step() {
    // Counted before any test: scripts see frames pass even while nothing else runs.
    g_frame_count++;
    if (g_quit_confirm_open.load()) return 0;
    if (g_quit.load()) return 1;

    g_frame_hooks.ogv_timing();
    g_frame_hooks.input_update();

    do {
        g_pass_again = 0;
        g_pass_count++;
        int64_t result = g_frame_hooks.task_run_tree();
        // OR in, never store: a fatal report from another thread must not be lost.
        g_quit.fetch_or(static_cast<uint8_t>(result & 0xFF));
        if (g_quit.load()) return 1;
    } while (g_pass_again != 0);

    g_frame_hooks.comp_commit_pending();

    // Judged on the previous frame's late flag: the pacing of frame n governs frame n+1.
    const bool draw = g_frame_late[0] == 0 && g_frame_hooks.movie_blocks_drawing() == 0;
    if (draw && each_window_fails(g_frame_hooks.comp_window)) return 1;

    if (!g_frame_late[1]) {
        g_frame_late[1] = 1;
        if (g_windows[0] && g_windows[0]->shown == 1) g_frame_hooks.show_window(0);
    }

    g_frame_late[2] = frame_pace();
    g_frame_hooks.emote_redraw_check();
    g_frame_hooks.menubar_autohide();

    // A skipped frame keeps its dirty rectangles for the next frame that draws.
    if (draw) {
        if (each_window_fails(g_frame_hooks.comp_present_gdi)) return 1;
        frame_count_drawn();
        g_frame_hooks.comp_dirty_reset();
    }

    if (g_popup_request.set != 0) {
        PopupRequest req = g_popup_request;
        int32_t chosen = g_frame_hooks.popup_track(req.set, req.x, req.y);
        g_popup_request = PopupRequest{};
        plat_post_message(0, WM_COMMAND, chosen, 0);
    }

    g_frame_late[0] = g_frame_late[2];
    return g_quit.load();
}
