// Whatever a test starts for its private X server ends with the test: the server, its
// session bus with the services the bus started on demand (a dialog's accessibility bus),
// the window manager, the program, and whatever those started themselves, above all the
// bus that the D-Bus library of a program would start for the display where the session
// has none. Everything started in a case carries a mark in its environment, which the
// processes it starts inherit; none that carries it may run once the case is over.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/packed_game.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/window_manager.h"
#include "tests/support/xvfb.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";
const char* const k_mark = "KAVRIN_TEST_MARK";

// The first program of that name on the PATH; empty when there is none.
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string file = dirs.substr(at, end - at) + "/" + name;
        if (end > at && ::access(file.c_str(), X_OK) == 0) return file;
        at = end + 1;
    }
    return "";
}

enum class Run {
    GAME_ENDS,      // the program shows its window and ends by itself
    GAME_ENDED,     // the program runs on until the test ends it
    DESKTOP_DIALOG, // a dialog of the desktop's (zenity), ended by the test
};

struct Case {
    const char* what;
    Run run;
    bool manager;  // under openbox
};

std::string game_source(bool ends) {
    return "set window 320 240\nset shown 1\nscript main\n*SYSTEM_START\n  wait 2\n  system 52, s1=\"up\"\n" +
           std::string(ends ? "" : "  loop\n    wait 1\n  endloop\n") + "  end\n";
}

}  // namespace

TEST(XSession, NothingStartedForTheServerOutlivesIt) {
    const std::string zenity = on_path("zenity");
    const Case cases[] = {
        {"the program, which ends by itself", Run::GAME_ENDS, false},
        {"the program under a window manager, ended by the test", Run::GAME_ENDED, true},
        {"a dialog of the desktop's, ended by the test", Run::DESKTOP_DIALOG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.run == Run::DESKTOP_DIALOG && zenity.empty()) {
            std::fprintf(stderr, "no zenity on the PATH: the case of a dialog of the desktop's is passed over\n");
            continue;
        }
        const std::string mark = "x-session-" + std::to_string(::getpid()) + "-" + std::to_string(&c - cases);
        setenv(k_mark, mark.c_str(), 1);
        {
            Xvfb x;
            if (!x.start(640, 480)) {
                unsetenv(k_mark);
                GTEST_SKIP() << "no Xvfb";
            }
            WindowManager wm;
            const std::vector<std::string> env = {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                  "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};
            TempDir dir;
            if (c.run == Run::DESKTOP_DIALOG) {
                ProgramHandle* h = program_start({zenity, "--info", "--text", "mark"}, env);
                const bool up = program_poll(h, [&] { return x.dialogs() == 1; });
                const ProgramRun run = program_wait(h, 0);
                EXPECT_TRUE(up) << "the dialog never showed: " << run.output;
            } else {
                const std::string game = dir.join("game");
                std::filesystem::create_directories(game);
                std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", game + "/kscfg.dat");
                ASSERT_EQ(write_packed_game(game, game_source(c.run == Run::GAME_ENDS)), "");
                ProgramHandle* h = program_start({k_program, game}, env);
                const bool up = program_poll(
                    h, [&] { return read_file_bytes(game + "/debuglog.txt").find("\nup\n") != std::string::npos; });
                // Started once the game's window is up, which it takes as it takes the windows
                // it finds: openbox names itself the screen's manager a while before it takes
                // new windows.
                const bool managed = !c.manager || (up && wm.start(x));
                const ProgramRun run = program_wait(h, c.run == Run::GAME_ENDS ? 60000 : 0);
                EXPECT_TRUE(up) << "the game never showed its window: " << run.output;
                EXPECT_TRUE(managed) << "openbox did not take the screen";
                if (c.run == Run::GAME_ENDS) {
                    EXPECT_EQ(run.exit_code, 0) << run.output;
                }
            }
            wm.stop();
            x.stop();
        }
        std::vector<long> left;
        const std::string marked = std::string(k_mark) + "=" + mark;
        const bool none = wait_until([&] { return (left = processes_with_env(marked)).empty(); });
        std::string names;
        for (long id : left) {
            names += "\n  " + std::to_string(id) + " " + process_command(id);
            ::kill(pid_t(id), SIGKILL);  // each was started by this case
        }
        unsetenv(k_mark);
        // The next case would find the same: one wait for the guard is enough.
        ASSERT_TRUE(none) << "waited " << hang_guard_seconds()
                          << " s for every process started for the X server to end; still running:" << names;
    }
}
