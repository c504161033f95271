// Lock files across fork(): a forked child keeps none of its parent's locks and removes
// none of its files, however long it lives and whatever it lets go of.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/lockfile.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

struct LockFolder {
    TempDir dir;
    LockFolder() { plat_lock_set_folder(dir.path); }
    ~LockFolder() { plat_lock_set_folder(""); }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) out.push_back(e.path().string());
        return out;
    }
};

bool holds_any(long pid, const std::vector<std::string>& files) {
    for (const std::string& open : open_files(pid))
        for (const std::string& f : files)
            if (open == f) return true;
    return false;
}

}  // namespace

// An engine (the child here) takes its locks, forks a helper (as a message box does) and
// dies holding them: the helper, still alive, must not keep the game "running".
TEST(LockFork, AGrandchildThatOutlivesItsParentHoldsNoLock) {
    LockFolder locks;
    int to_grandchild[2], from_child[2];
    ASSERT_EQ(::pipe(to_grandchild), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(to_grandchild[1]);
        ::close(from_child[0]);
        int a = -1, b = -1;
        if (plat_lock_take("game", &a) != 0 || plat_lock_take("folder", &b) != 0) ::_exit(2);
        if (::fork() == 0) {
            // Says who it is once its fork has returned, the descriptors it was not to keep
            // already closed, then lives on until the test closes its pipe.
            const long id = ::getpid();
            if (::write(from_child[1], &id, sizeof id) != ssize_t(sizeof id)) ::_exit(3);
            ::close(from_child[1]);
            char c;
            while (::read(to_grandchild[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::_exit(0);  // killed, as far as its locks know: nothing is let go of
    }
    ::close(to_grandchild[0]);
    ::close(from_child[1]);
    long grandchild = -1;
    ASSERT_EQ(::read(from_child[0], &grandchild, sizeof grandchild), ssize_t(sizeof grandchild));
    ::close(from_child[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::vector<std::string> files = locks.files();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_FALSE(holds_any(grandchild, files));
    int a = -1, b = -1;
    EXPECT_EQ(plat_lock_take("game", &a), 0);
    EXPECT_EQ(plat_lock_take("folder", &b), 0);
    plat_lock_drop(a);
    plat_lock_drop(b);
    ::close(to_grandchild[1]);
    // The grandchild is not this process's child: it has ended once it is gone from /proc or
    // waits there, a zombie, for whoever adopted it.
    while (!process_ended(grandchild)) ::usleep(1000);
}

// A child that lets go of what its parent holds (an exit path run after a fork) neither
// removes the parent's lock files nor unlocks them; its own locks work as ever.
TEST(LockFork, AChildLettingGoLeavesTheParentsLocksAlone) {
    LockFolder locks;
    int held = -1;
    ASSERT_EQ(plat_lock_take("game", &held), 0);
    const std::vector<std::string> files = locks.files();
    ASSERT_EQ(files.size(), 1u);
    struct Result {
        int inherited_open;
        int retake;
        int own;
        int own_file_gone;
    } r{};
    struct Ctx {
        int held;
        std::string file;
        std::string folder;
    } ctx{held, files[0], locks.dir.path};
    ASSERT_TRUE(run_in_child(
        [](void* c, void* out) {
            auto* x = static_cast<Ctx*>(c);
            auto* res = static_cast<Result*>(out);
            res->inherited_open = holds_any(::getpid(), {x->file}) ? 1 : 0;
            plat_lock_drop(x->held);
            // Still held by the parent: the file is the parent's and stays locked.
            int again = -1;
            res->retake = plat_lock_take("game", &again);
            if (again >= 0) plat_lock_drop(again);
            int own = -1;
            res->own = plat_lock_take("mine", &own);
            plat_lock_drop(own);
            std::error_code ec;
            int n = 0;
            for (const auto& e : std::filesystem::directory_iterator(x->folder, ec)) n += e.exists() ? 1 : 0;
            res->own_file_gone = n == 1 ? 1 : 0;
        },
        &ctx, &r, sizeof r));
    EXPECT_EQ(r.inherited_open, 0);
    EXPECT_EQ(r.retake, 1);
    EXPECT_EQ(r.own, 0);
    EXPECT_EQ(r.own_file_gone, 1);
    EXPECT_EQ(locks.files(), files);
    int other = -1;
    EXPECT_EQ(plat_lock_take("game", &other), 1);
    plat_lock_drop(held);
    EXPECT_TRUE(locks.files().empty());
}
