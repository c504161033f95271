/*
 * Tests the frame loop on a fake clock: frame_pace alone first, then whole calls of frame_step
 * with the loop's hooks replaced by recorders. The pacing tests place g_last_tick relative to the
 * fake time and read back how far the clock moved, the late result and the next start. In the step
 * tests the hooks that SetUp installs append names to g_log, which is compared with an expected
 * sequence, while a few globals script what those hooks return. The loop's state is global, so
 * both fixtures reset it before and after a test, and case loops call SetUp again where they need
 * a fresh start.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/window.h"
#include "platform/window_msg.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_state.h"

namespace {

class FramePace : public testing::Test {
protected:
    void SetUp() override { loop_state_reset(); }
    void TearDown() override { loop_state_reset(); }
    // Starting at 100000 leaves room below: a frame 5000 ms late still gets a g_last_tick that
    // does not wrap, and a g_last_tick of 0 reads as 100000 ms elapsed.
    FakeClockScope clock{100000};
};

// Each frame starts exactly at its period's beginning, so the pacing sleeps the whole
// period and the fake clock shows it.
std::vector<uint32_t> paced_periods(int32_t rate, int frames) {
    g_frame_rate = rate;
    // Dropping the carried fraction makes each period list begin at the same point; a leftover
    // would shift where the longer periods fall.
    g_pace_acc = 0;
    g_last_tick = fake_clock_now();
    std::vector<uint32_t> periods;
    for (int i = 0; i < frames; ++i) {
        const uint32_t before = fake_clock_now();
        EXPECT_EQ(frame_pace(), 0);
        periods.push_back(fake_clock_now() - before);
        // This is also what lets the next round begin at its period's start without setting
        // g_last_tick again.
        EXPECT_EQ(g_last_tick, fake_clock_now());
        EXPECT_EQ(g_frame_time, fake_clock_now());
    }
    return periods;
}

TEST_F(FramePace, FractionalPeriodsAlternateWithoutDrift) {
    // At 60 per second the period is 16.67 ms, so the carried fraction runs 0.67, 1.33, just under
    // 1, 1.67: frames 2 and 4 gain a millisecond. Frame 3 stays at 16 because the step is
    // truncated and the sum falls barely short of a whole one. A rate of 50 divides 1000 evenly
    // and carries nothing.
    struct Case {
        int32_t rate;
        std::vector<uint32_t> periods;
    } cases[] = {
        {60, {16, 17, 16, 17, 17, 16, 17, 17}},
        {30, {33, 33, 33, 34, 33, 33, 34, 33}},
        {50, {20, 20, 20, 20, 20, 20, 20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(paced_periods(c.rate, 8), c.periods);
    }
    // 60 frames at 60 per second take a second, not 60 x 16 ms: the fraction carries
    // (the truncated step loses under a millisecond over the second).
    uint32_t total = 0;
    // paced_periods clears the carry, so this sum covers a second of its own. Exact thirds would
    // reach 1000, while the truncated step can leave the last millisecond unpaid at 999.
    for (uint32_t p : paced_periods(60, 60)) total += p;
    EXPECT_GE(total, 999u);
    EXPECT_LE(total, 1000u);
}

TEST_F(FramePace, RateBelowOnePacesAsOnePerSecond) {
    // The lowest int32_t is written as a subtraction because 2147483648 does not fit an int: its
    // negation would have a wider type, and the braced list needs one type throughout.
    for (int32_t rate : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(paced_periods(rate, 2), (std::vector<uint32_t>{1000, 1000}));
        EXPECT_EQ(g_frame_rate, rate);  // the setting itself is left alone
    }
}

// A frame is late from 60 ms up to, but not including, 250 ms past its period, and only if bit 0
// of g_frame_skip is set: 1 and 3 allow it, 0 and 2 do not. Below 250 ms the next start moves
// ahead of now by the lateness, whatever the setting; from 250 ms on the pace restarts at now.
// With a lateness of 60, g_last_tick goes in as now - 80 and comes out as now + 60.
TEST_F(FramePace, LateFramesSkipOnlyWhenAllowedAndNotAfterAStall) {
    // 50 per second: a 20 ms period; three periods late is 60 ms.
    struct Case {
        int32_t skip;
        uint32_t lateness;
        uint8_t late;
        uint32_t next_start;  // g_last_tick minus now
    } cases[] = {
        {1, 0, 0, 0},     {1, 59, 0, 59},    {1, 60, 1, 60},    {1, 249, 1, 249},
        {1, 250, 0, 0},   {1, 5000, 0, 0},   {0, 60, 0, 60},    {0, 249, 0, 249},
        {2, 60, 0, 60},   {3, 60, 1, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "skip " << c.skip << " lateness " << c.lateness);
        g_frame_rate = 50;
        g_frame_skip = c.skip;
        g_pace_acc = 0;
        const uint32_t now = fake_clock_now();
        g_last_tick = now - 20 - c.lateness;
        EXPECT_EQ(frame_pace(), c.late);
        EXPECT_EQ(fake_clock_now(), now) << "a late frame does not sleep";
        EXPECT_EQ(g_last_tick, now + c.next_start);
        EXPECT_EQ(g_frame_time, now + c.next_start);
    }
}

TEST_F(FramePace, FirstFrameCountsAsOnTime) {
    g_last_tick = 0;  // start value: the first frame finds a huge elapsed time
    // 100000 ms is far beyond the 250 ms stall limit, so the frame is not marked late and the pace
    // restarts at now.
    EXPECT_EQ(frame_pace(), 0);
    EXPECT_EQ(g_last_tick, fake_clock_now());
}

TEST_F(FramePace, PeriodIsMeasuredAcrossTheTickWrap) {
    fake_clock_set(0xFFFFFFF8u);
    g_frame_rate = 50;
    g_last_tick = 0xFFFFFFF0u;  // 8 ms into a 20 ms period, 8 ms before the wrap
    // The unsigned difference is 8 ms, which leaves 12 ms to sleep, and 0xFFFFFFF8 + 12 wraps to
    // 4.
    EXPECT_EQ(frame_pace(), 0);
    EXPECT_EQ(fake_clock_now(), 4u);
    EXPECT_EQ(g_last_tick, 4u);
}

TEST_F(FramePace, SecondsSwitchOnTheTicksThousands) {
    // Pacing that is always far behind: no sleeps, the frame time is the tick.
    auto pace_at = [](uint32_t tick) {
        fake_clock_set(tick);
        // For small ticks this wraps, but the unsigned difference is still 100000 ms, so the call
        // takes the stall path and the frame time ends up equal to the tick.
        g_last_tick = tick - 100000;
        frame_pace();
    };
    // g_fps_counters holds the frame time, the steps and the drawn frames of the running second;
    // g_fps_steps and g_fps_drawn keep the totals of the last finished one.
    pace_at(1500);  // leaves the start second (tick 0): publishes its empty counts
    EXPECT_EQ(g_fps_counters[0], 1500);
    EXPECT_EQ(g_fps_counters[1], 1);
    pace_at(1700);
    frame_count_drawn();
    pace_at(1999);
    frame_count_drawn();
    EXPECT_EQ(g_fps_counters[1], 3);
    // 501 ms after the switch, but the thousands changed.
    pace_at(2001);
    // The steps at 1500, 1700 and 1999 and the two drawn frames are published, and the step at
    // 2001 already counts as the first of the new second.
    EXPECT_EQ(g_fps_steps, 3);
    EXPECT_EQ(g_fps_drawn, 2);
    EXPECT_EQ(g_fps_counters[0], 2001);
    EXPECT_EQ(g_fps_counters[1], 1);
    EXPECT_EQ(g_fps_counters[2], 0);
    // 998 ms later, same thousands: no switch.
    pace_at(2999);
    EXPECT_EQ(g_fps_counters[1], 2);
    EXPECT_EQ(g_fps_steps, 3);
}

// --- frame step order -----------------------------------------------------------

std::vector<std::string> g_log;
// Results of the script passes in call order; passes after the fourth reuse the last entry.
int64_t g_task_results[4];
int g_task_calls;
// Copied to g_pass_again by the first pass, from inside the hook, because frame_step clears the
// flag at the start of every pass and a value set beforehand would be lost.
uint64_t g_pass_again_first;
// Number of the window whose composing reports failure; -1 matches none of them.
int32_t g_fail_window = -1;
int32_t g_popup_choice;

void rec(const std::string& s) { g_log.push_back(s); }

class FrameStep : public testing::Test {
protected:
    // Test bodies also call this to begin a new case, so every global that a case changes has to
    // be put back here. g_last_tick is taken from the fake clock at the end, so the first frame
    // starts on its period and is not late.
    void SetUp() override {
        loop_state_reset();
        g_log.clear();
        g_task_calls = 0;
        g_pass_again_first = 0;
        g_fail_window = -1;
        g_popup_choice = 0;
        for (int64_t& r : g_task_results) r = 0;
        ASSERT_EQ(wnd_make_records(), 0);
        g_windows[0]->shown = 1;
        FrameHooks& h = g_frame_hooks;
        // The hooks capture nothing and read the globals above when they run, so a case can still
        // choose their results after they are installed.
        h.ogv_timing = [] { rec("ogv"); };
        h.input_update = [] { rec("input"); };
        h.task_run_tree = []() -> int64_t {
            rec("tasks");
            int64_t r = g_task_results[g_task_calls < 4 ? g_task_calls : 3];
            if (g_task_calls++ == 0) g_pass_again = g_pass_again_first;
            return r;
        };
        h.comp_commit_pending = [] { rec("commit"); };
        h.comp_window = [](WindowRec* w) -> int32_t {
            rec("compose" + std::to_string(w->number));
            return w->number == g_fail_window ? 0x101 : 0x100;  // only the low byte counts
        };
        h.show_window = [](int32_t n) { rec("show" + std::to_string(n)); };
        // Logged as "pace", which is how the expected lists name this step.
        h.emote_progress = [](uint32_t) { rec("pace"); };
        h.emote_redraw_check = [] { rec("emote"); };
        h.menubar_autohide = [] { rec("menubar"); };
        h.comp_present_gdi = [](WindowRec* w) -> int32_t {
            rec("present" + std::to_string(w->number));
            return 0;
        };
        h.comp_dirty_reset = [] { rec("dirty_reset"); };
        h.popup_track = [](int32_t set, int32_t x, int32_t y) -> int32_t {
            rec("popup" + std::to_string(set) + "@" + std::to_string(x) + "," + std::to_string(y));
            return g_popup_choice;
        };
        g_last_tick = fake_clock_now();
    }
    void TearDown() override { loop_state_reset(); }
    FakeClockScope clock{50000};
};

// Positions matter: tests edit copies of this list by index, with "tasks" at 2 and "show0" at 8,
// so a step added before them shifts those edits.
const std::vector<std::string> k_full_frame{
    "ogv",      "input",    "tasks",    "commit",   "compose0", "compose1", "compose2",
    "compose3", "show0",    "pace",     "emote",    "menubar",  "present0", "present1",
    "present2", "present3", "dirty_reset"};

TEST_F(FrameStep, RunsItsStepsInOrderAndShowsWindowZeroOnce) {
    EXPECT_EQ(frame_step(), 0);
    EXPECT_EQ(g_log, k_full_frame);
    EXPECT_EQ(g_frame_count, 1u);
    EXPECT_EQ(g_pass_count, 1u);
    EXPECT_EQ(g_fps_counters[2], 1) << "a drawn frame is counted";

    g_log.clear();
    EXPECT_EQ(frame_step(), 0);
    std::vector<std::string> second = k_full_frame;
    second.erase(second.begin() + 8);  // no second show
    EXPECT_EQ(g_log, second);
}

TEST_F(FrameStep, WindowZeroStaysHiddenUnlessItsShownByteIsOne) {
    g_windows[0]->shown = 0;
    EXPECT_EQ(frame_step(), 0);
    for (const std::string& s : g_log) EXPECT_NE(s, "show0");
    g_windows[0]->shown = 1;  // too late: only the first frame shows it
    // g_log is not cleared in between, so the loop below checks both frames.
    frame_step();
    for (const std::string& s : g_log) EXPECT_NE(s, "show0");
}

// An open confirmation is tested first: it ends the frame with 0 even while g_quit is raised, and
// leaves g_quit as it was. A script result of 0x201 has the low byte 1, so it raises g_quit and
// ends the frame with 1, while 0x200 has the low byte 0 and draws as usual. A window that fails to
// compose also gives 1, but without raising g_quit; later windows are not composed and nothing is
// presented.
TEST_F(FrameStep, EarlyEndings) {
    struct Case {
        const char* name;
        void (*setup)();
        uint8_t result;
        std::vector<std::string> log;
        uint8_t quit_after;
    } cases[] = {
        {"quit confirmation open", [] { g_quit_confirm_open.store(1); }, 0, {}, 0},
        {"quit confirmation open while quitting",
         [] {
             g_quit_confirm_open.store(1);
             g_quit.store(1);
         },
         0, {}, 1},
        {"quit already raised", [] { g_quit.store(1); }, 1, {}, 1},
        {"script pass asks to quit", [] { g_task_results[0] = 0x201; }, 1,
         {"ogv", "input", "tasks"}, 1},
        {"only the low byte of a pass result counts", [] { g_task_results[0] = 0x200; }, 0,
         k_full_frame, 0},
        {"a window that fails to compose", [] { g_fail_window = 1; }, 1,
         {"ogv", "input", "tasks", "commit", "compose0", "compose1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed per case: a g_quit raised by the case before would end this frame early, and
        // g_frame_count would not be 1.
        SetUp();
        c.setup();
        EXPECT_EQ(frame_step(), c.result);
        EXPECT_EQ(g_log, c.log);
        EXPECT_EQ(g_frame_count, 1u) << "counted before any test";
        EXPECT_EQ(g_quit.load(), c.quit_after);
    }
}

TEST_F(FrameStep, PassAgainRunsAnotherPassBeforeDrawing) {
    g_pass_again_first = 1;
    EXPECT_EQ(frame_step(), 0);
    std::vector<std::string> want = k_full_frame;
    want.insert(want.begin() + 2, "tasks");
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(g_pass_count, 2u);
    EXPECT_EQ(g_pass_again, 0u) << "cleared at the start of every pass";

    // A quit raised by the second pass ends the frame before anything is drawn.
    SetUp();
    g_pass_again_first = 1;
    // The first pass still returns 0 and asks for another, so "tasks" is logged twice before the
    // quit takes effect.
    g_task_results[1] = 1;
    EXPECT_EQ(frame_step(), 1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"ogv", "input", "tasks", "tasks"}));
}

TEST_F(FrameStep, LateFrameSkipsDrawingOfTheNextFrameAndKeepsDirtyState) {
    // Frame 1 arrives 100 ms late at 50 per second: its pacing marks it late.
    g_frame_rate = 50;
    // 120 ms elapsed less the 20 ms period is 100 ms late, inside the range from 60 to 250.
    // g_frame_skip keeps its reset value, which must have bit 0 set for this part to work.
    g_last_tick = fake_clock_now() - 120;
    EXPECT_EQ(frame_step(), 0);
    EXPECT_EQ(g_frame_late[0], 1);
    EXPECT_EQ(g_fps_counters[2], 1) << "frame 1 itself still drew";

    // Frame 2 runs its scripts but neither composes nor presents nor resets dirt.
    g_log.clear();
    EXPECT_EQ(frame_step(), 0);
    // "show0" is missing because frame 1 has already shown the window, not because of the skip.
    EXPECT_EQ(g_log, (std::vector<std::string>{"ogv", "input", "tasks", "commit", "pace", "emote",
                                               "menubar"}));
    EXPECT_EQ(g_fps_counters[2], 1) << "a skipped frame is not counted as drawn";
    EXPECT_EQ(g_frame_late[0], 0) << "frame 2 was on time";

    // Frame 3 draws again.
    g_log.clear();
    frame_step();
    EXPECT_EQ(g_log.back(), "dirty_reset");

    // With skipping off the late frame changes nothing.
    SetUp();
    g_frame_rate = 50;
    g_frame_skip = 0;
    g_last_tick = fake_clock_now() - 120;
    frame_step();
    EXPECT_EQ(g_frame_late[0], 0);
}

TEST_F(FrameStep, MovieCoveringTheWindowsSkipsDrawing) {
    // "show0" stays in the list below: showing window 0 depends on its shown byte in the first
    // frame, not on whether anything was drawn.
    g_frame_hooks.movie_blocks_drawing = []() -> uint8_t { return 1; };
    EXPECT_EQ(frame_step(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"ogv", "input", "tasks", "commit", "show0", "pace",
                                               "emote", "menubar"}));
}

// Dismissing the popup without a choice is posted too, as a WM_COMMAND with wparam 0, so either
// way exactly one message follows a request.
TEST_F(FrameStep, PopupRequestIsShownAtTheFramesEndAndPostsTheChoice) {
    plat_clear_messages();
    struct Case {
        int32_t choice;
    } cases[] = {{40012}, {0}};
    for (const Case& c : cases) {
        SetUp();
        plat_clear_messages();
        // Set after SetUp, which clears the choice.
        g_popup_choice = c.choice;
        g_popup_request = PopupRequest{2, 300, -4};
        EXPECT_EQ(frame_step(), 0);
        EXPECT_EQ(g_log.back(), "popup2@300,-4");
        // The request is used up; if it stayed, the next frame would open the same popup again.
        EXPECT_EQ(g_popup_request.set, 0);
        PlatMsg msg;
        ASSERT_TRUE(plat_get_message(&msg));
        EXPECT_EQ(msg.window, 0);
        EXPECT_EQ(msg.code, WM_COMMAND);
        EXPECT_EQ(msg.wparam, c.choice);
        EXPECT_EQ(msg.lparam, 0);
        EXPECT_FALSE(plat_get_message(&msg));
    }
}

}  // namespace
