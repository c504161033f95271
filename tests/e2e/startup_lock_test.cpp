// The user's start-up lock, shared by every game, met by the real program: a start that
// finds another game starting waits for it and runs, and one that cannot get the lock in
// time says so and fails; nothing ends with success having run nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/shell.h"
#include "platform/lockfile.h"
#include "tests/support/desktop_box.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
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

// "ソフトウェアが起動中です。" (UTF-8): the notice of a second copy of a game.
const char* const k_running =
    "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2\xE3\x81\x8C\xE8\xB5\xB7\xE5\x8B\x95"
    "\xE4\xB8\xAD\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82";

// A game that writes "ran" to its debug log and ends; with `box`, it first shows a message
// box, which waits for a click where a display is (headless it is only written out). Packed
// into data.kpf, or with `appended` appended to a copy of the program, `program`.
struct Game {
    TempDir dir;
    std::string path;
    std::string program = k_program;
    explicit Game(bool box = false, bool appended = false) : path(dir.path + "/game") {
        std::filesystem::create_directories(path);
        std::filesystem::copy_file(k_build + "/demo/game/kscfg.dat", path + "/kscfg.dat");
        const KvResult r = kv_compile(
            std::string("set window 128 64\n"
                        "command 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num "
                        "init:str out:num res:num\n"
                        "script main\n*SYSTEM_START\n") +
            (box ? "  msgbox text=\"waiting\"\n" : "") + "  system 52, s1=\"ran\"\n  end\n");
        EXPECT_TRUE(r.ok) << r.error_text();
        std::vector<KvPackFile> files;
        for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
        std::string err;
        if (appended) {
            program = path + "/game";
            EXPECT_EQ(kvpack_write_program(k_program, program, files, {}, &err), 0) << err;
        } else {
            EXPECT_EQ(kvpack_write_file(path + "/data.kpf", files, {}, &err), 0) << err;
        }
    }
    // Runs it (in its own folder when appended).
    std::vector<std::string> argv() const {
        if (program != k_program) return {program};
        return {program, path};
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

// Waits until the screen shows `n` message boxes; false when the program ended first.
bool wait_for_boxes(const Xvfb& x, ProgramHandle* h, int n) {
    int seen = -1;
    if (program_poll(h, [&] { return (seen = x.dialogs()) >= n; }, 5)) return true;
    if (program_running(h)) ADD_FAILURE() << "waited for " << n << " message boxes; the screen showed " << seen;
    return false;
}

// A program whose box could not be shown wrote it out and went on: SDL finds no fonts on
// this X server (the package xfonts-base brings them).
#define SKIP_WITHOUT_BOXES(handle)                                                        \
    do {                                                                                  \
        const ProgramRun ended = program_wait(handle, 0);                                 \
        if (ended.output.find("kavrin: waiting") != std::string::npos)                    \
            GTEST_SKIP() << "no message box can be shown on this X server (no X fonts)";  \
        FAIL() << "no message box showed: " << ended.output;                              \
    } while (0)

// The settings of a run in a window on `x`.
std::vector<std::string> on_screen(const Xvfb& x) {
    // Under the sanitizers, libraries that SDL's X11 back end loads leak a little at exit.
    return {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};
}
}  // namespace

TEST(StartUpLock, AStartWaitsWhileAnotherGameStartsAndThenRuns) {
    Game game;
    HeldStartUpLock lock;
    ProgramHandle* h = program_start({k_program, game.path}, lock.env(k_headless));
    // It waits with the lock file open; a start that gave up would have ended instead.
    const bool waiting = program_poll(h, [&] { return has(open_files(program_pid(h)), lock.file); }, 2);
    EXPECT_TRUE(waiting) << "the program did not wait for the start-up lock (it ended, or never opened the lock file)";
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

// A second copy of a game shipped as one program stops at the per-game lock with its notice.
// On a display the notice waits for a click, and meanwhile another game starts and runs:
// nothing is shown with the start-up lock held. Without a display the notice is written
// out, and the copy ends with 0 having run nothing, as a second copy does.
TEST(StartUpLock, ASecondCopysNoticeDoesNotHoldUpOtherGames) {
    Xvfb x;
    if (!x.start(800, 600)) GTEST_SKIP() << "no Xvfb";
    Game shipped(true, true), other;
    HeldStartUpLock lock;
    lock.let_go();
    ProgramHandle* first = program_start(shipped.argv(), lock.env(on_screen(x)));
    if (!wait_for_boxes(x, first, 1)) SKIP_WITHOUT_BOXES(first);
    ProgramHandle* second = program_start(shipped.argv(), lock.env(on_screen(x)));
    EXPECT_TRUE(wait_for_boxes(x, second, 2));

    const ProgramRun run = program_run(other.argv(), lock.env(k_headless), 60000);
    EXPECT_FALSE(run.timed_out) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(other.ran()) << run.output;

    const ProgramRun third = program_run(shipped.argv(), lock.env(k_headless), 60000);
    EXPECT_FALSE(third.timed_out) << third.output;
    EXPECT_EQ(third.exit_code, 0) << third.output;
    EXPECT_NE(third.output.find(k_running), std::string::npos) << third.output;
    EXPECT_FALSE(shipped.ran());

    program_signal(second, SIGKILL);
    program_signal(first, SIGKILL);
    program_wait(second, 60000);
    program_wait(first, 60000);
}

// A game killed while its message box is open takes the box with it, and the box's
// process holds none of the game's locks meanwhile: the next start of the game runs it.
TEST(StartUpLock, AKilledGamesMessageBoxHoldsNoLockAndGoesWithIt) {
    Xvfb x;
    if (!x.start(800, 600)) GTEST_SKIP() << "no Xvfb";
    Game game(true);
    HeldStartUpLock lock;
    lock.let_go();
    ProgramHandle* h = program_start(game.argv(), lock.env(on_screen(x)));
    if (!wait_for_boxes(x, h, 1)) SKIP_WITHOUT_BOXES(h);
    const DesktopBoxProcesses box = desktop_box_processes(program_pid(h));
    ASSERT_GT(box.box.pid, 0);
    for (const DesktopBoxProcess& p : box.all)
        for (const std::string& f : open_files(p.pid)) EXPECT_EQ(f.rfind(lock.runtime.path, 0), std::string::npos) << f;
    program_signal(h, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return !program_running(h); })) << "the game outlived SIGKILL";
    const std::string running = desktop_box_still_running(box);
    EXPECT_EQ(running, "") << "the box outlived its game";
    if (running.empty()) {
        EXPECT_TRUE(wait_until([&] { return x.dialogs() == 0; })) << "the box is still on the screen";
    }

    const ProgramRun again = program_run(game.argv(), lock.env(k_headless), 60000);
    EXPECT_FALSE(again.timed_out) << again.output;
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output.find(k_running), std::string::npos) << again.output;
    EXPECT_TRUE(game.ran()) << again.output;
    program_wait(h, 0);
}
