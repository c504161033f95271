#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_tables.h"
#include "core/cfg.h"
#include "core/err.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/sys.h"
#include "core/window.h"
#include "graphics/blend.h"
#include "graphics/img_decode.h"
#include "graphics/job.h"
#include "graphics/present.h"
#include "platform/lockfile.h"
#include "platform/main_queue.h"
#include "platform/system.h"
#include "script/sched.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_font.h"
#include "tests/support/loop_state.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/window_double.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

// The option table of the scheduler (its header and the settings header both name a
// settings record).

namespace {

// The system as a test wants it.
struct SystemAnswers {
    int32_t build = -1;
    int32_t cpus = 4;
    int desktop_result = 0;
    PlatDesktop desktop{1600, 900, 32, 60};
};
SystemAnswers g_sys;
const PlatSystemApi k_system_double{
    [] { return g_sys.build; },
    [] { return g_sys.cpus; },
    [](PlatDesktop* out) {
        *out = g_sys.desktop;
        return g_sys.desktop_result;
    },
};

// The sound thread's part in start-up and shutdown: running until the quit byte,
// then stopped (state 0xFF never started, 0 running, 1 stopped).
PlatThread g_sound;
std::atomic<uint8_t> g_sound_state{0xFF};

void sound_body(void*) {
    while (!g_quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_sound_state = 1;
}
int sound_start() {
    g_sound_state = 0;
    if (plat_thread_start(&g_sound, sound_body, nullptr) == 0) return 0;
    g_sound_state = 0xFF;
    return -1;
}
uint8_t sound_state() {
    const uint8_t s = g_sound_state.load();
    if (s != 0 && g_sound.started.load()) {
        plat_thread_join(&g_sound);
        g_sound.started.store(false);
    }
    return s;
}

// ThreadSanitizer starts a helper thread of its own at the program's first thread
// start; one thread started and joined first makes it part of every count.
int thread_count() {
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists() ? 1 : 0;
    return n;
}

// The count once joined threads have left /proc: the kernel drops a task's entry a moment
// after a join returns, a moment that grows on a busy machine. A thread that still runs
// keeps the count high until the deadline.
int thread_count_settled(int want) {
    int n = thread_count();
    wait_until([&] { return (n = thread_count()) == want; });
    return n;
}

// Starts and stops the engine as the process entry does, with the threads that exist
// for real (decoder, file reader, workers, sound, frame thread) and doubles for the
// windows, the dialogs and the system.
class StartUp : public testing::Test {
protected:
    void SetUp() override {
        loop_state_reset();
        err_reset_state();
        cfg_reset_defaults();
        app_tables_forget();
        g_sys = SystemAnswers{};
        plat_system_use(&k_system_double);
        cwd = std::filesystem::current_path();
        game = std::make_unique<TempDir>();  // every case starts in a folder of its own
        game->write("kscfg.dat", std::string(128, '\xFF'));
        g_app_hooks.start_readers = [] {
            app_start_decoder_thread();
            app_start_file_thread();
        };
        g_app_hooks.stop_readers = [] {
            app_stop_file_thread();
            app_stop_decoder_thread();
        };
        g_app_hooks.start_workers = app_start_workers;
        g_app_hooks.stop_workers = app_stop_workers;
        g_sound_state = 0xFF;
        g_app_hooks.snd_start = sound_start;
        g_app_hooks.sound_state = sound_state;
        g_app_hooks.load_project_settings = [] {
            g_frame_thread_mode = 1;
            return 0;
        };
    }
    void TearDown() override {
        std::filesystem::current_path(cwd);
        plat_system_use(nullptr);
        wnd_hooks_reset();
        g_err_caption = "Kavrin Debug Info.";
        cfg_reset_defaults();
        loop_state_reset();
        err_reset_state();
    }
    // app_init then app_shutdown as the process entry runs them; before_init runs once
    // the paths are known.
    int start_and_stop(void (*before_init)() = nullptr, const char* argument = nullptr) {
        argv_store[0] = const_cast<char*>("kavrin");
        argv_store[1] = game->path.data();
        argv_store[2] = const_cast<char*>(argument);
        argv_store[3] = nullptr;
        app_set_command_line(argument ? 3 : 2, argv_store);
        plat_main_queue_open();
        app_init_paths();
        std::filesystem::current_path(game->path);
        app_init_locks();
        if (before_init) before_init();
        const int result = app_init();
        app_shutdown();
        app_delete_locks();
        app_release_mutexes();
        plat_main_queue_close();
        std::filesystem::current_path(cwd);
        return result;
    }
    std::unique_ptr<TempDir> game;
    std::filesystem::path cwd;
    char* argv_store[4];
};

int count_calls(const char* op) {
    auto calls = window_double_calls();
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const WindowCall& c) { return c.op == op; }));
}

