// The scripts' pause as the windows drive it: window 0's activity through the input
// update, and a held caption.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_wiring.h"
#include "core/input.h"
#include "core/window.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "script/sched.h"
#include "tests/support/fake_clock.h"
#include "tests/support/window_double.h"

namespace {

// Calls wnd_proc directly on the test's own thread, past any queue, so the handler's effects can
// be checked as soon as this returns.
void send(int32_t window, uint32_t code, int64_t wparam = 0, int64_t lparam = 0) {
    PlatMsg m{window, code, wparam, lparam};
    wnd_proc(&m);
}

// A focus change or a minimise shows in the pause flag once a poll and then an update have run, in
// that order.
void one_frame() {
    input_poll();
    input_update();
}

// The scheduler is reset on both sides, so a pause neither comes in from an earlier test nor leaks
// out of this one.
struct PauseScope {
    PauseScope() {
        vm_reset_scheduler();
        app_wire_script_pause();
    }
    ~PauseScope() { vm_reset_scheduler(); }
};

TEST(WndPause, ScriptsPauseWhileWindowZeroIsInactiveAndResume) {
    EngineWindowsScope windows;
    PauseScope pause;
    FakeClockScope clock(1000);
    g_run_in_background.store(0);
    // The rows share one set of windows and build on each other, so their order matters: window 1
    // becoming active must not lift the pause that began when window 0 lost the focus.
    const struct {
        const char* what;
        int32_t window;
        int64_t activate;  // -1: window 0 is minimised instead
        uint8_t paused;
    } steps[] = {
        {"window 0 active", 0, WA_ACTIVE, 0},
        {"window 0 loses the focus", 0, WA_INACTIVE, 1},
        {"another window is active", 1, WA_ACTIVE, 1},
        {"window 0 comes back", 0, WA_ACTIVE, 0},
        {"window 0 is minimised", 0, -1, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // WA_INACTIVE is 0, so it has to pass this check too; only the -1 row takes the minimise
        // path.
        if (s.activate >= 0)
            send(s.window, WM_ACTIVATE, s.activate);
        else
            window_double_set_minimized(0, true);
        one_frame();
        EXPECT_EQ(g_script_paused.load(), s.paused);
    }
    EXPECT_EQ(g_windows[0]->active, 0) << "a minimised window is not active";
}

TEST(WndPause, ScriptsRunOnInTheBackgroundWhenAllowed) {
    EngineWindowsScope windows;
    PauseScope pause;
    send(0, WM_ACTIVATE, WA_INACTIVE);
    one_frame();
    EXPECT_EQ(g_script_paused.load(), 0);
}

TEST(WndPause, HoldingTheCaptionPausesUntilItIsLetGo) {
    for (uint8_t on : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "switch " << int(on));
        EngineWindowsScope windows;
        PauseScope pause;
        FakeClockScope clock(1000);
        // With the switch at 0 a held caption leaves the scripts running, yet the drag is begun
        // once in both rounds.
        g_caption_hold_pause = on;
        send(0, WM_NCLBUTTONDOWN, 3);  // not the caption
        EXPECT_EQ(g_script_paused.load(), 0);
        send(0, WM_NCLBUTTONDOWN, HTCAPTION);
        EXPECT_EQ(g_script_paused.load(), on);
        auto calls = window_double_calls();
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const WindowCall& c) { return c.op == "command" && c.command == PLAT_WIN_BEGIN_DRAG; }),
                  1)
            << "the window follows the mouse";
        send(0, WM_NCLBUTTONUP, HTCAPTION);
        EXPECT_EQ(g_script_paused.load(), 0);
    }
}

}  // namespace
