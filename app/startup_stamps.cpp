// The start-up benchmark's two moments, stamped through the platform's benchmark aid
// when it is switched on: the first script pass begins (the first instruction runs in
// it), and the first composed picture has been handed to the screen.
#include "app/app_wiring.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "platform/startup_stamp.h"

namespace {
AppPassFn g_run_pass;
AppRedrawFn g_redraw;

int64_t stamped_pass() {
    static bool first = true;
    if (first) {
        first = false;
        plat_stamp("first-instruction");
    }
    return g_run_pass();
}

void stamped_redraw(WindowRec* w) {
    static bool first = true;
    // Only a window with a composed picture presents a frame; before that a paint fills black.
    const bool frame = first && comp_window_drawable(w);
    g_redraw(w);
    if (frame) {
        first = false;
        plat_stamp("first-frame");
    }
}
}  // namespace

AppPassFn app_stamp_pass(AppPassFn pass) {
    if (!plat_stamps_enabled()) return pass;
    g_run_pass = pass;
    return stamped_pass;
}

AppRedrawFn app_stamp_redraw(AppRedrawFn redraw) {
    if (!plat_stamps_enabled()) return redraw;
    g_redraw = redraw;
    return stamped_redraw;
}
