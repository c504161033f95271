// The real program's files on a Linux desktop: game folders of any name and length, a
// mistyped GAME_DIR, the game appended to a copy of the program, the per-user locks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";
const std::vector<std::string> k_headless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// A private copy of the built demo at `folder` (one game folder runs one copy at a time).
void copy_demo(const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::filesystem::copy(k_build + "/demo/built", folder, std::filesystem::copy_options::recursive);
}

std::vector<std::string> with(std::vector<std::string> env, const std::string& more) {
    env.push_back(more);
    return env;
}

void expect_clean_end(const ProgramRun& run) {
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << "the game reported an error: " << run.output;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    return out;
}
}  // namespace

TEST(ProgramPaths, TheDemoRunsFromFoldersOfAnyNameAndLength) {
    TempDir root;
    const std::string odd = root.join("jos\xC3\xA9 \xF0\x9F\x99\x82 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/game");  // "jos\u00e9 🙂 ゲーム"
    std::string deep = root.join(std::string(140, 'a') + "/" + std::string(140, 'b') + "/game");
    ASSERT_GE(deep.size(), 300u);
    for (const std::string& folder : {odd, deep}) {
        SCOPED_TRACE(folder);
        copy_demo(folder);
        expect_clean_end(program_run({k_program, folder}, k_headless, 60000));
        // It saved a number and read it back through its save file.
        EXPECT_EQ(read_file_bytes(folder + "/save/demo.sd").substr(0, 4), "KSSD");
    }
}

TEST(ProgramPaths, AMistypedGameFolderIsNamedAndNothingRuns) {
    TempDir root;
    const std::string typo = root.join("no-such-folder/game");
    ProgramRun run = program_run({k_program, typo}, k_headless, 30000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(typo), std::string::npos) << run.output;
    // The game beside the program was not started in its place.
    EXPECT_EQ(run.output.find("kscfg.dat"), std::string::npos) << run.output;
}

TEST(ProgramLocks, LockFilesAreRemovedAtExit) {
    TempDir root;
    copy_demo(root.join("game"));
    std::filesystem::create_directory(root.join("run"));
    expect_clean_end(program_run({k_program, root.join("game")}, with(k_headless, "XDG_RUNTIME_DIR=" + root.join("run")),
                                 60000));
    EXPECT_TRUE(names_in(root.join("run")).empty()) << names_in(root.join("run"))[0];
}

TEST(ProgramLocks, ALockThatCannotBeMadeIsReportedAndTheRunFails) {
    TempDir root;
    copy_demo(root.join("game"));
    const std::string missing = root.join("no-runtime-folder");
    ProgramRun run = program_run({k_program, root.join("game")}, with(k_headless, "XDG_RUNTIME_DIR=" + missing), 30000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(missing), std::string::npos) << run.output;
}

// A game shipped as one file: the packer appends the demo to a copy of the program,
// which runs it with only the settings file beside it.
TEST(ProgramAppendedGame, ACopyOfTheProgramWithTheDemoAppendedRunsTheDemo) {
    TempDir root;
    const std::string game = root.join("shipped");
    std::filesystem::create_directories(game);
    std::filesystem::copy_file(k_build + "/demo/built/kscfg.dat", game + "/kscfg.dat");
    const std::string program = game + "/demo";
    ProgramRun pack = program_run({k_build + "/tools/packer/kvpack", "-z", "--program", k_program, program,
                                   k_build + "/demo/stage"},
                                  {}, 60000);
    ASSERT_EQ(pack.exit_code, 0) << pack.output;
    EXPECT_FALSE(std::filesystem::exists(game + "/data.kpf"));
    expect_clean_end(program_run({program}, k_headless, 60000));
    EXPECT_EQ(read_file_bytes(game + "/save/demo.sd").substr(0, 4), "KSSD");

    // Packing the shipped program again replaces its game instead of stacking another.
    const auto size = std::filesystem::file_size(program);
    ProgramRun again = program_run({k_build + "/tools/packer/kvpack", "-z", "--program", program, game + "/again",
                                    k_build + "/demo/stage"},
                                   {}, 60000);
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(std::filesystem::file_size(game + "/again"), size);
}
