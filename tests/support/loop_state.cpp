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
    frame_reset_state();
    frame_hooks_reset();
    // The run's tables are built and the fonts freed as the program's wiring does.
    g_app_hooks.build_tables = app_build_tables;
    g_app_hooks.free_text_surfaces = app_free_text_surfaces;
    plat_clear_messages();
    wnd_reset_state();
}
