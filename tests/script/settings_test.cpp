// The frame-rate, input-switch and display commands from writer-built scripts: the four
// script timers against stops, starts and pauses, the pacing a new rate gives, the
// cursor requests of the mouse switch, and the switches that only a game in front sets.
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/frame.h"
#include "core/input.h"
#include "core/sys.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/present.h"
#include "platform/present_mem.h"
#include "platform/window.h"
#include "script/settings.h"
#include "script/sysvar.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_state.h"
#include "tests/support/window_double.h"

namespace {

// Slots 28, 49 and 93 are the commands under test; 34 to 36 are helpers whose handlers SetUp
// registers, so the numbers here and there must agree. The clk array carries id 1, the id that
// snap passes to sysvar_read_int.
const char* const k_commands =
    "command 28 framerate rate:num skip:num\n"
    "command 49 inputswitch skipkeys:num joystick:num mouse:num\n"
    "command 93 display saver:num background:num width:num height:num t1:num t2:num t3:num t4:num\n"
    "command 34 tick ms:num\n"
    "command 35 svcpause on:num\n"
    "command 36 snap\n"
    "int clk[5] id 1\n";

// Runs short script bodies against a fake clock. SetUp installs the helper commands, go() wraps
// and runs a body, and snap leaves its readings in g_flow_log for the test to compare. Tables of
// cases call again() between rows so that no switch or timer state carries over.
class Settings : public FlowTest {
protected:
    // A member rather than a local, so it is in place before SetUp runs. again() does not rebuild
    // it: fake time keeps running from case to case, and only the timer bases are renewed.
    FakeClockScope clock{5000};
    void SetUp() override {
        FlowTest::SetUp();
        loop_state_reset();
        // Moves time from inside the script. Returning 0 lets the script go on at once, so the
        // commands around a tick are separated by exactly that many milliseconds.
        vm_register_cmd(34, [] {
            if (arg_fetch(34) != 0) return -1;
            fake_clock_advance(static_cast<uint32_t>(arg_int(0)));
            return 0;
        });
        // Opens or closes a service pause around the script's own commands, which lets a case stop
        // or start a timer while the pause is in force.
        vm_register_cmd(35, [] {
            if (arg_fetch(35) != 0) return -1;
            if (arg_int(0))
                timers_pause_begin(TIMER_PAUSE_SERVICE);
            else
                timers_pause_end(TIMER_PAUSE_SERVICE);
            return 0;
        });
        // The four timers as the scripts read them.
        vm_register_cmd(36, [] {
            // Indexes 1 to 4 go to the log in timer order, so each snap adds four entries and two
            // snaps give eight. Index 0 of the array is not read.
            for (int k = 1; k <= 4; ++k) g_flow_log.push_back(sysvar_read_int(1, k));
            return 0;
        });
        // Takes the current fake time as zero for the timers. Without it, a case that follows
        // others would read the time they had already used up.
        timers_set_bases();
    }
    // These engine globals outlive the fixture object, so they are put back here, before the base
    // class takes down its own part.
    void TearDown() override {
        loop_state_reset();
        input_reset();
        g_block_screensaver = 1;
        FlowTest::TearDown();
    }
    // A fresh game and engine state for the next case of a table.
    void again() {
        // The test framework has already called SetUp once and will call TearDown once more at the
        // end, so this pair keeps the calls balanced. Windows or hooks a case needs must be made
        // after this call.
        TearDown();
        SetUp();
    }
    // The body must consist of complete indented lines ending in a newline, because the closing
    // end command is appended directly. The error is cleared first so that the check afterwards
    // speaks for this run alone.
    void go(const std::string& body) {
        g_vm_last_error = 0;
        run_game(std::string(k_commands) + "script main\n*SYSTEM_START\n" + body + "  end\n");
        EXPECT_EQ(g_vm_last_error, 0u);
    }
};

// A reading is the time run minus stops and pauses, with overlap taken off once. In the fourth
// case 50 ms pass, 20 of them paused, so the running timers read 30. Timer 1 stood at 10 when
// stopped and was restarted inside the pause, so it gains only the 10 ms after the pause and reads
// 20.
TEST_F(Settings, TimersStopStartAndPause) {
    struct Case {
        const char* what;
        const char* body;
        std::vector<int64_t> snaps;  // four readings per snap
    } cases[] = {
        {"timer 2 stopped for 5 s continues from where it stood; the others run on",
         "  tick 100\n  display t2=0\n  tick 5000\n  snap\n  display t2=1\n  tick 40\n  snap\n",
         {5100, 100, 5100, 5100, 5140, 140, 5140, 5140}},
        {"starting a running timer, stopping a stopped one and the value 2 change nothing",
         "  tick 10\n  display t1=1, t3=0\n  tick 10\n  display t3=0, t4=2\n  tick 10\n  snap\n",
         {30, 30, 10, 30}},
        {"only the low byte counts: 256 stops, 257 starts",
         "  display t1=256\n  tick 10\n  snap\n  display t1=257\n  tick 10\n  snap\n",
         {0, 10, 10, 10, 10, 20, 20, 20}},
        {"a timer started inside a pause loses the pause once",
         "  tick 10\n  display t1=0\n  tick 10\n  svcpause 1\n  tick 10\n  display t1=1\n  tick 10\n"
         "  svcpause 0\n  tick 10\n  snap\n",
         {20, 30, 30, 30}},
        {"a timer stopped inside a pause reads what it read when the pause began",
         "  tick 10\n  svcpause 1\n  tick 10\n  display t2=0\n  tick 10\n  svcpause 0\n  snap\n"
         "  tick 10\n  display t2=1\n  tick 10\n  snap\n",
         {10, 10, 10, 10, 30, 20, 30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        again();
        go(c.body);
        EXPECT_EQ(g_flow_log, c.snaps);
    }
}

// The clock is moved far on before the bases are set again, so zeros in the first snap show that
// readings are relative to the bases and not to the clock's own value.
TEST_F(Settings, TimersReadZeroFromTheirBases) {
    fake_clock_advance(123456);
    timers_set_bases();
    go("  snap\n  tick 7\n  snap\n");
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{0, 0, 0, 0, 7, 7, 7, 7}));
}

// Each frame begins at its period's start, so the pacing sleeps whole periods.
std::vector<uint32_t> periods(int frames) {
    // Clearing the carry and setting the last tick to now removes any debt from earlier frames.
    // The sleeps advance the fake clock, so the difference around each frame_pace call is the
    // length of that sleep.
    g_pace_acc = 0;
    g_last_tick = fake_clock_now();
    std::vector<uint32_t> out;
    for (int i = 0; i < frames; ++i) {
        const uint32_t before = fake_clock_now();
        frame_pace();
        out.push_back(fake_clock_now() - before);
    }
    return out;
}

// Counter 0 holds when the current count began, 1 the steps and 2 the drawn frames. The command at
// 7250 publishes 14 and 11 as they stand, not scaled up from the 250 ms elapsed, and begins a new
// count at 7250.
TEST_F(Settings, FrameRatePublishesTheSecondSoFarAndPacesAtTheNewRate) {
    fake_clock_set(7250);
    g_fps_counters[0] = 7000;
    g_fps_counters[1] = 14;
    g_fps_counters[2] = 11;
    go("  framerate 30\n");
    EXPECT_EQ(g_frame_rate, 30);
    EXPECT_EQ(g_fps_steps, 14);
    EXPECT_EQ(g_fps_drawn, 11);
    EXPECT_EQ(g_fps_counters[0], 7250);
    EXPECT_EQ(g_fps_counters[1], 0);
    EXPECT_EQ(g_fps_counters[2], 0);
    // 1000 / 30 is 33.33 ms, but sleeps are whole milliseconds, so the fractions gather until one
    // frame, here the fourth, takes 34.
    EXPECT_EQ(periods(6), (std::vector<uint32_t>{33, 33, 33, 34, 33, 33}));

    // Zero and negative rates are accepted without an error and pace like one frame per second.
    for (const char* rate : {"0", "-5"}) {
        SCOPED_TRACE(rate);
        again();
        go(std::string("  framerate ") + rate + "\n");
        EXPECT_EQ(periods(2), (std::vector<uint32_t>{1000, 1000}));
    }
}

TEST_F(Settings, FrameSkipDecidesWhetherALateFrameSkipsDrawing) {
    for (int skip : {0, 1, 2, 3}) {
        SCOPED_TRACE(skip);
        again();
        go("  framerate 50, skip=" + std::to_string(skip) + "\n");
        // The value is stored whole, yet only its lowest bit decides: 2 behaves like 0 and 3 like
        // 1.
        EXPECT_EQ(g_frame_skip, skip);
        g_pace_acc = 0;
        g_last_tick = fake_clock_now();
        // At rate 50 the period is 1000 / 50 = 20 ms, so the frame is more than three periods
        // behind when frame_pace is asked.
        fake_clock_advance(20 + 70);  // 70 ms late at a 20 ms period
        EXPECT_EQ(frame_pace(), skip & 1);
    }
}

TEST_F(Settings, MouseSwitchAsksForTheCursorOnlyWhenItChanges) {
    struct Case {
        const char* what;
        uint8_t switch_before, shown_before;
        const char* value;
        // A pending value of 1 asks to show the cursor, 2 to hide it and 0 means no request. In
        // the last row 256 stores 0 but makes no request, so the cursor stays shown although the
        // switch is now off.
        uint8_t switch_after, pending, shown;
    } cases[] = {
        {"off hides", 1, 1, "0", 0, 2, 0},
        {"on again shows", 0, 0, "1", 1, 1, 1},
        {"1 while 1 does nothing", 1, 1, "1", 1, 0, 1},
        {"0 while 0 does nothing", 0, 0, "0", 0, 0, 0},
        {"another value stores its low byte and asks for nothing", 1, 1, "256", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        again();
        g_mouse_input_on = c.switch_before;
        g_cursor_shown = c.shown_before;
        g_cursor_pending = 0;
        go(std::string("  inputswitch mouse=") + c.value + "\n");
        EXPECT_EQ(g_mouse_input_on, c.switch_after);
        EXPECT_EQ(g_cursor_pending, c.pending);
        EXPECT_EQ(g_cursor_shown, c.shown);
    }
    again();
    // 513 is 0x201, whose low byte is 1, so the joystick switch reads 1. The mouse check relies on
    // again(), since the last table row left that switch at 0.
    go("  inputswitch 0, 513\n");
    EXPECT_EQ(g_skip_keys_on, 0);
    EXPECT_EQ(g_joystick_on, 1);
    EXPECT_EQ(g_mouse_input_on, 1) << "an absent switch keeps its value";
}

TEST_F(Settings, BackgroundSwitchOnlyWhileTheGameIsInFront) {
    for (uint8_t active : {1, 0}) {
        SCOPED_TRACE(int(active));
        again();
        EngineWindowsScope windows(1);
        // Starts at 1 so that a refused write can be told from an accepted 0.
        g_run_in_background.store(1);
        g_windows[0]->active = active;
        go("  display background=0\n");
        EXPECT_EQ(g_run_in_background.load(), active ? 0 : 1);
    }
}

// Returns a running total for window 0, so callers take a count beforehand and compare the
// difference.
long screensaver_calls(int32_t command) {
    long n = 0;
    for (const WindowCall& c : window_double_calls())
        if (c.op == "command" && c.number == 0 && c.command == command) ++n;
    return n;
}

TEST_F(Settings, ScreenSaverIsKeptOffOnlyWhileTheSwitchIsSetAndTheGameIsInFront) {
    struct Case {
        uint8_t active;
        const char* saver;
        // The command expected to reach the window. The third row has the switch on but the window
        // behind, which still allows the screen saver; 257 has the low byte 1 and counts as on.
        int32_t told;
    } cases[] = {
        {1, "1", PLAT_WIN_SCREENSAVER_BLOCK},
        {1, "0", PLAT_WIN_SCREENSAVER_ALLOW},
        {0, "1", PLAT_WIN_SCREENSAVER_ALLOW},
        {1, "257", PLAT_WIN_SCREENSAVER_BLOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "active " << int(c.active) << " switch " << c.saver);
        again();
        EngineWindowsScope windows(1);
        g_windows[0]->active = c.active;
        const long before = screensaver_calls(c.told);
        go(std::string("  display saver=") + c.saver + "\n");
        EXPECT_EQ(screensaver_calls(c.told), before + 1);
    }
    // Activation follows the switch: in front blocks, behind another window allows.
    again();
    EngineWindowsScope windows(1);
    g_block_screensaver = 1;
    const long blocks = screensaver_calls(PLAT_WIN_SCREENSAVER_BLOCK);
    const long allows = screensaver_calls(PLAT_WIN_SCREENSAVER_ALLOW);
    PlatMsg in{0, WM_ACTIVATE, WA_ACTIVE, 0};
    wnd_proc(&in);
    EXPECT_EQ(screensaver_calls(PLAT_WIN_SCREENSAVER_BLOCK), blocks + 1);
    // The switch is still 1 here, so it is losing the front position alone that lets the screen
    // saver run again.
    PlatMsg out{0, WM_ACTIVATE, WA_INACTIVE, 0};
    wnd_proc(&out);
    EXPECT_EQ(screensaver_calls(PLAT_WIN_SCREENSAVER_ALLOW), allows + 1);
}

TEST_F(Settings, LogicalSizeSetsTargetViewAndBackBufferOrRefitsInFullScreen) {
    // Window 0 shows 64 x 48; full screen and maximised fill a 1280 x 720 monitor.
    enum State : uint8_t { WINDOWED, FULLSCREEN, MAXIMIZED };
    struct Case {
        const char* what;
        State state;
        uint8_t scale_mode, gpu;
        // Pasted straight after "display width=", so it supplies the width and the named height
        // together.
        const char* size;
        // Target is the area drawn to and view is the scaled picture. For 320 x 240 on 1280 x 720
        // the side ratios are 4 and 3: fitting inside uses 3 and gives 960 x 720, filling uses 4
        // and gives 1280 x 960. Refused sizes keep the numbers set up below.
        int32_t logical_w, logical_h, target_w, target_h, view_w, view_h;
        int32_t fills, resets;  // the redraws follow any size taken
    } cases[] = {
        {"a side of 0 changes nothing", WINDOWED, 1, 1, "640, height=0", 64, 48, 64, 48, 64, 48, 0, 0},
        {"a negative side changes nothing", FULLSCREEN, 1, 0, "-640, height=480", 64, 48, 1280, 720, 1280, 960, 0, 0},
        {"in a window target and view take the size", WINDOWED, 1, 0, "640, height=480", 640, 480, 640, 480, 640, 480, 0, 0},
        {"in a window the drawing device is reset", WINDOWED, 1, 1, "640, height=480", 640, 480, 640, 480, 640, 480, 0, 1},
        // 4:3 into 16:9: the full height, bars at the sides.
        {"full screen, fitted inside", FULLSCREEN, 1, 0, "320, height=240", 320, 240, 1280, 720, 960, 720, 1, 0},
        {"full screen, filled past the screen", FULLSCREEN, 2, 0, "320, height=240", 320, 240, 1280, 720, 1280, 960, 1, 0},
        {"full screen, stretched", FULLSCREEN, 3, 1, "320, height=240", 320, 240, 1280, 720, 1280, 720, 1, 1},
        {"full screen, unscaled", FULLSCREEN, 0, 0, "320, height=240", 320, 240, 1280, 720, 320, 240, 1, 0},
        {"maximised always fits inside", MAXIMIZED, 3, 0, "320, height=240", 320, 240, 1280, 720, 960, 720, 1, 0},
    };
    const uint8_t scale = g_scale_mode, gpu = g_gpu_draw;
    const int32_t desktop_w = g_desktop_w, desktop_h = g_desktop_h;
    // Static because the hooks are lambdas without captures and could not reach ordinary locals;
    // both must therefore be zeroed for each case.
    static int s_resets, s_redraws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        again();
        EngineWindowsScope windows(1);
        s_resets = 0;
        g_wnd_hooks.d3d_reset_request = [](uint8_t on) { s_resets += on; };
        s_redraws = 0;
        g_wnd_hooks.mark_full_redraw = [](WindowRec* w) { s_redraws += w == g_windows[0]; };
        plat_present_mem_reset();
        plat_present_mem_setup(0, 1280, 720, 0xFFFFFFFFu);
        plat_present_use(plat_present_mem());
        g_desktop_w = 1280;
        g_desktop_h = 720;
        g_scale_mode = c.scale_mode;
        g_gpu_draw = c.gpu;
        g_view = ViewGeom{};
        g_view.w = g_view.fullscreen_w = 64;
        g_view.h = g_view.fullscreen_h = 48;
        if (c.state != WINDOWED) {
            g_view.fullscreen = c.state == FULLSCREEN;
            g_view.maximized = c.state == MAXIMIZED;
            g_view.fullscreen_w = 1280;
            g_view.fullscreen_h = 720;
            // In the refused full-screen case scale mode 1 would refit to 960 x 720, so finding
            // 1280 x 960 afterwards shows that nothing was recomputed.
            g_view.w = 1280;
            g_view.h = 960;
        }
        // Gives the command a back buffer of the starting size to replace, which the write near
        // the end of the loop depends on.
        ASSERT_EQ(wnd_backbuffer_resize(), 0);
        go(std::string("  display width=") + c.size + "\n");
        EXPECT_EQ(g_view.fullscreen_w, c.target_w);
        EXPECT_EQ(g_view.fullscreen_h, c.target_h);
        EXPECT_EQ(g_view.w, c.view_w);
        EXPECT_EQ(g_view.h, c.view_h);
        EXPECT_EQ(s_resets, c.resets);
        // A logical width other than 64 marks the rows whose size was taken, and each of those
        // must redraw window 0 exactly once.
        EXPECT_EQ(s_redraws, c.logical_w != 64 ? 1 : 0);
        // The window keeps its size: only the picture's numbers change.
        int32_t cw = 0, ch = 0;
        window_double_client(0, &cw, &ch);
        EXPECT_EQ(cw, 64);
        EXPECT_EQ(ch, 48);
        // The window record and the size the display settings ask for follow the script.
        EXPECT_EQ(g_windows[0]->width, c.logical_w);
        EXPECT_EQ(g_windows[0]->height, c.logical_h);
        if (c.logical_w != 64) {
            EXPECT_EQ(g_client_size[0], c.logical_w);
            EXPECT_EQ(g_client_size[1], c.logical_h);
        }
        const PresentMemSurface* screen = plat_present_mem_surface(0);
        EXPECT_EQ(screen->fills, c.fills);
        if (c.fills) {
            // The whole screen, corners included, so no old picture is left in the bars.
            EXPECT_EQ(screen->pixels.front() & 0xFFFFFFu, 0u);
            EXPECT_EQ(screen->pixels.back() & 0xFFFFFFu, 0u);
        }
        // The back buffer holds the view: its last byte can be written (the sanitizers
        // catch a buffer left at the old size).
        ASSERT_NE(g_backbuffer, nullptr);
        // For a 640 x 480 view this is 640 * 4 * 481 + 3 = 1231363, so the buffer must hold one
        // row more than the view and four further bytes.
        const size_t last = size_t(g_view.w) * 4 * size_t(g_view.h + 1) + 3;
        g_backbuffer[last] = 1;
        // The in-memory screen is detached and the buffer released before the next case sets up
        // its own.
        plat_present_use(nullptr);
        wnd_geom_backbuffer_release();
        g_view = ViewGeom{};
    }
    g_scale_mode = scale;
    g_gpu_draw = gpu;
    g_desktop_w = desktop_w;
    g_desktop_h = desktop_h;
}

}  // namespace
