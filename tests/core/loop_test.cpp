#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/cfg.h"
#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/window.h"
#include "platform/frame_gate.h"
#include "platform/main_queue.h"
#include "platform/window_msg.h"
#include "tests/support/fake_clock.h"
#include "tests/support/loop_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/window_double.h"

namespace {

// Runs the process entry on a game folder, as `kavrin GAME_DIR` does, and puts the
// current folder back afterwards.
class Loop : public testing::Test {
protected:
    void SetUp() override {
        loop_state_reset();
        cwd = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(cwd);
        loop_state_reset();
    }
    void with_settings() { game.write("kscfg.dat", std::string(128, '\xFF')); }
    int run() {
        argv_store[0] = const_cast<char*>("kavrin");
        argv_store[1] = game.path.data();
        argv_store[2] = nullptr;
        app_set_command_line(2, argv_store);
        return app_main(1);
    }
    TempDir game;
    std::filesystem::path cwd;
    char* argv_store[3];
};

// Ends a run that did not end by itself, so a fault fails the test instead of hanging it.
// It waits only for the run's end (or the hang guard), and says what the run had done.
struct Watchdog {
    std::function<std::string()> seen;  // what the run had done when the guard fired
    std::atomic<bool> fired{false};
    std::string report;
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
    explicit Watchdog(std::function<std::string()> what = [] { return std::string("(nothing recorded)"); })
        : seen(std::move(what)) {
        thread = std::thread([this] {
            std::unique_lock<std::mutex> l(lock);
            if (cv.wait_for(l, std::chrono::seconds(hang_guard_seconds()), [this] { return done; })) return;
            report = "the run did not end within " + std::to_string(hang_guard_seconds()) + " s; it had " + seen();
            fired = true;
            g_running.store(0);
        });
    }
    ~Watchdog() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> l(lock);
            done = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
    }
};

// A failed start-up and a fatal error end the process with status 1, so a launcher
// or a script can tell.
TEST_F(Loop, EmptyFolderStopsWithTheSettingsMessageAndExitCodeOne) {
    WindowDoubleScope windows;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kscfg.dat"), std::string::npos) << err;
    for (const WindowCall& c : window_double_calls()) EXPECT_NE(c.op, "create");
}

std::atomic<int> g_frames;
std::atomic<bool> g_reporter_done;
uint8_t g_mode_wanted;

TEST_F(Loop, FatalReportFromAnotherThreadEndsTheRunInBothModes) {
    with_settings();
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "frame-thread mode " << int(mode));
        SetUp();
        FakeClockScope clock(5000);
        g_frames = 0;
        g_mode_wanted = mode;
        g_app_hooks.load_project_settings = [] {
            g_frame_thread_mode = g_mode_wanted;
            return 0;
        };
        g_frame_hooks.task_run_tree = []() -> int64_t {
            g_frames++;
            return 0;
        };
        // The reporter stands for an engine thread (here the preload thread): shutdown
        // waits for it before the video system goes down.
        g_reporter_done = false;
        g_app_hooks.preload_state = []() -> uint8_t { return g_reporter_done.load() ? 9 : 0; };
        std::thread reporter([] {
            if (!wait_until([] { return g_frames.load() >= 3; })) return;
            err_report(900000, 1);  // a background thread's fatal error: only g_quit is set
            g_reporter_done = true;
        });
        Watchdog watchdog([] { return std::to_string(g_frames.load()) + " frames done"; });
        EXPECT_EQ(run(), 1) << "a fatal error is a failed run";
        watchdog.stop();
        reporter.join();
        EXPECT_FALSE(watchdog.fired.load()) << "the loop did not end by itself: " << watchdog.report;
        EXPECT_EQ(g_running.load(), 0) << "ended by the quit message";
        EXPECT_EQ(g_window_alive[0], -1) << "the main window was closed";
        EXPECT_EQ(g_windows[0]->close_mode, 2) << "by the close request, without asking";
        EXPECT_EQ(g_frame_thread_state, mode ? 9 : 0xFF);
        EXPECT_GE(g_frames.load(), 3);
        std::filesystem::current_path(cwd);
    }
}

// Engine work on either thread goes through here; two at once is the fault.
std::atomic<int> g_in_engine, g_max_in_engine, g_paints_during_frames, g_polls;
std::atomic<int> g_window_calls_done;

void engine_enter() {
    int n = ++g_in_engine;
    int seen = g_max_in_engine.load();
    while (n > seen && !g_max_in_engine.compare_exchange_weak(seen, n)) {
    }
    // Stays inside a little while to widen any overlap: pure work, so a run's length does
    // not grow with the machine's load (a preemption here only widens it further).
    for (int i = 0; i < 20000; ++i) {
        const int now = g_in_engine.load();
        int max = g_max_in_engine.load();
        while (now > max && !g_max_in_engine.compare_exchange_weak(max, now)) {
        }
    }
}
void engine_leave() { --g_in_engine; }