int g_folder_lock = -1;

struct Expect {
    UiCallKind kind;
    const char* caption;  // null: not checked
    const char* text;     // a part of the text; null: no message at all
};
constexpr Expect k_silent{UI_MESSAGE_BOX, nullptr, nullptr};

TEST_F(StartUp, EveryFailingStepStopsWithItsMessageAndLeavesNoThread) {
    struct Case {
        const char* name;
        void (*setup)();
        int result;
        Expect message;
        bool window_made;
    } cases[] = {
        {"settings file missing",
         [] { std::filesystem::remove("kscfg.dat"); }, -1,
         {UI_MESSAGE_BOX, "", "kscfg.dat"}, false},
        {"system refused", [] { g_sys.build = 950; }, -1,
         {UI_MESSAGE_BOX, "エラー", "Windows95/NT3.5/NT4 では起動できません。"}, false},
        {"required codec library missing", [] { g_app_hooks.bind_codec_libraries = [] { return -1; }; },
         -1, k_silent, false},
        {"pack of an old version",
         [] {
             std::FILE* f = std::fopen("data.kpf", "wb");
             std::fwrite("KPF\0\x01\0\0\0\0\0\0\0", 1, 12, f);
             std::fclose(f);
         },
         -1, {UI_ERROR_DIALOG, nullptr, "data.kpf"}, false},
        {"game folder already running",
         [] { ASSERT_EQ(plat_lock_take(g_folder_mutex_name, &g_folder_lock), 0); }, -1,
         {UI_MESSAGE_BOX, nullptr, "ソフトウェアが起動中です。"}, false},
        {"compiler link",
         [] {
             g_release_mode = 0;
             g_app_hooks.compiler_link = [] { return -1; };
         },
         -1, k_silent, false},
        {"project settings", [] { g_app_hooks.load_project_settings = [] { return 1; }; }, -1, k_silent,
         false},
        {"main window", [] { window_double_fail_create(true); }, -1,
         {UI_MESSAGE_BOX, "エラー", "ウィンドウが生成できませんでした。"}, false},
        // The window is made, then let go again without its canvas.
        {"main window's canvas", [] { g_wnd_hooks.canvas_alloc = [](WindowRec*) { return 1; }; }, -1,
         {UI_MESSAGE_BOX, "エラー", "ウィンドウが生成できませんでした。"}, true},
        {"script system", [] { g_app_hooks.vm_start_system = [] { return 1; }; }, 1, k_silent, true},
        {"workers", [] { g_app_hooks.start_workers = [] { return -1; }; }, -1, k_silent, true},
        {"sound thread", [] { g_app_hooks.snd_start = [] { return 1; }; }, -1, k_silent, true},
        // From here the frame thread runs.
        {"drawing device fails",
         [] {
             g_app_hooks.load_project_settings = [] {
                 g_frame_thread_mode = 1;
                 g_gpu_draw = 1;  // the device starts only for drawing through it
                 return 0;
             };
             g_app_hooks.d3d_start = [] { return -1; };
         },
         -1, k_silent, true},
        {"drawing device unusable",
         [] {
             g_app_hooks.load_project_settings = [] {
                 g_frame_thread_mode = 1;
                 g_gpu_draw = 1;  // the device starts only for drawing through it
                 return 0;
             };
             g_app_hooks.d3d_start = [] { return 1; };
         },
         0, {UI_MESSAGE_BOX, "", "GPU描画が出来ませんでした。CPU描画に移行します。"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WindowDoubleScope windows;
        RecordingUiScope ui;
        g_folder_lock = -1;
        const int threads_before = thread_count();
        EXPECT_EQ(start_and_stop(c.setup), c.result);
        plat_lock_drop(g_folder_lock);
        window_double_fail_create(false);

        std::vector<UiCall> shown = ui.ui().calls;
        shown.erase(std::remove_if(shown.begin(), shown.end(),
                                   [](const UiCall& k) { return k.kind == UI_SHOW_CURSOR; }),
                    shown.end());
        if (!c.message.text) {
            EXPECT_TRUE(shown.empty()) << shown.front().text;
        } else {
            EXPECT_EQ(shown.size(), 1u);
        }
        if (c.message.text && !shown.empty()) {
            EXPECT_EQ(shown[0].kind, c.message.kind);
            if (c.message.caption) {
                EXPECT_EQ(shown[0].caption, c.message.caption);
            }
            EXPECT_NE(shown[0].text.find(c.message.text), std::string::npos) << shown[0].text;
        }
        EXPECT_EQ(count_calls("create") - (c.window_made ? 0 : count_calls("create")), c.window_made ? 1 : 0);
        EXPECT_EQ(count_calls("destroy"), c.window_made ? 1 : 0);
        EXPECT_EQ(count_calls("quit"), 1) << "video is shut down";
        EXPECT_EQ(g_quit.load(), 1);
        EXPECT_FALSE(g_frame_thread.started.load());
        EXPECT_TRUE(g_frame_thread_state == 0xFF || g_frame_thread_state == 9);
        EXPECT_FALSE(job_pool_running());
        EXPECT_FALSE(img_decoder_serving());
        EXPECT_NE(g_sound_state.load(), 0);
        EXPECT_EQ(thread_count_settled(threads_before), threads_before) << "a thread outlived shutdown";
        TearDown();
    }
}

TEST_F(StartUp, SettingsSwitchStartsTheSettingsProgramAndStops) {
    WindowDoubleScope windows;
    RecordingUiScope ui;
    // The settings program stands in as a script that writes down its arguments.
    const std::string program = game->join(reinterpret_cast<const char*>(u8"エンジン設定.exe"));
    game->write(reinterpret_cast<const char*>(u8"エンジン設定.exe"), "#!/bin/sh\necho \"$@\" > args.txt\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_EQ(start_and_stop(nullptr, "/KSCFG"), -1);
    std::string args;
    wait_until([&] { return !(args = read_file_bytes(game->join("args.txt"))).empty(); });
    EXPECT_EQ(args, "/kscfg\n");
    EXPECT_EQ(count_calls("create"), 0);
    for (const UiCall& c : ui.ui().calls) EXPECT_EQ(int(c.kind), int(UI_SHOW_CURSOR)) << c.text;
}

TEST_F(StartUp, InfoSwitchShowsTheLibraryNoticeAndStops) {
    WindowDoubleScope windows;
    RecordingUiScope ui;
    EXPECT_EQ(start_and_stop(nullptr, "/info"), -1);
    auto dialogs = ui.ui().calls_of(UI_ERROR_DIALOG);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].caption, "License Information");
    EXPECT_NE(dialogs[0].text.find("open-source libraries"), std::string::npos);
    EXPECT_EQ(count_calls("create"), 0);
}

int32_t g_logical_w, g_logical_h;

TEST_F(StartUp, ViewFitsTheDesktopAndTheBackBufferIsMadeForIt) {
    struct Case {
        int32_t logical_w, logical_h, desktop_w, desktop_h;
        int32_t view_w, view_h;
        int32_t panel = 0;  // a panel this high along the top of the screen
    } cases[] = {
        {1920, 1080, 1600, 900, 800, 450},
        {1280, 720, 1600, 900, 1280, 720},
        {1600, 901, 1600, 900, 800, 450},  // one dimension too large is enough
        {1920, 1080, 0, 0, 1920, 1080},    // a headless desktop reads 0x0
        // The whole screen counts, not what the panel leaves: the window is placed in
        // the usable area, the view keeps the game's size.
        {1920, 1080, 1920, 1080, 1920, 1080, 40},
        {1920, 1080, 1600, 900, 800, 450, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.logical_w << "x" << c.logical_h << " on " << c.desktop_w << "x"
                                        << c.desktop_h << " panel " << c.panel);
        SetUp();
        WindowDoubleScope windows;
        RecordingUiScope ui;
        g_sys.desktop = PlatDesktop{c.desktop_w, c.desktop_h, 24, 75};
        window_double_usable_area(0, c.panel, c.desktop_w, c.desktop_h - c.panel);
        g_logical_w = c.logical_w;
        g_logical_h = c.logical_h;
        g_app_hooks.load_project_settings = [] {
            g_windows[0]->width = g_logical_w;
            g_windows[0]->height = g_logical_h;
            return 0;
        };
        // Seen at the end of start-up, before shutdown frees the buffer.
        static int32_t view_w, view_h, client_w, client_h, target_w, target_h, bpp;
        static bool has_backbuffer;
        g_app_hooks.after_threads = [] {
            view_w = g_view.w;
            view_h = g_view.h;
            client_w = g_client_size[0];
            client_h = g_client_size[1];
            target_w = g_view.fullscreen_w;
            target_h = g_view.fullscreen_h;
            bpp = g_fullscreen_bpp;
            has_backbuffer = g_backbuffer != nullptr;
        };
        EXPECT_EQ(start_and_stop(), 0);
        EXPECT_EQ(view_w, c.view_w);
        EXPECT_EQ(view_h, c.view_h);
        EXPECT_EQ(client_w, c.logical_w);
        EXPECT_EQ(client_h, c.logical_h);
        EXPECT_EQ(target_w, c.logical_w);
        EXPECT_EQ(target_h, c.logical_h);
        EXPECT_EQ(bpp, 24);
        EXPECT_TRUE(has_backbuffer);
        EXPECT_TRUE(ui.ui().calls_of(UI_MESSAGE_BOX).empty());
        EXPECT_TRUE(ui.ui().calls_of(UI_ERROR_DIALOG).empty());
        for (const WindowCall& k : window_double_calls())
            if (k.op == "create" && c.desktop_h > 0) {
                EXPECT_GE(k.y, c.panel) << "placed below the panel";
            }
        present_release();
        TearDown();
    }
}

TEST_F(StartUp, ABackBufferTooWideOrTooLargeIsReportedAndStartUpGoesOn) {
    struct Case {
        int32_t view_w, view_h;
        const char* box;     // null: no box
        const char* dialog;  // the fatal report's text
    } cases[] = {
        {8193, 100, "ＣＧサイズが大きすぎます。X=8193, Y=100", "メモリ不足です。"},
        // 8192 x 4 x 2^31 wraps a 32-bit size to 4 bytes: it must be refused, not made small.
        {8192, 0x7FFFFFFF, nullptr, "メモリ不足のため"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view_w);
        SetUp();
        WindowDoubleScope windows;
        RecordingUiScope ui;
        g_sys.desktop = PlatDesktop{0, 0, 0, 0};
        g_logical_w = c.view_w;
        g_logical_h = c.view_h;
        g_app_hooks.load_project_settings = [] {
            g_windows[0]->width = g_logical_w;
            g_windows[0]->height = g_logical_h;
            return 0;
        };
        static bool has_backbuffer;
        g_app_hooks.after_threads = [] { has_backbuffer = g_backbuffer != nullptr; };
        EXPECT_EQ(start_and_stop(), 0);
        EXPECT_FALSE(has_backbuffer);
        auto boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0].text, c.box);
        }
        auto dialogs = ui.ui().calls_of(UI_ERROR_DIALOG);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_NE(dialogs[0].text.find(c.dialog), std::string::npos) << dialogs[0].text;
        TearDown();
    }
}

