// System-variable readers and the key-counter store, against a host double.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/quit.h"
#include "core/sys.h"
#include "platform/system.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/task.h"
#include "script/vm.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_ui.h"

namespace {

// These three arrays stand in for the key stores. SetUp points the host at them and zeroes them,
// so a test can preset a slot before a read, or look here for what a store left behind.
int64_t g_hold[SYSVAR_KEY_SLOTS];
int64_t g_press[SYSVAR_KEY_SLOTS];
uint8_t g_down[SYSVAR_KEY_SLOTS];
// Variable 0 takes its elements 0 to 7 from this time and 8 to 15 from boot's. The two end in 7
// and 8, so elements 7 and 15 show which source was read.
void now(PlatLocalTime* t) { *t = PlatLocalTime{2026, 12, 24, 4, 13, 5, 6, 7}; }
void boot(PlatLocalTime* t) { *t = PlatLocalTime{2025, 1, 2, 3, 4, 5, 6, 8}; }

class Sysvar : public ::testing::Test {
protected:
    RecordingUiScope ui;
    SysvarHost host{};
    TaskCtx task{};
    CallFrame frame{};
    void SetUp() override {
        sysvar_reset_defaults();
        // The copy comes after the reset, so readers that are not replaced below keep their
        // defaults rather than what an earlier test installed.
        host = *sysvar_host();
        host.key_hold = g_hold;
        host.key_press = g_press;
        host.key_down = g_down;
        host.local_time = now;
        host.start_time = boot;
        sysvar_set_host(&host);
        std::memset(g_hold, 0, sizeof g_hold);
        std::memset(g_press, 0, sizeof g_press);
        std::memset(g_down, 0, sizeof g_down);
        // The task is zeroed, so its call depth is 0 and this frame is the current one. The other
        // entries of calls stay null, which the missing-frame check relies on.
        task.calls[0] = &frame;
        g_cur_task = &task;
        g_vm_last_error = 0;
    }
    void TearDown() override {
        // The current task points into this fixture object, so it has to be cleared before the
        // object goes away.
        g_cur_task = nullptr;
        sysvar_reset_defaults();
        g_quit.store(0);
    }
    std::string text(int id, int64_t e) {
        char buf[EXPR_STR_CAP];
        sysvar_read_string(id, buf, e);
        return buf;
    }
};

TEST_F(Sysvar, IntegerTable) {
    g_hold[427] = 12;
    g_press[427] = 3;
    g_hold[388] = -4;
    // Variable 147 goes through this map: element 0 names slot 65, whose hold count is 9. Variable
    // 415 returns the mapped slot itself, 65.
    g_sysvar_slot_map[0] = 65;
    g_hold[65] = 9;
    // Joystick elements pack 32 buttons to a joystick, so 35 is 1 * 32 + 3 and 512 is 16 * 32, the
    // first one past joystick 15. Slots are spaced 36 apart instead, which is how element 35
    // arrives at slot 427.
    struct Case {
        int id;
        int64_t e;
        int64_t want;
    } cases[] = {
        {0, 0, 2026}, {0, 2, 24}, {0, 3, 4}, {0, 7, 7}, {0, 8, 2025}, {0, 15, 8}, {0, 16, 0}, {0, -1, 0},
        {1, 5, 0},    {49, 0, 999}, {108, 0, 555},
        {280, 35, 12},  // joystick 1, button 3: slot 388 + 36 + 3
        {414, 35, 3},   {547, 35, 427}, {543, 1, 420},
        {276, 0, 0},    {276, 16, 0}, {280, 512, 0}, {280, -1, 0},  // outside the 16 joysticks
        {147, 0, 9},    {415, 0, 65},
        {144, 427, 12}, {144, 0, 0},  {144, 1024, 0}, {144, -3, 0},
        {143, 0, 0},    {999, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sysvar_read_int(c.id, c.e), c.want) << c.id << "[" << c.e << "]";
    // The map is a global that SetUp does not zero along with the key arrays, so the entry is put
    // back here.
    g_sysvar_slot_map[0] = 0;
}

TEST_F(Sysvar, CallParametersAndTheirFlags) {
    // Parameter values are stored from index 1 but their set flags from index 0: parameter 1 is
    // arg_int[1] with arg_int_set[0].
    frame.arg_int_count = 1;
    frame.arg_int[1] = 5;
    frame.arg_int_set[0] = 1;
    frame.arg_int[2] = 77;  // left over from an earlier call
    // Value and flag of parameter 2 are both present, yet reads of it must give 0, because the
    // count of 1 decides what belongs to this call.
    frame.arg_int_set[1] = 1;
    frame.arg_real_count = 2;
    frame.arg_real[2] = 2.5;
    frame.arg_real_set[1] = 1;
    char s[] = "param";
    frame.arg_str_count = 1;
    frame.arg_str[1] = s;
    frame.arg_str_set[0] = 1;
    EXPECT_EQ(sysvar_read_int(53, 1), 5);
    EXPECT_EQ(sysvar_read_int(53, 2), 0);
    EXPECT_EQ(sysvar_read_int(57, 2), 0);
    EXPECT_EQ(sysvar_read_int(57, 1), 1);
    EXPECT_EQ(sysvar_read_int(56, 2), 1);  // the real parameter 2
    EXPECT_EQ(sysvar_read_int(53, 17), 0);
    EXPECT_EQ(sysvar_read_int(53, -1), 0);
    EXPECT_DOUBLE_EQ(sysvar_read_fp(54, 2), 2.5);
    EXPECT_EQ(text(55, 1), "param");
    EXPECT_EQ(text(55, 2), "");
    // calls[3] is null here, so the reader has to check the frame pointer as well as the depth.
    task.call_depth = 3;  // a depth whose frame was never made
    EXPECT_EQ(sysvar_read_int(53, 1), 0);
    task.call_depth = 0;
    EXPECT_EQ(sysvar_read_int(67, 17), 0);
    EXPECT_EQ(text(69, 99), "");
}

TEST_F(Sysvar, TextsAndStores) {
    EXPECT_EQ(text(127, 65), "A");
    EXPECT_EQ(text(12, 40), "");
    // The key store keeps the sign of the key's state.
    g_down[20] = 2;
    // Slot 20 is down, so 5 is kept and -5 becomes 0. Slot 21 is up, so the reverse holds: 5
    // becomes 0 and -5 is kept.
    sysvar_store(20, 5);
    EXPECT_EQ(g_hold[20], 5);
    sysvar_store(20, -5);
    EXPECT_EQ(g_hold[20], 0);
    sysvar_store(21, 5);
    EXPECT_EQ(g_hold[21], 0);
    sysvar_store(21, -5);
    EXPECT_EQ(g_hold[21], -5);
    sysvar_store(1024, 1);  // outside the slots: nothing
    // Writes with script elements stay inside the joystick slots.
    EXPECT_EQ(sysvar_write_int(280, 600, 0, -3), 0);
    // Element 35 lands in slot 388 + 36 + 3 = 427, the same mapping that reads use.
    EXPECT_EQ(sysvar_write_int(414, 35, 0, 8), 0);
    EXPECT_EQ(g_press[427], 8);
    EXPECT_EQ(sysvar_write_int(410, 99, 0, 8), 0);
    // Message texts are copied into a buffer that fits them.
    std::string long_text(5000, 'm');
    sysvar_write_string(122, 0, long_text.c_str());
    // The read is cut to the caller's buffer, with the last byte left for the terminator.
    EXPECT_EQ(text(122, 0).size(), size_t(EXPR_STR_CAP - 1));
    EXPECT_EQ(sysvar_write_int(108, 0, 0, 1), -1);
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(SYSVAR_ERR_READ_ONLY));
    EXPECT_EQ(sysvar_write_fp(10, 0, 0, 1.0), 0);
}

TEST_F(Sysvar, TimersReadTheClockLessTheirPausedTime) {
    FakeClockScope clock(5000);
    g_timer_running[0] = 1;
    g_timer_paused_total[0] = 1200;
    EXPECT_EQ(sysvar_read_int(1, 0), 5000);
    // Element 0 is the plain clock; element 1 is timer 0, giving 5000 - 1200 = 3800.
    EXPECT_EQ(sysvar_read_int(1, 1), 3800);
    EXPECT_EQ(sysvar_read_int(111, 0), 3800);
    // A stopped timer counts from the moment it stopped instead of the clock: 900 - 1000 is -100,
    // which reads as 4294967196 in unsigned 32 bits.
    g_timer_running[1] = 0;
    g_timer_stopped_at[1] = 900;
    g_timer_paused_total[1] = 1000;
    EXPECT_EQ(sysvar_read_int(1, 2), 0xFFFFFF9C);  // 32-bit milliseconds wrap
    // The timer arrays are globals, so the changed entries are restored for later tests.
    g_timer_running[1] = 1;
    g_timer_paused_total[0] = 0;
    g_timer_paused_total[1] = 0;
}

}  // namespace