TEST_F(Loop, FrameThreadWindowCallsCompleteAndNeverOverlapTheMessages) {
    with_settings();
    WindowDoubleScope windows;
    FakeClockScope clock(5000);
    g_frames = 0;
    g_in_engine = 0;
    g_max_in_engine = 0;
    g_paints_during_frames = 0;
    g_window_calls_done = 0;
    g_polls = 0;
    g_app_hooks.load_project_settings = [] {
        g_frame_thread_mode = 1;
        return 0;
    };
    g_frame_hooks.input_poll = [] {
        engine_enter();  // writes the input state the frame step reads
        g_polls++;
        engine_leave();
    };
    g_frame_hooks.task_run_tree = []() -> int64_t {
        engine_enter();
        const int n = ++g_frames;
        // A window call from the frame thread while it holds the gate (outside its pacing).
        wnd_show(0, n & 1);
        g_window_calls_done++;
        plat_post_message(0, WM_PAINT, 0, 0);
        engine_leave();
        return n >= 40 ? 1 : 0;
    };
    g_frame_hooks.comp_window = [](WindowRec*) -> int32_t {
        engine_enter();
        engine_leave();
        return 0;
    };
    g_frame_hooks.wnd_redraw = [](WindowRec*) {
        engine_enter();
        if (g_frames.load() < 40) g_paints_during_frames++;
        engine_leave();
    };
    Watchdog watchdog([] {
        return std::to_string(g_frames.load()) + " of 40 frames and " + std::to_string(g_window_calls_done.load()) +
               " window calls done, " + std::to_string(g_polls.load()) + " input polls";
    });
    EXPECT_EQ(run(), 0);
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired.load()) << watchdog.report;
    EXPECT_EQ(g_max_in_engine.load(), 1) << "main and frame thread ran engine work at once";
    EXPECT_EQ(g_window_calls_done.load(), 40);
    EXPECT_GT(g_polls.load(), 0);
    EXPECT_GT(g_paints_during_frames.load(), 0) << "messages waited for the frames to end";
    EXPECT_EQ(g_frame_thread_state, 9);

    const std::thread::id main_id = std::this_thread::get_id();
    int shows = 0;
    for (const WindowCall& c : window_double_calls()) {
        EXPECT_EQ(c.thread, main_id) << c.op << " ran off the main thread";
        shows += (c.op == "show" || c.op == "hide") ? 1 : 0;
    }
    EXPECT_EQ(shows, 40);
}

TEST_F(Loop, ShutdownRightAfterTheFrameThreadStartsWaitsForIt) {
    WindowDoubleScope windows;
    plat_main_queue_open();
    app_init_locks();
    g_frame_thread_mode = 1;
    // The main thread holds the gate: the new thread cannot run a line of engine work yet.
    ASSERT_TRUE(plat_gate_main_try_enter());
    app_start_frame_thread();
    {
        EngineLock lock(0);
        EXPECT_EQ(g_frame_thread_state, 0) << "running before the thread could say so";
    }
    plat_gate_main_leave();
    app_shutdown();
    EXPECT_EQ(g_frame_thread_state, 9);
    EXPECT_FALSE(g_frame_thread.started.load()) << "joined and ready for another start";
    app_delete_locks();
    plat_main_queue_close();
}

TEST_F(Loop, StartUpFailuresEndCleanly) {
    with_settings();
    struct Case {
        const char* name;
        void (*setup)();
        bool window_made;
        uint8_t frame_thread_after;
    } cases[] = {
        {"window cannot be created", [] { window_double_fail_create(true); }, false, 0xFF},
        {"script system does not start", [] { g_app_hooks.vm_start_system = [] { return 1; }; },
         true, 0xFF},
        {"workers do not start", [] { g_app_hooks.start_workers = [] { return -1; }; }, true, 0xFF},
        {"sound does not start", [] { g_app_hooks.snd_start = [] { return 1; }; }, true, 0xFF},
        // The frame thread is already running when this one fails.
        {"drawing device fails",
         [] {
             g_app_hooks.load_project_settings = [] {
                 g_frame_thread_mode = 1;
                 g_gpu_draw = 1;  // the device starts only for drawing through it
                 return 0;
             };
             g_app_hooks.d3d_start = [] { return -1; };
         },
         true, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WindowDoubleScope windows;
        c.setup();
        testing::internal::CaptureStderr();
        Watchdog watchdog;
        EXPECT_EQ(run(), 1);
        watchdog.stop();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watchdog.fired.load()) << watchdog.report << "; its standard error: " << err;
        EXPECT_EQ(g_frame_thread_state, c.frame_thread_after);
        auto calls = window_double_calls();
        auto count = [&](const char* op) {
            return std::count_if(calls.begin(), calls.end(),
                                 [&](const WindowCall& k) { return k.op == op; });
        };
        EXPECT_EQ(count("create"), 1);
        EXPECT_EQ(count("destroy"), c.window_made ? 1 : 0);
        EXPECT_EQ(count("quit"), 1) << "video is shut down";
        std::filesystem::current_path(cwd);
    }
}

}  // namespace
