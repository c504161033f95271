#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/thread_census.h"
#include "tests/support/wait.h"

extern char** environ;

// The program is reaped only at the end of program_wait: until then its id, which is
// also its group's, cannot be given to another process, so signalling the group never
// reaches a stranger.
struct ProgramHandle {
    pid_t pid = -1;
    std::string log_path;
    bool exited = false;
    int exit_code = -1;  // when it exited by itself
};

ProgramHandle* program_start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    auto* h = new ProgramHandle;
    char tmpl[] = "/tmp/kavrin-run-XXXXXX";
    int fd = ::mkstemp(tmpl);
    h->log_path = tmpl;
    // The given variables replace inherited ones of the same name (the test main sets
    // the dummy drivers, which a window test must be able to override).
    std::vector<std::string> envs;
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=') + 1); };
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& mine : env) replaced = replaced || name_of(mine) == name_of(*e);
        if (!replaced) envs.emplace_back(*e);
    }
    for (const std::string& e : env) envs.push_back(e);
    std::vector<char*> cargv, cenv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_adddup2(&fa, fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    census_mark();
    if (posix_spawn(&h->pid, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0) h->pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fd);
    return h;
}

bool program_running(ProgramHandle* h) {
    if (h->pid <= 0 || h->exited) return false;
    siginfo_t si{};
    if (::waitid(P_PID, id_t(h->pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == h->pid) {
        h->exited = true;
        h->exit_code = si.si_code == CLD_EXITED ? si.si_status : -1;
    }
    return !h->exited;
}

bool program_poll(ProgramHandle* h, const std::function<bool()>& done, int every_ms, int seconds) {
    bool ended = false;
    const bool over = wait_until(
        [&] {
            if (done()) return true;
            ended = h && !program_running(h);
            return ended;
        },
        seconds, every_ms * 1000);
    return over && !ended;
}

void program_signal(ProgramHandle* h, int sig) {
    if (h->pid > 0 && !h->exited) ::kill(h->pid, sig);
}

long program_pid(const ProgramHandle* h) { return h->pid; }

namespace {
// True when every thread of `pid` is in the stopped state.
bool all_threads_stopped(pid_t pid) {
    std::error_code ec;
    bool any = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = read_file_bytes(e.path().string() + "/stat");
        const size_t close = stat.rfind(')');  // the name may hold spaces and parentheses
        if (close == std::string::npos || close + 2 >= stat.size()) continue;  // the thread left
        if (stat[close + 2] != 'T' && stat[close + 2] != 't') return false;
        any = true;
    }
    return any;
}
}  // namespace

bool program_pause(ProgramHandle* h) {
    if (!program_running(h)) return false;
    ::kill(h->pid, SIGSTOP);
    while (!all_threads_stopped(h->pid)) {
        if (!program_running(h)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void program_resume(ProgramHandle* h) { program_signal(h, SIGCONT); }

ProgramRun program_wait(ProgramHandle* h, int timeout_ms) {
    ProgramRun run;
    // By the clock, not by a count of sleeps, which a busy machine stretches towards
    // ctest's limit.
    const auto ended = [h] { return !program_running(h); };
    if (timeout_ms > 0) wait_until(ended, (timeout_ms + 999) / 1000, 10000);
    if (program_running(h)) {
        run.timed_out = true;
        program_signal(h, SIGINT);
        wait_until(ended, 3, 10000);
    }
    if (h->pid > 0) {
        ::kill(-h->pid, SIGKILL);
        int status = 0;
        ::waitpid(h->pid, &status, 0);
    }
    if (h->exited && !run.timed_out) run.exit_code = h->exit_code;
    run.output = read_file_bytes(h->log_path);
    ::unlink(h->log_path.c_str());
    delete h;
    return run;
}

namespace {
// A file of /proc, read without exceptions: the process may end while it is read.
std::string read_proc(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// The state letter, parent and process group of process `pid` from its stat line; false
// when it is gone.
bool proc_state(long pid, char* state, long* parent, long* group = nullptr) {
    // "PID (COMM) STATE PPID PGRP ...": the name may hold anything, so read after its last ")".
    const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    long pgrp = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", state, parent, &pgrp) != 3)
        return false;
    if (group) *group = pgrp;
    return true;
}

// Every process id under /proc that `keep` takes.
std::vector<long> processes_where(const std::function<bool(long)>& keep) {
    std::vector<long> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long id = std::strtol(name.c_str(), nullptr, 10);
        if (keep(id)) out.push_back(id);
    }
    return out;
}

bool living(char state) { return state != 'Z' && state != 'X'; }
}  // namespace

bool process_ended(long pid) {
    char state = 0;
    long parent = 0;
    return !proc_state(pid, &state, &parent) || state == 'Z' || state == 'X';
}

std::vector<long> child_processes(long pid) {
    return processes_where([pid](long id) {
        char state = 0;
        long parent = 0;
        return proc_state(id, &state, &parent) && parent == pid;
    });
}

std::vector<long> group_processes(long pgid) {
    return processes_where([pgid](long id) {
        char state = 0;
        long parent = 0, group = 0;
        return proc_state(id, &state, &parent, &group) && group == pgid && living(state);
    });
}

std::vector<long> processes_with_env(const std::string& entry) {
    const long self = ::getpid();
    return processes_where([&](long id) {
        if (id == self) return false;
        char state = 0;
        long parent = 0;
        if (!proc_state(id, &state, &parent) || !living(state)) return false;
        // NUL-separated entries; another user's processes cannot be read, and are not ours.
        const std::string env = read_proc("/proc/" + std::to_string(id) + "/environ");
        for (size_t at = 0; at < env.size();) {
            const size_t end = std::min(env.find('\0', at), env.size());
            if (env.compare(at, end - at, entry) == 0) return true;
            at = end + 1;
        }
        return false;
    });
}

std::string process_command(long pid) {
    std::string line = read_proc("/proc/" + std::to_string(pid) + "/cmdline");
    while (!line.empty() && line.back() == '\0') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

std::vector<std::string> open_files(long pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code rec;
        const auto target = std::filesystem::read_symlink(it->path(), rec);
        if (!rec) out.push_back(target.string());
    }
    return out;
}

namespace {

// One page shared with the children: the last note of the child running now.
constexpr size_t k_note_size = 4096;
char* g_child_note = nullptr;

long long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void child_note(const std::string& text) {
    if (!g_child_note) return;
    const size_t n = std::min(text.size(), k_note_size - 1);
    std::memcpy(g_child_note, text.data(), n);
    g_child_note[n] = 0;
}

ChildRun child_start(void (*body)(void* ctx, void* result), void* ctx, void* result, size_t size) {
    if (!g_child_note) {
        void* page = ::mmap(nullptr, k_note_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) g_child_note = static_cast<char*>(page);
    }
    if (g_child_note) std::strcpy(g_child_note, "(the child wrote no note)");
    int fds[2];
    // Close-on-exec: a program the child starts must not hold the pipe open after the
    // child has gone, or the wait for its record would never see the end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    census_mark();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::close(fds[0]);
        body(ctx, result);
        const bool written = ::write(fds[1], result, size) == ssize_t(size);
        ::_exit(written ? 0 : 1);
    }
    ::setpgid(pid, pid);  // whichever of the two runs first
    ::close(fds[1]);
    return {pid, fds[0], now_ms()};
}

bool child_finish(ChildRun run, void* result, size_t size) {
    if (run.pid < 0) return false;
    const pid_t pid = pid_t(run.pid);
    size_t got = 0;
    int status = 0;
    bool reaped = false;
    const long long deadline = run.started_ms + 1000LL * hang_guard_seconds();
    // Reads the record until it is whole or the child has ended: a process the child
    // forked without a new program may still hold the pipe, so its end alone is no sign.
    while (got < size) {
        if (now_ms() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            reaped = true;
            std::fprintf(stderr, "the child %ld did not hand back its result within %d s and was ended; its last note: %s\n",
                         run.pid, hang_guard_seconds(), g_child_note ? g_child_note : "(none)");
            break;
        }
        pollfd p{run.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            const ssize_t n = ::read(run.fd, static_cast<char*>(result) + got, size - got);
            if (n > 0) {
                got += size_t(n);
                continue;
            }
            if (n == 0 || errno != EINTR) break;
            continue;
        }
        if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            // What it wrote before it ended is in the pipe already.
            ::fcntl(run.fd, F_SETFL, ::fcntl(run.fd, F_GETFL) | O_NONBLOCK);
            ssize_t n;
            while (got < size && (n = ::read(run.fd, static_cast<char*>(result) + got, size - got)) > 0)
                got += size_t(n);
            break;
        }
    }
    ::close(run.fd);
    if (!reaped) ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // what the child left in its group
    return got == size && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_in_child(void (*body)(void* ctx, void* result), void* ctx, void* result, size_t size) {
    return child_finish(child_start(body, ctx, result, size), result, size);
}