namespace {
const PlatSystemApi k_desktop_system{
    [] { return int32_t(-1); },
    [] { return int32_t(2); },
    [](PlatDesktop* out) {
        *out = PlatDesktop{1600, 900, 24, 60};
        return 0;
    },
};

// The shipped sources read what start-up found: the system query, the desktop that the
// window geometry then follows, and start-up's own start time.
TEST(SysvarShipped, StartUpFactsReachTheDefaultHost) {
    sysvar_reset_defaults();
    plat_system_use(&k_desktop_system);
    sys_query();
    // The fake system is removed before anything is read, so the values below must come from what
    // sys_query stored.
    plat_system_use(nullptr);
    sys_mark_start_time();
    g_start_time.year = 2001;  // start-up's record, not a second reading of the clock
    g_start_time.milliseconds = 999;
    g_start_time.day_of_week = 6;
    EXPECT_EQ(sysvar_read_int(2, 0), SYS_OS_NEWER);
    EXPECT_EQ(sysvar_read_int(3, 0), 0);
    EXPECT_EQ(sysvar_read_int(114, 0), 24);
    EXPECT_EQ(sysvar_read_int(115, 0), 1600);
    EXPECT_EQ(sysvar_read_int(116, 0), 900);
    EXPECT_EQ(sysvar_read_int(0, 8), 2001);
    // Start time elements follow the order of the current time, 8 further on: the day of the week
    // is 3 + 8 = 11 and the milliseconds are 7 + 8 = 15.
    EXPECT_EQ(sysvar_read_int(0, 9), g_start_time.month);
    EXPECT_EQ(sysvar_read_int(0, 10), g_start_time.day);
    EXPECT_EQ(sysvar_read_int(0, 11), 6);
    EXPECT_EQ(sysvar_read_int(0, 15), 999);
    // A move to another monitor changes the desktop; the variables follow.
    g_desktop_w = 2560;
    g_desktop_h = 1440;
    EXPECT_EQ(sysvar_read_int(115, 0), 2560);
    EXPECT_EQ(sysvar_read_int(116, 0), 1440);
    sys_reset_state();
}
}  // namespace