// Frame-thread mode: the frame thread is started before the last steps of start-up.
std::atomic<int> g_passes;
std::atomic<int> g_passes_in_last_steps;

TEST_F(StartUp, TheFirstFrameWaitsUntilStartUpHasFinished) {
    WindowDoubleScope windows;
    RecordingUiScope ui;
    FakeClockScope clock(5000);
    g_passes = 0;
    g_passes_in_last_steps = -1;
    g_app_hooks.load_project_settings = [] {
        g_frame_thread_mode = 1;
        g_gpu_draw = 1;
        return 0;
    };
    g_frame_hooks.task_run_tree = []() -> int64_t {
        g_passes++;
        return 0;
    };
    // Each last step waits long enough for a free-running frame thread to run passes.
    g_app_hooks.after_threads = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        g_passes_in_last_steps = g_passes.load();
    };
    g_app_hooks.d3d_start = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_passes_in_last_steps = g_passes_in_last_steps.load() + g_passes.load();
        return 0;
    };
    EXPECT_EQ(start_and_stop(), 0);
    EXPECT_EQ(g_passes_in_last_steps.load(), 0) << "the frame thread ran script passes during start-up";
    EXPECT_EQ(g_frame_thread_state, 9);
}

TEST_F(StartUp, ANonFatalReportDuringShutdownKeepsTheQuitByte) {
    WindowDoubleScope windows;
    RecordingUiScope ui;
    static uint8_t quit_after_report;
    quit_after_report = 0;
    // Stopping the workers reports a problem that is not fatal, while the frame thread
    // has already been waited for.
    g_app_hooks.stop_workers = [] {
        app_stop_workers();
        err_report(ERR_FILE_MISSING, 0);
        quit_after_report = g_quit.load();
    };
    EXPECT_EQ(start_and_stop(), 0);
    EXPECT_EQ(quit_after_report, 1);
    EXPECT_EQ(g_frame_thread_state, 9);
}

