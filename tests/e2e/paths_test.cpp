// The real program on game folders a Linux user may have: any name, any length, a
// mistyped GAME_DIR, the game appended to a copy of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";
const std::vector<std::string> k_headless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
}  // namespace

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
