#include "platform/lockfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {
struct Held {
    std::string path;
    pid_t owner;        // the process that took it: only that one removes the file
    bool open = true;   // false in a forked child, which closed it at the fork
};

std::mutex g_lock_mutex;
std::string g_lock_folder;                     // set by tests; empty: the user's own folder
std::unordered_map<int, Held> g_held;          // handle -> its lock file, removed on drop
std::unordered_map<int, bool> g_other_locks;   // other lock descriptors a child closes, and whether open
std::string g_lock_error;

// A fork copies every descriptor, and with it every flock: a child that outlives its
// parent (a message box left open when the engine was killed) would keep the game
// "running". The child closes them at once; its entries stay, marked closed, so a later
// drop in the child neither removes the parent's files nor closes a number that may
// name another file by then. Nothing here allocates: the child may be a fork of a
// threaded process.
void before_fork() { g_lock_mutex.lock(); }
void after_fork_parent() { g_lock_mutex.unlock(); }
void after_fork_child() {
    for (auto& held : g_held) {
        if (held.second.open) ::close(held.first);
        held.second.open = false;
    }
    for (auto& other : g_other_locks) {
        if (other.second) ::close(other.first);
        other.second = false;
    }
    g_lock_mutex.unlock();
}
const bool g_fork_handlers = [] {
    ::pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    return true;
}();

// Called with g_lock_mutex held.
int fail(const std::string& what, int err) {
    g_lock_error = what + ": " + std::strerror(err);
    return -1;
}

// The folder of this user's lock files, with g_lock_mutex held: 0 or -1. The runtime
// folder is the user's own; without one, a folder of the user's in the temporary folder,
// which must be theirs alone (another user could have made it first).
int lock_folder(std::string* out) {
    if (!g_lock_folder.empty()) {
        *out = g_lock_folder;
        return 0;
    }
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt && rt[0] == '/') {
        *out = rt;
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kavrin-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir, errno);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return fail(dir, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return fail(dir, EPERM);
    *out = dir;
    return 0;
}

// Names are paths of up to 260 bytes in any code page; a 64-bit FNV-1a of the bytes
// gives a short, portable file name.
std::string lock_file_name(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "/kavrin-%016llx.lock", static_cast<unsigned long long>(h));
    return buf;
}

// One try at the lock file `path`, with g_lock_mutex held: 0 won (*fd holds it), 1 held
// elsewhere (*fd stays open on the file, to try again), -1 failed (*fd closed).
int try_lock(const std::string& path, int* fd) {
    // A holder removes its file when it lets go: a lock won on a file that no longer
    // has the name is no lock, and the name is tried again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (*fd < 0) {
            // O_CLOEXEC: a program started from here (a relaunch) must not inherit the lock.
            *fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (*fd < 0) return fail(path, errno);
        }
        // Each open() is its own open file description, so a second take inside the
        // same process conflicts just like one from another process.
        if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            if (e == EWOULDBLOCK) return 1;
            ::close(*fd);
            *fd = -1;
            return fail(path, e);
        }
        struct stat held, named;
        if (::fstat(*fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            g_held[*fd] = Held{path, ::getpid()};
            return 0;
        }
        ::close(*fd);
        *fd = -1;
    }
    return fail(path, EAGAIN);
}

int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

void plat_lock_set_folder(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_lock_mutex);
    g_lock_folder = folder;
}

int plat_lock_take(std::string_view name, int* handle) { return plat_lock_take_waiting(name, 0, handle); }

int plat_lock_take_waiting(std::string_view name, int wait_ms, int* handle) {
    *handle = -1;
    std::string path;
    {
        std::lock_guard<std::mutex> g(g_lock_mutex);
        if (lock_folder(&path) != 0) return -1;
    }
    path += lock_file_name(name);
    const int64_t deadline = monotonic_ms() + (wait_ms > 0 ? wait_ms : 0);
    int fd = -1;
    for (;;) {
        int rc;
        {
            std::lock_guard<std::mutex> g(g_lock_mutex);
            rc = try_lock(path, &fd);
        }
        if (rc != 1) {
            if (rc == 0) *handle = fd;
            return rc;
        }
        if (monotonic_ms() >= deadline) break;
        const timespec step{0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    ::close(fd);
    return 1;
}

int plat_lock_startup_wait_ms() {
    const char* v = std::getenv("KAVRIN_STARTUP_WAIT_MS");
    if (v && *v) {
        char* end = nullptr;
        const long ms = std::strtol(v, &end, 10);
        if (end && *end == '\0' && ms >= 0 && ms <= 600000) return int(ms);
    }
    return 5000;
}

void plat_lock_drop(int handle) {
    if (handle < 0) return;
    std::lock_guard<std::mutex> g(g_lock_mutex);
    auto it = g_held.find(handle);
    if (it != g_held.end()) {
        const bool mine = it->second.open && it->second.owner == ::getpid();
        // Removed while still locked, so no one can win the old file after this.
        if (mine) ::unlink(it->second.path.c_str());
        g_held.erase(it);
        // A parent's lock was closed at the fork; the number may name something else now.
        if (!mine) return;
    }
    ::close(handle);
}

std::string plat_lock_error() {
    std::lock_guard<std::mutex> g(g_lock_mutex);
    return g_lock_error;
}

void plat_lock_close_in_children(int fd) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> g(g_lock_mutex);
    g_other_locks[fd] = true;
}

void plat_lock_forget_in_children(int fd) {
    std::lock_guard<std::mutex> g(g_lock_mutex);
    g_other_locks.erase(fd);
}
