// The X server going away under a running game, met by the real program: the game ends
// as on any fatal error, with a message and status 1, and never aborts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/packed_game.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";

// "画面との接続が切れました" (UTF-8).
const char* const k_lost =
    "\xE7\x94\xBB\xE9\x9D\xA2\xE3\x81\xA8\xE3\x81\xAE\xE6\x8E\xA5\xE7\xB6\x9A\xE3\x81\x8C\xE5\x88\x87\xE3\x82\x8C"
    "\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F";
}  // namespace

TEST(DisplayLost, TheGameEndsWithItsMessageAndStatusOne) {
    Xvfb x;
    if (!x.start(640, 480)) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    const std::string game = dir.join("game");
    std::filesystem::create_directories(game);
    std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", game + "/kscfg.dat");
    // Shows its window, says so in its debug log, then runs frame after frame until a folder
    // appears that nobody makes.
    ASSERT_EQ(write_packed_game(game,
        "set window 320 240\nset shown 1\n"
        "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n"
        "int found = 0\nscript main\n*SYSTEM_START\n  wait 2\n  system 52, s1=\"up\"\n"
        "  loop\n    fileinfo path=\"" + dir.join("never") + "\", exists=1, out=found\n"
        "    if found == 1\n      break\n    endif\n    wait 1\n  endloop\n  end\n"), "");

    ProgramHandle* h = program_start({k_program, game}, {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11",
                                                         "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"});
    const bool up = program_poll(
        h, [&] { return read_file_bytes(game + "/debuglog.txt").find("\nup\n") != std::string::npos; }, 5);
    ASSERT_TRUE(up) << program_wait(h, 0).output;
    x.stop();
    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(k_lost), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
}
