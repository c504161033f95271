// The bundled demo game, run by the real program: headless to its end, and in a real
// window under Xvfb whose picture is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <cstdio>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

// A private copy of the built demo: one game folder runs one copy at a time, and these
// tests may run beside each other or beside a demo started by hand.
struct DemoCopy {
    TempDir dir;
    std::string path;
    DemoCopy() : path(dir.path + "/game") {
        std::filesystem::copy(k_build + "/demo/game", path, std::filesystem::copy_options::recursive);
    }
};

void expect_clean_end(const ProgramRun& run) {
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("\xE8\xB5\xB7\xE5\x8B\x95\xE4\xB8\xAD"), std::string::npos)
        << "another copy was running: " << run.output;
}
}  // namespace

TEST(Demo, RunsHeadlessToItsEndAndExitsZero) {
    DemoCopy demo;
    expect_clean_end(program_run({k_program, demo.path}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60000));
}

TEST(Demo, AnEmptyFolderReportsTheMissingSettingsAndExitsZero) {
    ProgramRun run = program_run({k_program, k_build}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 30000);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("kscfg.dat"), std::string::npos) << run.output;
}

TEST(Demo, ShowsItsWindowUnderXvfb) {
    Xvfb x;
    if (!x.start(1024, 768)) GTEST_SKIP() << "no Xvfb";
    XvfbScreen shot;
    for (int i = 0; i < 100 && !(x.screenshot(&shot) && shot.at(5, 5) == 0xFFFFFF); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DemoCopy demo;
    // Under the sanitizers, libraries that SDL's X11 back end loads and unloads leak a
    // little at exit, beyond any suppression; the headless run checks our own leaks.
    const std::string lsan = "LSAN_OPTIONS=detect_leaks=0";
    ProgramHandle* h = program_start({k_program, demo.path}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                            "SDL_AUDIODRIVER=dummy", lsan});
    // The root window is white; the game's window, centred, covers the middle once shown.
    bool shown = false;
    for (int i = 0; i < 200 && !shown && program_running(h); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = x.screenshot(&shot) && shot.at(512, 384) != 0xFFFFFF;
    }
    expect_clean_end(program_wait(h, 60000));
    ASSERT_TRUE(shown) << "the window never appeared";
    EXPECT_EQ(shot.at(5, 5), 0xFFFFFFu);
}
