// The frame thread: in frame-thread mode it runs the frame steps apart from the
// message loop, holding the frame gate except while it sleeps in its pacing.
#include "core/frame.h"
#include "core/locks.h"
#include "core/shell.h"
#include "platform/frame_gate.h"

namespace {
void frame_thread_entry(void*) { app_frame_thread(); }

void set_state(uint8_t state) {
    EngineLock lock(0);
    g_frame_thread_state = state;
}
}  // namespace

void app_start_frame_thread() {
    if (!g_frame_thread_mode) return;
    // Running before the thread exists: a shutdown that comes right after the start
    // then waits for the thread instead of missing it.
    set_state(0);
    if (plat_thread_start(&g_frame_thread, frame_thread_entry, nullptr) != 0) set_state(0xFF);
}

void app_frame_thread() {
    plat_gate_frame_enter();
    set_state(0);
    while (frame_step() == 0) {
    }
    app_request_close();
    plat_gate_frame_leave();
    set_state(9);
}
