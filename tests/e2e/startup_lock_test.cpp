// The user's start-up lock, shared by every game, met by the real program: a start that
// finds another game starting waits for it and runs, and one that cannot get the lock in
// time says so and fails; nothing ends with success having run nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/shell.h"
#include "platform/lockfile.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/packer/kvpack.h"
#include "tools/writer/kvwriter.h"

namespace {
const std::string k_build = KAVRIN_BUILD_DIR;
const std::string k_program = k_build + "/kavrin";
const std::vector<std::string> k_headless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// "ほかのゲームの起動が終わらない" (UTF-8): the message of a start that gave up waiting.
const char* const k_gave_up =
    "\xE3\x81\xBB\xE3\x81\x8B\xE3\x81\xAE\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\xE3\x81\xAE\xE8\xB5\xB7\xE5\x8B\x95"
    "\xE3\x81\x8C\xE7\xB5\x82\xE3\x82\x8F\xE3\x82\x89\xE3\x81\xAA\xE3\x81\x84";

// A packed game that writes "ran" to its debug log and ends.
struct Game {
    TempDir dir;
    std::string path;
    Game() : path(dir.path + "/game") {
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", path + "/kscfg.dat");
        const KvResult r = kv_compile("set window 128 64\nscript main\n*SYSTEM_START\n  system 52, s1=\"ran\"\n  end\n");
        EXPECT_TRUE(r.ok) << r.error_text();
        std::vector<KvPackFile> files;
        for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
        std::string err;
        EXPECT_EQ(kvpack_write_file(path + "/data.kpf", files, {}, &err), 0) << err;
    }
    bool ran() const { return read_file_bytes(path + "/debuglog.txt").find("\nran\n") != std::string::npos; }
};

// The start-up lock of a runtime folder of its own, held by this test as another
// program's start-up would hold it.
struct HeldStartUpLock {
    TempDir runtime;
    int handle = -1;
    std::string file;  // the lock file
    HeldStartUpLock() {
        plat_lock_set_folder(runtime.path);
        EXPECT_EQ(plat_lock_take(APP_STARTUP_MUTEX, &handle), 0);
        for (const auto& e : std::filesystem::directory_iterator(runtime.path)) file = e.path().string();
        EXPECT_FALSE(file.empty());
    }
    void let_go() {
        plat_lock_drop(handle);
        handle = -1;
    }
    ~HeldStartUpLock() {
        let_go();
        plat_lock_set_folder("");
    }
    std::vector<std::string> env(std::vector<std::string> more) const {
        more.push_back("XDG_RUNTIME_DIR=" + runtime.path);
        return more;
    }
};

bool has(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& s : list)
        if (s == item) return true;
    return false;
}
}  // namespace

TEST(StartUpLock, AStartWaitsWhileAnotherGameStartsAndThenRuns) {
    Game game;
    HeldStartUpLock lock;
    ProgramHandle* h = program_start({k_program, game.path}, lock.env(k_headless));
    // It waits with the lock file open; a start that gave up would have ended instead.
    bool waiting = false;
    while (!waiting && program_running(h)) {
        waiting = has(open_files(program_pid(h)), lock.file);
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(waiting) << "the program ended without waiting for the start-up lock";
    // The other start takes a moment more, then lets go.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.let_go();
    const ProgramRun run = program_wait(h, 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(game.ran()) << run.output;
}

TEST(StartUpLock, AStartThatCannotGetTheLockInTimeSaysSoAndFails) {
    Game game;
    HeldStartUpLock lock;
    std::vector<std::string> env = k_headless;
    env.push_back("KAVRIN_STARTUP_WAIT_MS=300");
    const ProgramRun run = program_run({k_program, game.path}, lock.env(env), 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(k_gave_up), std::string::npos) << run.output;
    EXPECT_FALSE(game.ran()) << run.output;
    // The lock is still this test's.
    EXPECT_TRUE(std::filesystem::exists(lock.file));
}
