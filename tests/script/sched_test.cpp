// The walk over the task tree, waits, run switches, quit, the paused executor, the
// debug four-corner gesture, and a writer-built game run frame by frame.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/app_wiring.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "platform/clock.h"
#include "script/args.h"
#include "script/sched.h"
#include "tests/script/vm_fixture.h"
#include "tests/support/fake_clock.h"

namespace {

// Test handlers for slots the script system leaves to later statements.
std::vector<std::pair<std::string, int64_t>> g_log;
int64_t arg_or(uint8_t id, int64_t fallback) { return arg_has(id) ? arg_int(id) : fallback; }
void log_value(int64_t v) { g_log.emplace_back(g_cur_task_node->name, v); }

int32_t h_mark() {  // logs and yields
    if (arg_fetch(30) != 0) return -1;
    log_value(arg_or(0, 0));
    return -1;
}
int32_t h_note() {  // logs and goes on
    if (arg_fetch(31) != 0) return -1;
    log_value(arg_or(0, 0));
    return 0;
}
int32_t h_waitf() {
    if (arg_fetch(32) != 0) return -1;
    if (int64_t f = arg_or(0, 0)) {
        g_cur_task->wait_frames = static_cast<int32_t>(f);
        return -1;
    }
    if (int64_t ms = arg_or(1, 0)) {
        g_cur_task->wake_time = plat_time_ms() + static_cast<uint32_t>(ms);
        return -1;
    }
    return 0;
}
int32_t h_spawn();  // needs the fixture's label lookup: below
int32_t h_quit() {
    g_quit.store(1);
    return 0;
}
int32_t h_end_no_quit() { return 0; }

const char* const k_commands = R"SRC(
command 30 mark n:num
command 31 note n:num
command 32 waitf frames:num ms:num
command 33 spawn n:num
command 34 quitnow
)SRC";

ObjNode* g_spawn_parent;
int32_t h_spawn() {
    if (arg_fetch(33) != 0) return -1;
    ObjNode* n = tree_create(g_spawn_parent, "new", arg_or(0, 0), 0);
    TaskCtx* t = tree_attach_task(n);
    int l = vm_find_label("worker", 6);
    task_use_script(t, g_labels[l].script);
    t->pc = g_labels[l].instr;
    return -1;
}

class Sched : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        g_log.clear();
        vm_register_cmd(30, h_mark);
        vm_register_cmd(31, h_note);
        vm_register_cmd(32, h_waitf);
        vm_register_cmd(33, h_spawn);
        vm_register_cmd(34, h_quit);
    }
    // Builds and starts a game whose SYSTEM task does nothing unless `system_runs`.
    void start(const std::string& body, bool system_runs = false) {
        build(std::string(k_commands) + "script main\n*SYSTEM_START\n  end\n" + body);
        ASSERT_EQ(vm_start_system(), 0);
        if (!system_runs) task_of(system_node())->run_switch_1 = 0;
    }
    static void pass() {
        ++g_pass_count;
        task_run_tree(g_task_root);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (auto& e : g_log) v.push_back(e.first);
        return v;
    }
};

TEST_F(Sched, HighestPriorityFirstNewestAmongEquals) {
    start("*a\n  mark 1\n  end\n");
    add_task(g_task_root, "low", 1, "a");
    add_task(g_task_root, "b", 10, "a");
    add_task(g_task_root, "c", 10, "a");  // inserted after b: runs before it
    add_task(g_task_root, "top", 200, "a");
    add_task(g_task_root, "mid", 5, "a");
    pass();
    EXPECT_EQ(names(), (std::vector<std::string>{"top", "c", "b", "mid", "low"}));
    for (ObjNode* c = g_task_root->first_child; c; c = c->next) {
        if (c->priority != 100) {
            EXPECT_EQ(task_of(c)->pass_stamp, 1);
        }
    }
}

