// A folder where a game file belongs, met by the real program: it cannot be opened as the
// file, so the game takes the path it takes when the file cannot be opened, instead of
// reading the folder as an empty or broken file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/game_commands.h"
#include "tests/support/packed_game.h"
#include "tests/support/png_writer.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";
const std::vector<std::string> k_headless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// "パックファイル" and "オープンできませんでした" (UTF-8): the pack that cannot be opened.
const char* const k_pack_file = "\xE3\x83\x91\xE3\x83\x83\xE3\x82\xAF\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";
const char* const k_not_opened =
    "\xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93"
    "\xE3\x81\xA7\xE3\x81\x97\xE3\x81\x9F";

// A game packed into data.kpf with a picture "pic.png", the demo's settings file beside it;
// `errors` are its own error texts (with them, only they are known).
struct Game {
    TempDir dir;
    std::string path;
    explicit Game(const std::string& body, const std::string& errors = "") : path(dir.path + "/game") {
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", path + "/kscfg.dat");
        EXPECT_EQ(write_packed_game(path,
            "set window 128 64\nset image_ext 1\n" + errors +
            CG_COMMAND_LINE
            "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n"
            "command 54 load name:str slot:num dno:num var:str layer:str num:num\n"
            "int found = 0\nint got = 0\nscript main\n*SYSTEM_START\n" +
            body + "  system 52, s1=\"ended\"\n  end\n", {{"pic.png", png_solid(8, 8, 0xFF336699u)}}), "");
    }
    std::string log() const { return read_file_bytes(path + "/debuglog.txt"); }
};
}  // namespace

// Without its settings file the game does not start: a folder of that name is no file.
TEST(FolderInPlace, OfTheSettingsFileStopsStartUpWithItsMessage) {
    Game game("");
    std::filesystem::remove(game.path + "/kscfg.dat");
    std::filesystem::create_directory(game.path + "/kscfg.dat");
    const ProgramRun run = program_run({k_program, game.path}, k_headless, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("[ kscfg.dat ]"), std::string::npos) << run.output;
    EXPECT_EQ(game.log().find("ended"), std::string::npos);
}

// A save to be loaded is a folder: the load reports that the save cannot be opened, not
// that it is of a wrong kind, and the report ends the game as coded errors do.
TEST(FolderInPlace, OfASaveIsASaveThatCannotBeOpened) {
    Game game("  load \"x\", dno=1, var=got\n",
              "error 102100 \"save not opened: %s %s [%s]\"\nerror 108030 \"save of a wrong kind\"\n");
    std::filesystem::create_directories(game.path + "/save/x.sd");
    const ProgramRun run = program_run({k_program, game.path}, k_headless, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("save not opened: load name [x.sd]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("save of a wrong kind"), std::string::npos) << run.output;
    EXPECT_EQ(game.log().find("ended"), std::string::npos) << run.output;
}

// The pack is replaced by a folder while the game runs: the next picture read from it
// meets a pack that cannot be opened, which ends the game with its message.
TEST(FolderInPlace, OfAPackIsAPackThatCannotBeOpened) {
    const TempDir events;
    const std::string go = events.join("go");
    Game game("  system 52, s1=\"up\"\n"
              "  loop\n    fileinfo path=\"" + go + "\", exists=1, out=found\n"
              "    if found == 1\n      break\n    endif\n    wait 1\n  endloop\n"
              "  cg \"pic\", priority=1, file=\"pic\"\n");
    ProgramHandle* h = program_start({k_program, game.path}, k_headless);
    while (program_running(h) && game.log().find("\nup\n") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::filesystem::rename(game.path + "/data.kpf", game.dir.join("data.kpf"));
    std::filesystem::create_directory(game.path + "/data.kpf");
    std::filesystem::create_directory(go);
    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(k_pack_file), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(k_not_opened), std::string::npos) << run.output;
    EXPECT_EQ(game.log().find("ended"), std::string::npos) << run.output;
}
