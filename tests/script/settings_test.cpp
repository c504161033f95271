// The frame-rate, input-switch and display commands from writer-built scripts: the four
// script timers against stops, starts and pauses, the pacing a new rate gives, the
// cursor requests of the mouse switch, and the switches that only a game in front sets.
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/input.h"
#include "core/window.h"
#include "platform/window.h"
#include "script/settings.h"
#include "script/sysvar.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_state.h"
#include "tests/support/window_double.h"

namespace {

const char* const k_commands =
    "command 28 framerate rate:num skip:num\n"
    "command 49 inputswitch skipkeys:num joystick:num mouse:num\n"
    "command 93 display saver:num background:num width:num height:num t1:num t2:num t3:num t4:num\n"
    "command 34 tick ms:num\n"
    "command 35 svcpause on:num\n"
    "command 36 snap\n"
    "int clk[5] id 1\n";

class Settings : public FlowTest {
protected:
    FakeClockScope clock{5000};
    void SetUp() override {
        FlowTest::SetUp();
        loop_state_reset();
        vm_register_cmd(34, [] {
            if (arg_fetch(34) != 0) return -1;
            fake_clock_advance(static_cast<uint32_t>(arg_int(0)));
            return 0;
        });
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
            for (int k = 1; k <= 4; ++k) g_flow_log.push_back(sysvar_read_int(1, k));
            return 0;
        });
        timers_set_bases();
    }
    void TearDown() override {
        loop_state_reset();
        input_reset();
        g_block_screensaver = 1;
        FlowTest::TearDown();
    }
    // A fresh game and engine state for the next case of a table.
    void again() {
        TearDown();
        SetUp();
    }
    void go(const std::string& body) {
        g_vm_last_error = 0;
        run_game(std::string(k_commands) + "script main\n*SYSTEM_START\n" + body + "  end\n");
        EXPECT_EQ(g_vm_last_error, 0u);
    }
};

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

TEST_F(Settings, TimersReadZeroFromTheirBases) {
    fake_clock_advance(123456);
    timers_set_bases();
    go("  snap\n  tick 7\n  snap\n");
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{0, 0, 0, 0, 7, 7, 7, 7}));
}

// Each frame begins at its period's start, so the pacing sleeps whole periods.
std::vector<uint32_t> periods(int frames) {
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
    EXPECT_EQ(periods(6), (std::vector<uint32_t>{33, 33, 33, 34, 33, 33}));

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
        EXPECT_EQ(g_frame_skip, skip);
        g_pace_acc = 0;
        g_last_tick = fake_clock_now();
        fake_clock_advance(20 + 70);  // 70 ms late at a 20 ms period
        EXPECT_EQ(frame_pace(), skip & 1);
    }
}

TEST_F(Settings, MouseSwitchAsksForTheCursorOnlyWhenItChanges) {
    struct Case {
        const char* what;
        uint8_t switch_before, shown_before;
        const char* value;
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
        g_run_in_background.store(1);
        g_windows[0]->active = active;
        go("  display background=0\n");
        EXPECT_EQ(g_run_in_background.load(), active ? 0 : 1);
    }
}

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
    PlatMsg out{0, WM_ACTIVATE, WA_INACTIVE, 0};
    wnd_proc(&out);
    EXPECT_EQ(screensaver_calls(PLAT_WIN_SCREENSAVER_ALLOW), allows + 1);
}

}  // namespace
