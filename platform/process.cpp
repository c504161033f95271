/*
 * Starts child programs, collects their exit codes and kills them. Plain starts go through a
 * replaceable spawner, while the capturing and the group start call posix_spawn directly. A child
 * that was started stays a zombie until it is reaped, by a blocking wait, a poll or a released
 * waiter thread, and its exit code can be collected only once. Killing does not reap.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern char** environ;

namespace {

// Returns 0 once the child is started, else -1, with *pid written only on success. `flags` are
// posix_spawn attribute flags; 0 asks for nothing special.
int spawn_with(const std::vector<std::string>& argv, long* pid, short flags) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn call
    // returns. The null added after them ends the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) return -1;
    ::posix_spawnattr_setflags(&attr, flags);
    pid_t child = 0;
    // A name without "/" is looked up in PATH (xdg-open); a path is started as it is.
    int rc = argv[0].find('/') == std::string::npos
                 ? ::posix_spawnp(&child, args[0], nullptr, &attr, args.data(), environ)
                 : ::posix_spawn(&child, args[0], nullptr, &attr, args.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    if (pid) *pid = child;
    return 0;
}

int real_spawn(const std::vector<std::string>& argv, long* pid) { return spawn_with(argv, pid, 0); }

std::atomic<PlatSpawnFn> g_spawner{real_spawn};

}  // namespace

int plat_spawn(const std::vector<std::string>& argv, long* pid) { return g_spawner.load()(argv, pid); }

int plat_spawn_apart(const std::vector<std::string>& argv, long* pid) {
    // Loaded once, so the function compared is the one called even if another thread swaps it
    // meanwhile. A replacement has no flags parameter and so is not told that a new session was
    // wanted.
    const PlatSpawnFn fn = g_spawner.load();
    return fn == real_spawn ? spawn_with(argv, pid, POSIX_SPAWN_SETSID) : fn(argv, pid);
}

int plat_wait(long pid) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_t(pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    // An exit with code 3 gives 3; a child ended by a signal gives -1, the same as a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void plat_process_release(long pid) {
    if (pid <= 0) return;
    // A waiter of its own blocks on this one id: no signal handler, no wait for any child
    // (which would take the exit codes the movie and compiler helpers wait for), and the
    // zombie goes the moment the program ends. Should no thread be had, the poll below
    // still reaps a child that has already ended.
    try {
        // The thread holds only a copy of the id, so it can outlive this call. After this the
        // caller must not wait for the id itself, as the two would compete for one exit status.
        std::thread([pid] { plat_wait(pid); }).detach();
    } catch (...) {
        plat_process_poll(pid, nullptr);
    }
}

// stat follows symbolic links, so a link to an executable file counts. Directories often carry the
// execute bit too, hence the test for a regular file.
bool plat_is_program(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Returns 0 while the child runs, 1 once it has ended and was reaped here, and -1 on error, which
// includes an id already reaped. `code` may be null.
int plat_process_poll(long pid, int* code) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_t(pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    if (r < 0) return -1;
    if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 1;
}

void plat_process_kill(long pid) {
    if (pid > 0) ::kill(pid_t(pid), SIGKILL);
}

// Returns the spawner that was set before, so a caller can put it back; null restores the real
// one.
PlatSpawnFn plat_set_spawner(PlatSpawnFn fn) { return g_spawner.exchange(fn ? fn : real_spawn); }

// Returns the exit code with standard output in *out, or -1. Standard error is discarded, and
// standard input is inherited.
int plat_run_capture(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty() || argv[0].empty()) return -1;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 makes as
    // descriptor 1 does not carry the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int rc = argv[0].find('/') == std::string::npos
                       ? ::posix_spawnp(&child, args[0], &fa, nullptr, args.data(), environ)
                       : ::posix_spawn(&child, args[0], &fa, nullptr, args.data(), environ);
    // The parent's write end must go before reading: while it is open, read would never report the
    // end of the output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    std::string text;
    char buf[4096];
    // Read to the end before waiting. A child with more output than the pipe holds would block in
    // its write, and a wait placed first would never return.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) text.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(fds[0]);
    if (out) *out = std::move(text);
    return plat_wait(child);
}

// The caller owns both results on success: *out_fd, to be closed, and *pid, to be reaped. On
// failure neither is written.
int plat_spawn_group(const std::vector<std::string>& argv, const std::string& input, long* pid, int* out_fd) {
    if (argv.empty() || argv[0].empty() || !pid || !out_fd) return -1;
    // The input lies in a file of memory, written whole before the start: no pipe to fill
    // while the program may not be reading, and nothing to write to a program that died.
    const int in = ::memfd_create("kavrin-input", MFD_CLOEXEC);
    if (in < 0) return -1;
    size_t done = 0;
    // write may take only part of the data, so this goes on from `done`; an interrupted call is
    // repeated.
    while (done < input.size()) {
        const ssize_t n = ::write(in, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    int fds[2] = {-1, -1};
    // The child's descriptor shares this file offset. Without the seek back to 0 it would start
    // reading at the end and see empty input.
    if (done != input.size() || ::lseek(in, 0, SEEK_SET) != 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(in);
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is what
    // plat_process_kill_group relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t child = 0;
    // No PATH lookup here: a name without "/" is taken relative to the current folder.
    const int rc = ::posix_spawn(&child, args[0], &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    *pid = child;
    *out_fd = fds[0];
    return 0;
}

void plat_process_kill_group(long pid) {
    // A negative id addresses the whole group, so children the program started die with it unless
    // they moved to another group. The pid > 0 test matters: kill with 0 would hit the caller's
    // own group.
    if (pid > 0) ::kill(-pid_t(pid), SIGKILL);
}
