#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;

namespace {

int real_spawn(const std::vector<std::string>& argv, long* pid) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    // A name without "/" is looked up in PATH (xdg-open); a path is started as it is.
    int rc = argv[0].find('/') == std::string::npos
                 ? ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ)
                 : ::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return -1;
    if (pid) *pid = child;
    return 0;
}

std::atomic<PlatSpawnFn> g_spawner{real_spawn};

}  // namespace

int plat_spawn(const std::vector<std::string>& argv, long* pid) { return g_spawner.load()(argv, pid); }

int plat_wait(long pid) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_t(pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PlatSpawnFn plat_set_spawner(PlatSpawnFn fn) { return g_spawner.exchange(fn ? fn : real_spawn); }