// A task inserted below the running one shifts the positions still to come: the task
// that sat just below the running one is not visited in that pass.
TEST_F(Sched, InsertionDuringTheWalkShiftsPositions) {
    start("*a\n  spawn 0\n  mark 3\n  end\n*b\n  mark 1\n  mark 1\n  end\n*c\n  mark 2\n  end\n*worker\n  mark 9\n"
          "  mark 9\n  end\n");
    ObjNode* g = add_group(g_task_root, "g", 50);
    g_spawn_parent = g;
    add_task(g, "p1", 1, "b");
    add_task(g, "p2", 2, "c");
    add_task(g, "p3", 3, "a");
    pass();
    EXPECT_EQ(names(), (std::vector<std::string>{"p1", "new"}));
    g_log.clear();
    pass();
    EXPECT_EQ(names(), (std::vector<std::string>{"p3", "p2", "p1", "new"}));
}

TEST_F(Sched, RunSwitchesAreAnded) {
    start("*a\n  mark 1\n  end\n");
    struct Case {
        uint8_t s1, s2;
        bool runs;
    };
    const Case cases[] = {{1, 1, true}, {1, 2, false}, {3, 1, true}, {0, 255, false}, {2, 3, true}, {6, 1, false}};
    int k = 0;
    for (const Case& c : cases) {
        ObjNode* n = add_task(g_task_root, ("t" + std::to_string(k++)).c_str(), 1, "a");
        task_of(n)->run_switch_1 = c.s1;
        task_of(n)->run_switch_2 = c.s2;
    }
    pass();
    std::vector<std::string> want;
    for (int i = 5; i >= 0; --i)
        if (cases[i].runs) want.push_back("t" + std::to_string(i));
    EXPECT_EQ(names(), want);
    // A group whose switches are off keeps its children from running.
    g_log.clear();
    ObjNode* g = add_group(g_task_root, "off", 300);
    add_task(g, "inside", 1, "a");
    task_of(g)->run_switch_2 = 0;
    pass();
    for (auto& n : names()) EXPECT_NE(n, "inside");
}

TEST_F(Sched, ResumeMarkSkipsHigherPrioritiesOnce) {
    start("*a\n  mark 1\n  mark 1\n  end\n");
    add_task(g_task_root, "hi", 300, "a");
    add_task(g_task_root, "lo", 10, "a");
    g_resume_mark = 50;
    pass();
    EXPECT_EQ(names(), (std::vector<std::string>{"lo"}));
    EXPECT_EQ(g_resume_mark, 0);  // cleared at the first child at or below it
    g_log.clear();
    pass();
    EXPECT_EQ(names(), (std::vector<std::string>{"hi", "lo"}));
}

TEST_F(Sched, FrameWaitsCountVisits) {
    start("*a\n  waitf 2\n  mark 1\n  waitf 1\n  mark 2\n  end\n");
    add_task(g_task_root, "t", 1, "a");
    std::vector<size_t> logged;
    for (int i = 0; i < 5; ++i) {
        pass();
        logged.push_back(g_log.size());
    }
    // Pass 1 waits 2: pass 2 skips, pass 3 runs; the wait of 1 runs at the next visit.
    EXPECT_EQ(logged, (std::vector<size_t>{0, 0, 1, 1, 2}));
}

TEST_F(Sched, MillisecondWaitsSurviveTheClockWrap) {
    struct Case {
        uint32_t start, wait;
        std::vector<uint32_t> steps;
        std::vector<size_t> logged;  // after each step
    };
    const Case cases[] = {
        {1000, 100, {99, 1}, {0, 1}},
        {0xFFFFFFC0u, 100, {0x10, 0x40, 0x13, 1}, {0, 0, 0, 1}},  // wakes at 0x24
        {5000, 0, {0}, {1}},                                         // no wait at all
    };
    for (const Case& c : cases) {
        vm_test_reset();
        SetUp();
        FakeClockScope clock(c.start);
        start("*a\n  waitf 0, " + std::to_string(c.wait) + "\n  mark 1\n  end\n");
        add_task(g_task_root, "t", 1, "a");
        pass();  // sets the wake time
        for (size_t i = 0; i < c.steps.size(); ++i) {
            fake_clock_advance(c.steps[i]);
            pass();
            EXPECT_EQ(g_log.size(), c.logged[i]) << "start " << c.start << " step " << i;
        }
    }
}