std::vector<std::string> g_steps;
void step(const char* name) { g_steps.push_back(name); }

// The steps that modules register, in the order start-up and shutdown take them, and
// the ones that depend on the system and the settings.
TEST_F(StartUp, StepsRunInTheirOrderAndOnlyWhereTheSystemAllows) {
    struct Case {
        int32_t build;
        const char* steps;
    } cases[] = {
        // An unlisted system (Linux): everything, the character runtime moving drawing
        // to the device.
        {-1,
         "kernels readers preload settings dwm-off cursor-0 cursor-1 menubar trees devices emote "
         "script workers sound timers save-slots device | "
         "workers readers emote-release device-release movie menus fullscreen cursor-1 flash "
         "release emote-unload"},
        // Below the composition code: no runtime, so no device either.
        {3790,
         "kernels readers preload settings cursor-0 cursor-1 menubar trees devices "
         "script workers sound timers save-slots | "
         "workers readers movie menus fullscreen cursor-1 flash release"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        SetUp();
        WindowDoubleScope windows;
        RecordingUiScope ui;
        g_sys.build = c.build;
        g_steps.clear();
        g_app_hooks.kern_select = [] { step("kernels"); };
        g_app_hooks.start_readers = [] { step("readers"); };
        g_app_hooks.start_preload = [] { step("preload"); };
        g_app_hooks.load_project_settings = [] {
            step("settings");
            g_disable_dwm = 1;
            return 0;
        };
        g_app_hooks.dwm_off = [] { step("dwm-off"); };
        g_app_hooks.show_cursor = [](int32_t show) { step(show ? "cursor-1" : "cursor-0"); };
        g_app_hooks.menubar_register = [] { step("menubar"); };
        g_app_hooks.make_trees = [] { step("trees"); };
        g_app_hooks.start_devices = [] { step("devices"); };
        g_app_hooks.emote_load = []() -> uint8_t {
            step("emote");
            return 1;
        };
        g_app_hooks.vm_start_system = [] {
            step("script");
            return 0;
        };
        g_app_hooks.start_workers = [] {
            step("workers");
            return 0;
        };
        g_app_hooks.snd_start = [] {
            step("sound");
            return 0;
        };
        g_app_hooks.after_threads = [] { step("timers"); };
        g_app_hooks.save_slots_clear = [] { step("save-slots"); };
        g_app_hooks.d3d_start = [] {
            step("device");
            g_view.fullscreen = 1;  // as if the game had gone to full screen
            return 0;
        };
        g_app_hooks.stop_workers = [] { step("| workers"); };
        g_app_hooks.stop_readers = [] { step("readers"); };
        g_app_hooks.emote_release = [] { step("emote-release"); };
        g_app_hooks.d3d_release = [] { step("device-release"); };
        g_app_hooks.movie_close = [] { step("movie"); };
        g_app_hooks.menus_destroy = [] { step("menus"); };
        g_app_hooks.leave_fullscreen = [] {
            step("fullscreen");
            return 0;
        };
        g_app_hooks.flash_release = [] { step("flash"); };
        g_app_hooks.release_all = [] { step("release"); };
        g_app_hooks.emote_unload = [] { step("emote-unload"); };
        if (c.build == 3790) g_view.fullscreen = 1;
        EXPECT_EQ(start_and_stop(), 0);
        std::string got;
        for (const std::string& s : g_steps) got += (got.empty() ? "" : " ") + s;
        EXPECT_EQ(got, c.steps);
        EXPECT_EQ(g_view.fullscreen, 0) << "full screen was left";
        // The character runtime keeps presentation on the CPU and smoothing at most 1.
        EXPECT_EQ(g_gpu_present, 0);
        TearDown();
    }
}

TEST(StartUpTables, BuiltOnceInTheirOrder) {
    FakeFontScope fonts;
    static std::vector<std::string> order;
    order.clear();
    frame_hooks_reset();
    g_app_hooks.rand_seed = [](uint32_t) { order.push_back("seed"); };
    g_app_hooks.text_buf_create = [] { order.push_back("text buffer"); };
    g_cmd_option_table.fill(0);
    g_dx_version = 9;
    app_tables_forget();
    app_build_tables();
    EXPECT_EQ(order, (std::vector<std::string>{"seed", "text buffer"}));
    EXPECT_STREQ(g_work_text, "revnirak");
    EXPECT_EQ(g_dx_version, 0);
    EXPECT_EQ(g_blend_mul16[256][0], -256);     // 256 x (0 - 255) / 255
    EXPECT_EQ(g_blend_mul16_256[256][0], -255);  // / 256
    EXPECT_EQ(g_blend_mul16[1][0], -1);
    EXPECT_EQ(g_blend_mul16_256[1][0], 0);  // truncated toward zero
    EXPECT_EQ(g_blend_mul8[255][128], 128);
    EXPECT_TRUE(std::all_of(std::begin(g_cmd_option_table), std::end(g_cmd_option_table),
                            [](uint8_t v) { return v == 1; }));

    std::strcpy(g_work_text, "changed");
    app_build_tables();
    EXPECT_STREQ(g_work_text, "changed") << "a second call does nothing";
    EXPECT_EQ(order.size(), 2u);
    frame_hooks_reset();
}

TEST(StartUpSystem, OperatingSystemCodes) {
    struct Case {
        int64_t build;
        uint8_t code;
    } cases[] = {
        {950, 1},    {1381, 13},  {1998, 20}, {2195, 40}, {2257, 45}, {2600, 50}, {3790, 60},
        {5743, 65},  {6002, 70},  {7600, 80}, {9200, 90}, {9600, 91},
        {7601, 255},  // unlisted: a newer system
        {10240, 255}, {0, 255},
        {-1, 255},               // the version query failed (Linux)
        {0x10000 + 1381, 13},    // only the low 16 bits count
    };
    for (const Case& c : cases) EXPECT_EQ(sys_os_code_for_build(c.build), c.code) << c.build;
}

TEST(StartUpSystem, QueryFillsProcessorsWorkersAndDesktop) {
    struct Case {
        int32_t cpus, cap;
        PlatDesktop desktop;
        int desktop_result;
        uint8_t cpu_count, workers;
        int32_t w, h, bpp, hz;
    } cases[] = {
        {8, 4, {1920, 1080, 32, 60}, 0, 8, 4, 1920, 1080, 32, 60},
        {8, 1, {1920, 1080, 32, 59}, 0, 8, 1, 1920, 1080, 32, -1},
        {2, 4, {0, 0, 0, 0}, 0, 2, 2, 0, 0, 0, -1},           // headless
        {0, 4, {800, 600, 16, 75}, -1, 1, 1, 0, 0, 0, -1},    // nothing known
        {300, 4, {-5, 600, 16, 75}, 0, 255, 4, 0, 600, 16, 75},
    };
    plat_system_use(&k_system_double);
    const int32_t cap = g_worker_cap;
    const uint8_t workers = g_worker_count;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpus);
        g_sys = SystemAnswers{};
        g_sys.cpus = c.cpus;
        g_sys.desktop = c.desktop;
        g_sys.desktop_result = c.desktop_result;
        g_worker_cap = c.cap;
        EXPECT_EQ(sys_query(), 0);
        EXPECT_EQ(g_os_code, 255);
        EXPECT_EQ(g_cpu_count, c.cpu_count);
        EXPECT_EQ(g_worker_count, c.workers);
        EXPECT_EQ(g_desktop_w, c.w);
        EXPECT_EQ(g_desktop_h, c.h);
        EXPECT_EQ(g_desktop_bpp, c.bpp);
        EXPECT_EQ(g_desktop_hz, c.hz);
    }
    g_worker_cap = cap;
    g_worker_count = workers;
    plat_system_use(nullptr);
}

}  // namespace

