// An engine killed during the compiler hand-shake leaves its front-end running and its
// first mapping's name behind: the next loose game, run by the real program, must still
// link with its own front-end alone and run its own scripts.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/dev_link.h"
#include "platform/shm.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_program = std::string(KAVRIN_BUILD_DIR) + "/kavrin";

// A loose game that writes its name to its debug log and ends. Its compiled files lie
// apart from the game folder, as a compiler's output does: the game has only what its
// front-end hands over.
struct LooseGame {
    TempDir dir, compiled;
    explicit LooseGame(const std::string& name) {
        EXPECT_TRUE(install_compiler_standin(dir.path));
        dir.write("kscfg.dat", std::string(128, '\xFF'));
        const KvResult r = kv_compile("set window 320 240\nscript main \"main.ks\"\n*SYSTEM_START\n  system 52, s1=\"" +
                                      name + "\"\n  end\n");
        EXPECT_TRUE(r.ok) << r.error_text();
        EXPECT_EQ(kv_write_dir(r, compiled.path), 0);
    }
    std::vector<std::string> env(const std::string& options) const {
        return {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                "KVCOMPILER_OPTIONS=from=" + compiled.path + " " + options};
    }
};

// The program's front-end once it has the engine's first mapping open; -1 when the program
// ended first. A child that has not yet become the front-end still holds the engine's own
// descriptors: it counts only once it runs the front-end's program, whose descriptors are
// then its own.
long front_end_in_hand_shake(ProgramHandle* h) {
    const std::string mapping = "/dev/shm" + plat_shm_user_name(DEV_LINK_MAP_NAME);
    while (program_running(h)) {
        for (long child : child_processes(program_pid(h))) {
            std::error_code ec;
            const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
            if (ec || !exe.ends_with("VOZod.exe")) continue;
            for (const std::string& f : open_files(child))
                if (f == mapping) return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}
}  // namespace

TEST(DevLinkOrphan, AnEngineKilledMidHandShakeLeavesTheNextGameItsOwnFiles) {
    // The second game's files are far longer: cut to the first one's size they lose whole files.
    const std::string second_name = "the second game" + std::string(900, '!');
    LooseGame a("A"), b(second_name);
    TempDir events;
    const std::string go_a = events.join("go-a"), announced_a = events.join("announced-a"), go_b = events.join("go-b");
    // Each front-end's steps, shown with a failure.
    const std::string log_a = events.join("front-end-a.log"), log_b = events.join("front-end-b.log");
    // The first engine is killed while its front-end compiles.
    ProgramHandle* first = program_start({k_program, a.dir.path}, a.env("wait=" + go_a + " announced=" + announced_a + " log=" + log_a));
    ASSERT_GT(front_end_in_hand_shake(first), 0) << program_wait(first, 0).output;
    program_signal(first, SIGKILL);
    while (program_running(first)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The second engine starts its hand-shake; the orphan then announces the first game's
    // files, and only a while later the second front-end its own.
    ProgramHandle* second = program_start({k_program, b.dir.path}, b.env("wait=" + go_b + " log=" + log_b));
    EXPECT_GT(front_end_in_hand_shake(second), 0);
    std::filesystem::create_directory(go_a);
    while (!exists(announced_a)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::filesystem::create_directory(go_b);

    const ProgramRun run = program_wait(second, 60000);
    const std::string steps = "\nfirst front-end:\n" + read_file_bytes(log_a) + "second front-end:\n" + read_file_bytes(log_b);
    EXPECT_FALSE(run.timed_out) << run.output << steps;
    EXPECT_EQ(run.exit_code, 0) << run.output << steps;
    EXPECT_EQ(run.output.find("Debug Info"), std::string::npos) << run.output;
    const std::string log = read_file_bytes(b.dir.join("debuglog.txt"));
    EXPECT_NE(log.find("\n" + second_name + "\n"), std::string::npos) << log << steps;

    program_wait(first, 0);  // ends the orphan, which is in the first program's group
    EXPECT_FALSE(compiler_link_objects_left());
}