TEST_F(Sched, QuitStopsFurtherInstructions) {
    start("*a\n  note 1\n  quitnow\n  note 2\n  end\n*b\n  note 3\n  end\n");
    ObjNode* hi = add_task(g_task_root, "hi", 20, "a");
    ObjNode* lo = add_task(g_task_root, "lo", 10, "b");
    task_of(lo)->wait_frames = 3;
    pass();
    EXPECT_EQ(names(), (std::vector<std::string>{"hi"}));
    EXPECT_EQ(g_log[0].second, 1);
    // Stopped right after the quitting instruction (note, quitnow).
    EXPECT_EQ(task_of(hi)->pc, g_labels[vm_find_label("a", 1)].instr + 2);
    // The walk still visits the rest: stamps them and counts their waits down.
    EXPECT_EQ(task_of(lo)->pass_stamp, 1);
    EXPECT_EQ(task_of(lo)->wait_frames, 2);
    pass();
    EXPECT_EQ(g_log.size(), 1u);
}

TEST_F(Sched, RunningPastTheLastInstructionStopsWithAnError) {
    vm_replace_cmd(13, h_end_no_quit);
    start("*a\n  note 1\n  end\n");
    ObjNode* t = add_task(g_task_root, "t", 1, "a");
    pass();
    EXPECT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_vm_last_error, VM_ERR_PC_RANGE);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(task_of(t)->pc, task_of(t)->instr_count);
}

TEST_F(Sched, UnassignedSlotAndCommandOptions) {
    start("*a\n  cmdopt o3=0, o123=7, o50=2\n  note 1\n  @40\n  note 2\n  end\n");
    add_task(g_task_root, "t", 1, "a");
    pass();
    EXPECT_EQ(g_cmd_option_table[1], 0);
    EXPECT_EQ(g_cmd_option_table[121], 7);
    EXPECT_EQ(g_cmd_option_table[48], 2);
    EXPECT_EQ(g_cmd_option_table[2], 1);  // absent: as it was
    EXPECT_EQ(g_cmd_option_table[0], 1);
    EXPECT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_vm_last_error, VM_ERR_UNKNOWN_CMD);
    EXPECT_EQ(g_quit.load(), 1);
}

// The check-only slots do nothing but the command table's checks.
TEST_F(Sched, CheckOnlySlots) {
    build(std::string(k_commands) + "command 15 chk v:num/3\ncommand 88 chk2 v:num/28\nscript main\n*SYSTEM_START\n"
                                    "  chk v=1\n  chk v=5\n  chk2 v=3\n  chk2 v=-1\n  end\n");
    ASSERT_EQ(vm_start_system(), 0);
    g_cur_task = task_of(system_node());
    struct Case {
        int instr;
        VmHandler h;
        int32_t result;
        uint32_t error;
    };
    const Case cases[] = {{1, cmd_argcheck_15, 0, 0},
                          {2, cmd_argcheck_15, -1, 101000},
                          {3, cmd_argcheck_88, 0, 0},
                          {4, cmd_argcheck_88, -1, 101220}};
    for (const Case& c : cases) {
        g_vm_last_error = 0;
        g_cur_instr = g_cur_task->pc + c.instr - 1;
        EXPECT_EQ(c.h(), c.result) << c.instr;
        EXPECT_EQ(g_vm_last_error, c.error) << c.instr;
    }
    EXPECT_EQ(g_cmd_handler_table[15], cmd_argcheck_15);
    EXPECT_EQ(g_cmd_handler_table[88], cmd_argcheck_88);
    EXPECT_EQ(g_cmd_handler_table[9], vm_nop);
    EXPECT_EQ(g_cmd_handler_table[16], cmd_unknown);
}