namespace {
// The project settings' frame switches reach window 0 as it is made: a borderless game
// gets a window without a frame, a sizing-border game one the user can resize.
TEST_F(StartUp, TheProjectSettingsChooseWindowZerosFrame) {
    struct Case {
        const char* settings;
        uint8_t borderless, resizable;
    } cases[] = {
        {"set window_style 0\n", 1, 0},
        {"set window_style 1\nset sizing_border 1\n", 0, 1},
        {"set window_style 1\nset sizing_border 0\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        SetUp();
        WindowDoubleScope windows;
        RecordingUiScope ui;
        KvResult game_files = kv_compile(std::string("set window 320 240\n") + c.settings +
                                         "script main\n*SYSTEM_START\n  end\n");
        ASSERT_TRUE(game_files.ok);
        ASSERT_EQ(kv_write_dir(game_files, game->path), 0);
        g_app_hooks.load_project_settings = vm_load_engine_cfg;
        EXPECT_EQ(start_and_stop(), 0);
        auto calls = window_double_calls();
        auto create = std::find_if(calls.begin(), calls.end(), [](const WindowCall& w) { return w.op == "create"; });
        ASSERT_NE(create, calls.end());
        EXPECT_EQ(create->number, 0);
        EXPECT_EQ(create->width, 320);
        EXPECT_EQ(create->borderless, c.borderless);
        EXPECT_EQ(create->resizable, c.resizable);
        EXPECT_TRUE(ui.ui().calls_of(UI_ERROR_DIALOG).empty());
        present_release();
        TearDown();
    }
    g_sizing_border = 0;
    g_window_style_mode = 1;
}
}  // namespace
