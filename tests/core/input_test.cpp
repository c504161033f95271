/*
 * Tests how polled device state and window messages become the key counters, mouse positions and
 * cursor visibility that the engine reads. Input moves in two steps: input_poll takes a snapshot
 * from the platform double, and input_update turns it into g_sysvalue_table, where positive values
 * count updates held and negative ones updates up, and g_sysvalue_table2, which counts presses.
 * The tests set the double's state or send messages, run these steps and check the tables and
 * window records. Nothing here runs the frame pacing, so the cursor tests set g_frame_time by
 * hand. The last two tests add a second thread to check what passes between the polling side and
 * the reading side.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/frame.h"
#include "core/input.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/window_msg.h"
#include "tests/support/fake_clock.h"
#include "tests/support/window_double.h"

namespace {

// Calls wnd_proc directly rather than posting, so the message has taken effect before the next
// poll.
void send(int32_t window, uint32_t code, int64_t wparam = 0, int64_t lparam = 0) {
    PlatMsg m{window, code, wparam, lparam};
    wnd_proc(&m);
}

// The poll has to come first: an update works from what the last poll saw, so in the other order
// each device change would show one frame late.
void frame() {
    input_poll();
    input_update();
}

// Window 0 active, so the keyboard is read.
struct FocusedWindows : EngineWindowsScope {
    // The base is constructed first, which is what makes g_windows[0] usable here.
    FocusedWindows() { g_windows[0]->active = 1; }
};

// A counter jumps to 1 or -1 when the key changes and then moves one further from zero per update.
// Three updates down give 1, 2, 3, the release gives -1, and the next press starts at 1 again,
// which is also the only moment the press count rises, here to 2. Zero therefore means the key was
// never updated.
TEST(Input, HoldCountersAndPressCounts) {
    FocusedWindows windows;
    const struct {
        bool down;
        int64_t counter, presses;
    } steps[] = {
        {true, 1, 1},  {true, 2, 1},   {true, 3, 1},   {false, -1, 1},
        {false, -2, 1}, {false, -3, 1}, {true, 1, 2},  {false, -1, 2},
    };
    EXPECT_EQ(g_sysvalue_table['A'], 0) << "before the first update";
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "update " << ++n);
        input_double_set_key('A', s.down);
        frame();
        EXPECT_EQ(g_sysvalue_table['A'], s.counter);
        EXPECT_EQ(g_sysvalue_table2['A'], s.presses);
        EXPECT_EQ(g_sysvalue_table['B'], -n) << "a key never pressed counts down from the first update";
    }
}

// Key 0 has a counter of its own that runs as down while at least one skip key is held. Shift is
// held under two codes at once and still gives a single press, and caps lock together with space
// counts because of the space.
TEST(Input, KeyZeroIsAnyOfTheSkipKeys) {
    const struct {
        std::vector<int32_t> held;
        bool key0;
    } cases[] = {
        {{}, false},
        {{'A'}, true},
        {{0x10, 0xA0}, true},    // shift, generic and left
        {{0x0D}, true},          // enter
        {{0xE2}, true},          // the last of the list
        {{0x14}, false},         // caps lock is no skip key
        {{0x5B}, false},         // nor the system key
        {{0x14, 0x20}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held.size() << " keys, first " << (c.held.empty() ? 0 : c.held[0]));
        // A new scope per case, since the exact 1 or -1 expected for key 0 holds only for the
        // first update after a fresh start.
        FocusedWindows windows;
        for (int32_t vk : c.held) input_double_set_key(vk, true);
        frame();
        EXPECT_EQ(g_sysvalue_table[0], c.key0 ? 1 : -1);
        EXPECT_EQ(g_sysvalue_table[0x14], 0) << "keys outside the list keep no counter";
    }
    FocusedWindows windows;
    g_skip_keys_on = 0;
    input_double_set_key('A', true);
    frame();
    // 0 and not -1: with the keys switched off the counter is not stepped at all, not even as up.
    EXPECT_EQ(g_sysvalue_table['A'], 0) << "switched off, no skip key counts";
}

// What matters is where the cursor is when the button goes down. An outside press leaves the
// counter negative, while a press begun inside keeps counting up wherever the cursor is dragged,
// until the button is released.
TEST(Input, AClickFarOutsideIsIgnoredButAPressMadeInsideStaysDown) {
    FocusedWindows windows;  // 64 x 48, drawn unscaled
    // Press outside the picture: ignored.
    input_double_set_cursor(0, -5, 10);
    input_double_set_key(1, true);
    frame();
    EXPECT_EQ(g_windows[0]->mouse_far_outside, 1);
    EXPECT_EQ(g_sysvalue_table[1], -1);
    // Released before the cursor moves in, so that the next press is a new one that begins inside.
    input_double_set_key(1, false);
    frame();
    // Press inside, then drag out while holding.
    input_double_set_cursor(0, 10, 10);
    input_double_set_key(1, true);
    frame();
    EXPECT_EQ(g_sysvalue_table[1], 1);
    input_double_set_cursor(0, 200, 10);
    frame();
    EXPECT_EQ(g_sysvalue_table[1], 2) << "still down outside";
    input_double_set_key(1, false);
    frame();
    EXPECT_EQ(g_sysvalue_table[1], -1);
}

// The game position is (cursor - view origin) * game size / view size: (74 - 10) * 64 / 128 = 32
// and (68 - 20) * 48 / 96 = 24. Fractions are cut toward zero, so (-3 - 10) / 2 gives -6. The bar
// beside the picture, as wide as the view's offset, does not count as far outside: with an offset
// of 10, a cursor at 2 is still near and one at -3 is far.
TEST(Input, MousePositionInGamePixelsAndTheLetterboxMargins) {
    const struct {
        int32_t view_x, view_y, view_w, view_h;
        int32_t cx, cy;
        int32_t gx, gy;
        uint8_t far;
    } cases[] = {
        {0, 0, 64, 48, 10, 20, 10, 20, 0},
        {0, 0, 64, 48, 64, 20, 64, 20, 1},       // the far edge is outside
        {10, 20, 128, 96, 74, 68, 32, 24, 0},    // scaled twice, offset
        {10, 20, 128, 96, 2, 20, -4, 0, 0},      // in the left bar: within the margin
        {10, 20, 128, 96, -3, 20, -6, 0, 1},     // beyond it
        {8, 0, 0, 0, 5, 5, -3, 5, 0},            // an unknown view size leaves the scale alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " view " << c.view_w << "x" << c.view_h);
        FocusedWindows windows;
        g_view.x = c.view_x;
        g_view.y = c.view_y;
        g_view.w = c.view_w;
        g_view.h = c.view_h;
        input_double_set_cursor(0, c.cx, c.cy);
        input_double_set_cursor(1, 7, 9);
        frame();
        EXPECT_EQ(g_windows[0]->mouse_x, c.gx);
        EXPECT_EQ(g_windows[0]->mouse_y, c.gy);
        EXPECT_EQ(g_windows[0]->mouse_far_outside, c.far);
        EXPECT_EQ(g_windows[1]->mouse_x, 7) << "other windows are not scaled";
        EXPECT_EQ(g_windows[2]->mouse_far_outside, 1) << "a window without a handle";
    }
}

TEST(Input, WheelAndMovementAreOneUpdatePresses) {
    // The wheel distance is the signed high word of wparam. Casting -120 to uint16_t gives 0xFF88,
    // so the shift yields 0xFF880000 with the upper bits clear; shifting the plain negative number
    // would fill them with ones.
    const struct {
        uint32_t code;
        int64_t wparam;
        int32_t key;
    } cases[] = {
        {WM_MOUSEWHEEL, int64_t(120) << 16, INPUT_KEY_WHEEL_UP},
        {WM_MOUSEWHEEL, int64_t(static_cast<uint16_t>(-120)) << 16, INPUT_KEY_WHEEL_DOWN},
        {WM_MOUSEMOVE, 0, INPUT_KEY_MOVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        FocusedWindows windows;
        input_double_set_cursor(0, 10, 10);
        send(0, c.code, c.wparam);
        frame();
        EXPECT_EQ(g_sysvalue_table[c.key], 1);
        EXPECT_EQ(g_sysvalue_table2[c.key], 1);
        for (int32_t other : {5, 6, 7})
            if (other != c.key) {
                EXPECT_LT(g_sysvalue_table[other], 0) << other;
            }
        // No new message is sent, so this update must find the wheel or movement already used up
        // by the one before.
        frame();
        EXPECT_EQ(g_sysvalue_table[c.key], -1) << "one update only";
    }
}

TEST(Input, SideButtonsAreNoWheelMovement) {
    FocusedWindows windows;
    // The system's key state reports the side buttons under the wheel's codes.
    input_double_set_key(5, true);
    input_double_set_key(6, true);
    input_double_set_key(7, true);
    for (int i = 0; i < 3; ++i) frame();
    for (int32_t k : {5, 6, 7}) {
        // The keys are stepped, but as up in all three updates: what counts for these entries is
        // wheel and movement messages, and none was sent.
        EXPECT_EQ(g_sysvalue_table[k], -3) << k;
        EXPECT_EQ(g_sysvalue_table2[k], 0) << k;
    }
}

TEST(Input, WheelFarOutsideIsIgnored) {
    FocusedWindows windows;
    input_double_set_cursor(0, 500, 500);
    send(0, WM_MOUSEWHEEL, int64_t(120) << 16);
    frame();
    EXPECT_EQ(g_sysvalue_table[5], -1);
    frame();
    // A delta left in place would act as a wheel press in some later update, once the cursor is
    // back inside.
    EXPECT_EQ(g_wheel_delta.load(), 0) << "the delta is taken all the same";
}

TEST(Input, ATouchBecomesOneLeftClickEvenWithManyPollsBetweenUpdates) {
    // The press appears on the second poll after the touch. With one poll per update that is
    // update 2; with 2 or 6 it falls within update 1. At 6 polls the press must also survive the
    // polls that follow it until the update reads it, and the remaining updates would reveal a
    // second press.
    for (int polls : {1, 2, 6}) {
        SCOPED_TRACE(testing::Message() << polls << " polls per update");
        FocusedWindows windows;
        send(0, WM_TOUCH, 1);
        int pressed_at = 0;
        for (int update = 1; update <= 4; ++update) {
            for (int p = 0; p < polls; ++p) input_poll();
            input_update();
            // A counter of exactly 1 marks the update in which the press began.
            if (g_sysvalue_table[1] == 1) pressed_at = update;
        }
        EXPECT_EQ(g_sysvalue_table2[1], 1) << "exactly one press";
        // On the second poll after the touch.
        EXPECT_EQ(pressed_at, polls == 1 ? 2 : 1);
        EXPECT_EQ(g_evt_mouse_button, 1);
    }
}

TEST(Input, WithoutAnActiveWindowEveryKeyReadsUp) {
    FocusedWindows windows;
    input_double_set_key('A', true);
    input_double_set_key(1, true);
    frame();
    ASSERT_EQ(g_sysvalue_table['A'], 1);
    send(0, WM_ACTIVATE, WA_INACTIVE);
    // The counters go straight from 1 to -1: losing the active window works as a release of every
    // key, key 0 included, and not as a pause in the counting. The last frame of the test confirms
    // that they keep running down.
    frame();
    EXPECT_EQ(g_focus_window, -1);
    EXPECT_EQ(g_sysvalue_table['A'], -1);
    EXPECT_EQ(g_sysvalue_table[1], -1);
    EXPECT_EQ(g_sysvalue_table[0], -1);
    EXPECT_GE(input_double_clears(), 1) << "the system's key state is cleared too";
    frame();
    EXPECT_EQ(g_sysvalue_table['A'], -2);
}

TEST(Input, JoysticksRestAtExactlyCentreAndKeepTheirLastRead) {
    FocusedWindows windows;
    input_double_set_joysticks(2);
    ASSERT_EQ(input_joy_init(), 1);
    g_joy_found = 1;
    g_joystick_on = 1;
    // Each joystick owns INPUT_JOY_KEYS entries in a row: 0 to 3 are up, down, left and right, and
    // 4 to 35 are buttons 1 to 32.
    auto key = [](int j, int n) { return g_sysvalue_table[INPUT_JOY_BASE + INPUT_JOY_KEYS * j + n]; };
    // There is no dead zone: one unit off the centre is already a direction, below it for left and
    // up, above it for right and down. The button value 0x80000001 sets bits 0 and 31, the two
    // ends of the button range.
    const struct {
        int32_t x, y;
        uint32_t buttons;
        bool up, down, left, right;
    } reads[] = {
        {PLAT_JOY_CENTRE, PLAT_JOY_CENTRE, 0, false, false, false, false},
        {PLAT_JOY_CENTRE - 1, PLAT_JOY_CENTRE, 0, false, false, true, false},
        {PLAT_JOY_CENTRE + 1, PLAT_JOY_CENTRE, 0, false, false, false, true},
        {PLAT_JOY_CENTRE, 0, 0, true, false, false, false},
        {PLAT_JOY_CENTRE, 65535, 0x80000001u, false, true, false, false},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
        input_double_set_joy(0, PlatJoyState{r.x, r.y, r.buttons}, true);
        frame();
        EXPECT_EQ(key(0, 0) > 0, r.up);
        EXPECT_EQ(key(0, 1) > 0, r.down);
        EXPECT_EQ(key(0, 2) > 0, r.left);
        EXPECT_EQ(key(0, 3) > 0, r.right);
        EXPECT_EQ(key(0, 4) > 0, (r.buttons & 1) != 0) << "button 1";
        EXPECT_EQ(key(0, 35) > 0, (r.buttons & 0x80000000u) != 0) << "button 32";
        EXPECT_EQ(g_joy_connected[0], 1);
    }
    // Joystick 1 was never read: zero position, so up and left, and not connected.
    EXPECT_GT(key(1, 0), 0);
    EXPECT_GT(key(1, 2), 0);
    EXPECT_EQ(g_joy_connected[1], 0);
    // Joystick 0 goes away: its last read stays.
    input_double_set_joy(0, PlatJoyState{0, 0, 0}, false);
    frame();
    EXPECT_EQ(g_joy_connected[0], 0);
    EXPECT_GT(key(0, 1), 0) << "still down, as last read";
    EXPECT_GT(key(0, 35), 0);
}

TEST(Input, NoJoystickSupportMeansNoJoystickKeys) {
    FocusedWindows windows;
    EXPECT_EQ(input_joy_init(), 0);
    g_joystick_on = 1;
    frame();
    // 0 shows that the entry was never stepped; a joystick key that merely read as up would be at
    // -1.
    EXPECT_EQ(g_sysvalue_table[INPUT_JOY_BASE], 0);
}

TEST(Input, CursorHidesAfterTheIdleTimeAndComesBackOnMovement) {
    FocusedWindows windows;
    FakeClockScope clock(1000);
    input_double_set_cursor(0, 10, 10);
    // The idle time is g_frame_time less the tick at which the timer was armed, and the cursor
    // hides once that exceeds 2500 ms.
    g_frame_time = 1000;
    frame();  // arms the timer at 1000
    EXPECT_EQ(g_windows[0]->autohide_armed, 1);
    g_frame_time = 3500;
    frame();
    EXPECT_TRUE(input_double_cursor_calls().empty()) << "2500 ms are not yet more than 2500 ms";
    EXPECT_EQ(g_cursor_shown, 1);
    g_frame_time = 3501;
    frame();
    EXPECT_EQ(input_double_cursor_calls(), std::vector<int32_t>{0});
    EXPECT_EQ(g_cursor_shown, 0);

    send(0, WM_MOUSEMOVE, 0, plat_pack_xy(11, 10));
    // One update both shows the cursor and disarms the timer, so the idle time has to start over
    // from a later update.
    frame();
    EXPECT_EQ(input_double_cursor_calls(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(g_windows[0]->autohide_armed, 0);
    fake_clock_set(5000);
    frame();
    EXPECT_EQ(g_windows[0]->autohide_armed, 1) << "re-armed on the next update";
    // The start comes from the clock and not from g_frame_time, which is still 3501 here.
    EXPECT_EQ(g_windows[0]->autohide_since, 5000u);
}

TEST(Input, DisabledInputsDoNotShowTheCursor) {
    FocusedWindows windows;
    FakeClockScope clock(1000);
    input_double_set_cursor(0, 10, 10);
    g_windows[0]->show_on_move = 0;
    // The timer is still armed at the clock's 1000, so at a frame time of 4000 the cursor has been
    // idle for 3000 ms and hides.
    g_frame_time = 0;
    frame();
    g_frame_time = 4000;
    frame();
    ASSERT_EQ(g_cursor_shown, 0);
    send(0, WM_MOUSEMOVE);
    frame();
    EXPECT_EQ(g_cursor_shown, 0);
    input_double_set_key(2, true);  // a click shows it
    frame();
    EXPECT_EQ(g_cursor_shown, 1);
}

// In full screen the bar over the top of the screen keeps the cursor while it shows,
// whether or not movement would show it; once the bar is gone the idle time hides it.
TEST(Input, TheFullScreenMenuBarKeepsTheCursorShown) {
    const struct {
        uint8_t fullscreen, bar, show_on_move;
        int32_t shown_after_idle;
    } cases[] = {
        {1, 1, 1, 1},
        {1, 1, 0, 1},
        {1, 0, 1, 0},
        {1, 0, 0, 0},
        {0, 1, 1, 0},  // outside full screen the window's own strip is no reason
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "full screen " << int(c.fullscreen) << ", bar " << int(c.bar)
                                        << ", show on move " << int(c.show_on_move));
        FocusedWindows windows;
        FakeClockScope clock(1000);
        input_double_set_cursor(0, 10, 2);  // resting in the bar's band
        g_view.fullscreen = c.fullscreen;
        g_menubar_visible = c.bar;
        g_windows[0]->show_on_move = c.show_on_move;
        g_frame_time = 1000;
        frame();  // arms the timer
        // Armed at 1000, the cursor has been idle for 2000 ms at the first step and 3000 ms at the
        // second, so it hides there unless the bar keeps it. The clock moves along with
        // g_frame_time because arming the timer reads the clock.
        for (uint32_t t : {3000u, 4000u, 6000u}) {
            fake_clock_set(t);
            g_frame_time = t;
            frame();
        }
        EXPECT_EQ(g_cursor_shown, c.shown_after_idle);
        // Its destructor runs at the end of each round, through the continue as well, so the next
        // case and later tests find full screen off and the bar visible.
        struct Restore {
            ~Restore() {
                g_view.fullscreen = 0;
                g_menubar_visible = 1;
            }
        } restore;
        if (!c.shown_after_idle) continue;
        EXPECT_TRUE(input_double_cursor_calls().empty() ||
                    input_double_cursor_calls().back() == 1)
            << "never left hidden while the bar shows";
        // The bar goes: the idle time, measured from the last update that kept the
        // cursor, hides it.
        g_menubar_visible = 0;
        fake_clock_set(6000);
        g_frame_time = 6000;
        frame();
        // 8600 - 6000 is 2600 ms, just over the limit.
        g_frame_time = 8600;
        frame();
        EXPECT_EQ(g_cursor_shown, 0) << "hidden once the bar is gone";
    }
}

// The cursor on the screen: the main thread asks for it at once; another thread gets what
// the main thread's last poll saw, without waiting for the main thread.
TEST(Input, TheScreenCursorAsTheLastPollSawItOffTheMainThread) {
    FocusedWindows windows;
    // Every call starts a new thread and joins it before reading the result. The values begin at
    // 0, 0, so the -1, -1 expected before the first poll must have been written by
    // input_screen_cursor.
    const auto off_main = [] {
        int32_t at[2] = {0, 0};
        std::thread([&] { input_screen_cursor(&at[0], &at[1]); }).join();
        return std::vector<int32_t>{at[0], at[1]};
    };
    EXPECT_EQ(off_main(), (std::vector<int32_t>{-1, -1})) << "no poll yet";
    input_double_set_screen_cursor(1279, 0);
    EXPECT_EQ(off_main(), (std::vector<int32_t>{-1, -1})) << "no poll since it moved";
    int32_t x = 0, y = 0;
    input_screen_cursor(&x, &y);
    EXPECT_EQ(std::vector<int32_t>({x, y}), (std::vector<int32_t>{1279, 0})) << "the main thread asks";
    input_poll();
    EXPECT_EQ(off_main(), (std::vector<int32_t>{1279, 0}));
    input_double_set_screen_cursor(-5, 719);  // a screen left of the first one
    input_poll();
    EXPECT_EQ(off_main(), (std::vector<int32_t>{-5, 719}));
}

TEST(Input, TheFrameThreadTakesThePollWhileTheMainThreadKeepsPolling) {
    FocusedWindows windows;
    input_double_set_cursor(0, 10, 10);
    std::atomic<bool> stop{false};
    std::atomic<int> updates{0};
    // No frame gate here: the snapshot alone must keep the two sides apart.
    std::thread frame_thread([&] {
        while (!stop.load()) {
            input_update();
            ++updates;
            std::this_thread::yield();
        }
    });
    // Even phases press the key and odd ones release it, which makes 10 presses in 20 phases. The
    // key does not change within a phase, so the extra polls add no press.
    for (int phase = 0; phase < 20; ++phase) {
        input_double_set_key('Z', phase % 2 == 0);
        // An update already running now may have taken an older snapshot, and finishing it raises
        // the count by one. Only the update after that is sure to have begun after this poll,
        // which is why the loop below waits for two. Moving on sooner could overwrite a press or
        // release before any update saw it.
        input_poll();
        // Keep polling until two updates have begun after that poll: the second took it.
        const int seen = updates.load();
        while (updates.load() < seen + 2) input_poll();
    }
    stop = true;
    // The frame thread writes the tables, so it must have ended before the press count is read.
    frame_thread.join();
    EXPECT_EQ(g_sysvalue_table2['Z'], 10) << "every press seen once";
}

}  // namespace