// The main loop reaches the scheduler through its frame hook.
TEST_F(Sched, FrameHookRunsAPass) {
    start("*a\n  mark 1\n  end\n");
    add_task(g_task_root, "t", 1, "a");
    app_wire_script();
    EXPECT_EQ(g_app_hooks.vm_start_system, vm_start_system);
    EXPECT_EQ(g_app_hooks.load_project_settings, vm_load_engine_cfg);
    g_frame_hooks.task_run_tree();
    frame_hooks_reset();
    g_tree_payload_ops = g_tree_payload_defaults;
    EXPECT_EQ(names(), (std::vector<std::string>{"t"}));
}

// A scripted window 0 and cursor for the paused executor and the gesture.
struct HostScript {
    int sleeps_until_active = 0;
    int sleeps = 0, pumps = 0;
    bool quit_message = false;
    std::vector<std::pair<int32_t, int32_t>> cursor;
    size_t cursor_at = 0;
    int32_t desk_w = 1920, desk_h = 1080;
    std::vector<int> answers;
    std::vector<std::string> asked;
    uint8_t active = 0;
};
HostScript g_hs;

const VmHost k_scripted = {
    [] {
        ++g_hs.pumps;
        return g_hs.quit_message ? 0 : 1;
    },
    [](uint32_t ms) {
        fake_clock_advance(ms);
        if (++g_hs.sleeps >= g_hs.sleeps_until_active) g_hs.active = 1;
    },
    [] { return 1; },
    [] { return g_hs.active; },
    [](int32_t* w, int32_t* h) { *w = 640, *h = 480; },
    [](int32_t* x, int32_t* y) {
        auto p = g_hs.cursor.empty() ? std::pair<int32_t, int32_t>{500, 500} : g_hs.cursor[g_hs.cursor_at % g_hs.cursor.size()];
        ++g_hs.cursor_at;
        *x = p.first, *y = p.second;
    },
    [](int32_t* w, int32_t* h) { *w = g_hs.desk_w, *h = g_hs.desk_h; },
    [](const char* text, const char*) {
        g_hs.asked.push_back(text);
        int a = g_hs.answers.empty() ? 0 : g_hs.answers.front();
        if (!g_hs.answers.empty()) g_hs.answers.erase(g_hs.answers.begin());
        return a;
    },
    [] {},
};

TEST_F(Sched, PausedScriptsWaitForTheWindowAndCountThePausedSpan) {
    for (int frame_thread = 0; frame_thread <= 1; ++frame_thread) {
        SCOPED_TRACE(frame_thread ? "frame thread" : "main thread");
        vm_test_reset();
        SetUp();
        FakeClockScope clock(10000);
        start("*a\n  mark 1\n  end\n");
        g_frame_thread_mode = static_cast<uint8_t>(frame_thread);
        g_hs = HostScript{};
        g_hs.sleeps_until_active = 5;
        vm_set_host(&k_scripted);
        add_task(g_task_root, "t", 1, "a");
        g_timer_running[2] = 0;
        g_run_in_background.store(0);
        vm_update_pause();  // the window is inactive: scripts pause
        EXPECT_EQ(g_script_paused.load(), 1);
        pass();
        EXPECT_EQ(names(), (std::vector<std::string>{"t"}));  // the real handler ran once active
        EXPECT_EQ(g_script_paused.load(), 0);
        EXPECT_EQ(g_hs.sleeps, 5);
        EXPECT_EQ(g_timer_paused_total[0], 50);
        EXPECT_EQ(g_timer_paused_total[2], 0);  // a stopped timer gains nothing
        // Every cycle offers the messages a turn: on the frame thread that is the main
        // thread's turn, without which the window could never become active again.
        EXPECT_GE(g_hs.pumps, g_hs.sleeps);
    }
    g_frame_thread_mode = 0;
}

