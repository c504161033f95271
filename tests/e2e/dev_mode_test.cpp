// Loose game folders run by the real program in development mode: the compiled files
// arrive through the stand-in front-end, two games can link at the same time, and the
// script timers count from start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shm.h"
#include "core/dev_link.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";
const std::vector<std::string> k_headless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// A loose game that writes its name and timer 1 to its debug log and ends.
struct LooseGame {
    TempDir dir;
    explicit LooseGame(const std::string& name) {
        EXPECT_TRUE(install_compiler_standin(dir.path));
        dir.write("kscfg.dat", std::string(128, '\xFF'));
        const std::string source = "set window 320 240\nint clk[5] id 1\nscript main \"main.ks\"\n*SYSTEM_START\n"
                                   "  system 52, s1=\"" + name + "\"\n  system 52, s1=clk[1]\n  end\n";
        const KvResult r = kv_compile(source);
        EXPECT_TRUE(r.ok) << r.error_text();
        EXPECT_EQ(kv_write_dir(r, dir.path), 0);
    }
    // The lines the game appended after the banner.
    std::vector<std::string> log_lines() const {
        const std::string log = read_file_bytes(dir.join("debuglog.txt"));
        std::vector<std::string> out;
        size_t pos = 0;
        for (size_t nl; (nl = log.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            std::string line = log.substr(pos, nl - pos);
            if (line.rfind("//", 0) != 0) out.push_back(line);
        }
        return out;
    }
};

void expect_clean_end(const ProgramRun& run) {
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << run.output;
}
}  // namespace

TEST(DevMode, TwoLooseGamesLinkAtOnceAndEachRunsItsOwnScripts) {
    LooseGame a("game A"), b("game B");
    // The front-end takes its time, as compiling does; the timers start after it.
    std::vector<std::string> env = k_headless;
    env.push_back("KVCOMPILER_OPTIONS=delay=1500");
    ProgramHandle* ha = program_start({k_program, a.dir.path}, env);
    ProgramHandle* hb = program_start({k_program, b.dir.path}, env);
    const ProgramRun ra = program_wait(ha, 60000);
    expect_clean_end(ra);
    // Both started together: after a hang of the first the second has had its minute too.
    expect_clean_end(program_wait(hb, ra.timed_out ? 0 : 60000));
    for (const LooseGame* g : {&a, &b}) {
        const std::vector<std::string> lines = g->log_lines();
        ASSERT_EQ(lines.size(), 2u) << read_file_bytes(g->dir.join("debuglog.txt"));
        EXPECT_EQ(lines[0], g == &a ? "game A" : "game B");
        // Timer 1 counts from the end of start-up, not from the clock's own zero.
        const long timer = std::strtol(lines[1].c_str(), nullptr, 10);
        EXPECT_GE(timer, 0);
        EXPECT_LT(timer, 1500);
    }
    EXPECT_FALSE(compiler_link_objects_left());
}

TEST(DevMode, ALooseGameWithoutTheFrontEndShowsTheNoticesAndRunsNothing) {
    LooseGame g("never");
    std::filesystem::remove_all(g.dir.join("system"));
    const ProgramRun run = program_run({k_program, g.dir.path}, k_headless, 30000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_TRUE(g.log_lines().empty());
}
