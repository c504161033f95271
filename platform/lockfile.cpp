#include "platform/lockfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace {
std::mutex g_lock_folder_mutex;
std::string g_lock_folder;

std::string lock_folder() {
    std::lock_guard<std::mutex> g(g_lock_folder_mutex);
    if (!g_lock_folder.empty()) return g_lock_folder;
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    return (rt && rt[0] == '/') ? std::string(rt) : std::string("/tmp");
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
}  // namespace

void plat_lock_set_folder(const std::string& folder) {
    std::lock_guard<std::mutex> g(g_lock_folder_mutex);
    g_lock_folder = folder;
}

int plat_lock_take(std::string_view name, int* handle) {
    *handle = -1;
    std::string path = lock_folder() + lock_file_name(name);
    // O_CLOEXEC: a program started from here (a relaunch) must not inherit the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Each open() is its own open file description, so a second take inside the same
    // process conflicts just like one from another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return e == EWOULDBLOCK ? 1 : -1;
    }
    *handle = fd;
    return 0;
}

void plat_lock_drop(int handle) {
    // The file stays: unlinking it could let two copies lock two different files.
    if (handle >= 0) ::close(handle);
}