TEST_F(Sched, QuitMessageEndsThePausedWait) {
    FakeClockScope clock(10000);
    start("*a\n  mark 1\n  end\n");
    g_hs = HostScript{};
    g_hs.sleeps_until_active = 1000;
    g_hs.quit_message = true;
    vm_set_host(&k_scripted);
    add_task(g_task_root, "t", 1, "a");
    g_run_in_background.store(0);
    vm_update_pause();
    pass();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_hs.sleeps, 0);
}

TEST_F(Sched, FourCornerGesture) {
    std::string body = "*a\n";
    for (int i = 0; i < 1023; ++i) body += "  note 0\n";
    body += "  mark 1\n  end\n";
    struct Case {
        int32_t desk_w, desk_h;
        std::vector<int> answers;
        bool asked, quits;
    };
    const Case cases[] = {
        {1920, 1080, {1}, true, true},
        {1920, 1080, {0}, true, false},
        {0, 0, {1}, false, false},  // a desktop of unknown size has no corners
    };
    for (const Case& c : cases) {
        vm_test_reset();
        SetUp();
        start(body);
        g_debug_mode = 1;
        g_hs = HostScript{};
        g_hs.active = 1;
        g_hs.desk_w = c.desk_w;
        g_hs.desk_h = c.desk_h;
        g_hs.answers = c.answers;
        // One corner per check, visited over many checks and in any order.
        g_hs.cursor = {{0, 0}, {500, 500}, {1919, 1079}, {0, 1075}, {1915, 3}};
        vm_set_host(&k_scripted);
        ObjNode* t = add_task(g_task_root, "t", 1, "a");
        int32_t start_pc = task_of(t)->pc;
        for (int i = 0; i < 8 && !g_quit.load(); ++i) {
            task_of(t)->pc = start_pc;
            pass();
        }
        EXPECT_EQ(g_hs.asked.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(g_quit.load() == 1, c.quits);
        // After a "no" the gesture starts over: only the corners seen since count.
        if (c.asked && !c.quits) {
            EXPECT_EQ(g_corner_flags, 1 | 8);
        }
    }
}

// A game built by the writer, run frame by frame through the handler table.
TEST_F(Sched, WriterBuiltGameRunsFrameByFrame) {
    build(std::string(k_commands) + R"SRC(
script main "main.ks"
*SYSTEM_START
  mark 1
  waitf 2
  note 2
  spawn 50
  mark 3
  waitf 0, 40
  mark 4
  quitnow
  end
script jobs "jobs.ks"
*worker
  mark 10
  mark 11
  waitf 1
  mark 12
  waitf 1000
  end
)SRC");
    FakeClockScope clock(100);
    ASSERT_EQ(vm_start_system(), 0);
    g_spawn_parent = g_task_root;
    using Log = std::vector<std::pair<std::string, int64_t>>;
    std::vector<Log> frames;
    for (int f = 0; f < 20 && !g_quit.load(); ++f) {
        g_log.clear();
        ++g_pass_count;
        task_run_tree(g_task_root);
        frames.push_back(g_log);
        fake_clock_advance(16);
    }
    const std::vector<Log> want = {
        {{"SYSTEM", 1}},
        {},  // waits two visits
        {},
        // The new task (priority 50) is inserted first in the list during the walk: it
        // takes the position the walk visits next, so it runs in the same pass.
        {{"SYSTEM", 2}, {"new", 10}},
        {{"SYSTEM", 3}, {"new", 11}},
        {},                // SYSTEM waits 40 ms (until 220), new one visit
        {{"new", 12}},     // 196 ms: SYSTEM still waits
        {},                // 212 ms
        {{"SYSTEM", 4}},   // 228 ms
        {},                // quits
    };
    EXPECT_EQ(frames, want);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(g_vm_last_error, 0u);
}

}  // namespace
