#include "platform/shm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/lockfile.h"

namespace {
std::atomic<PlatShmFailFn> g_fail{nullptr};

int open_retrying(const std::string& name, int flags) {
    int fd;
    do {
        fd = ::shm_open(name.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
}  // namespace

std::string plat_shm_user_name(const char* base) {
    std::string name = "/" + std::string(base) + "." + std::to_string(::getuid());
    // The user's runtime folder, when there is one, scopes the names as it scopes the lock
    // files: a program and the front-end it starts share it.
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt && rt[0] == '/') {
        uint64_t h = 0xcbf29ce484222325ull;
        for (const char* c = rt; *c; ++c) {
            h ^= uint8_t(*c);
            h *= 0x100000001b3ull;
        }
        char hex[24];
        std::snprintf(hex, sizeof hex, ".%016llx", static_cast<unsigned long long>(h));
        name += hex;
    }
    return name;
}

int plat_shm_create(const std::string& name, size_t size, PlatShm* out) {
    *out = PlatShm{};
    if (size == 0) return -1;
    if (PlatShmFailFn fail = g_fail.load(); fail && fail(name, size) != 0) return -1;
    // A name left by a killed run may still be mapped by a process of that run (its
    // front-end), which would write into this object: the name is removed and a new
    // object made, never an old one taken over.
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        ::shm_unlink(name.c_str());
        fd = open_retrying(name, O_RDWR | O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    // posix_fallocate backs every page now; a short tmpfs fails here, not as a fault
    // on the first write.
    if (::ftruncate(fd, off_t(size)) != 0 || ::posix_fallocate(fd, 0, off_t(size)) != 0) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        return -1;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        ::shm_unlink(name.c_str());
        return -1;
    }
    *out = PlatShm{static_cast<uint8_t*>(p), size, fd};
    return 0;
}

int plat_shm_open(const std::string& name, PlatShm* out) {
    *out = PlatShm{};
    const int fd = open_retrying(name, O_RDWR);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return -1;
    }
    const size_t size = size_t(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    *out = PlatShm{static_cast<uint8_t*>(p), size, fd};
    return 0;
}

void plat_shm_close(PlatShm* shm) {
    if (shm->data) ::munmap(shm->data, shm->size);
    if (shm->fd >= 0) ::close(shm->fd);
    *shm = PlatShm{};
}

void plat_shm_unlink(const std::string& name) { ::shm_unlink(name.c_str()); }

bool plat_shm_exists(const std::string& name) {
    const int fd = open_retrying(name, O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int plat_shm_lock_take(const std::string& name, int* handle) {
    *handle = -1;
    for (;;) {
        const int fd = open_retrying(name, O_RDWR | O_CREAT);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return err == EWOULDBLOCK ? 1 : -1;
        }
        // A holder letting go removes the name before it unlocks: the object locked here
        // must still be the one under the name, or the lock guards nothing.
        struct stat held{}, named{};
        const int again = open_retrying(name, O_RDONLY);
        const bool same = again >= 0 && ::fstat(fd, &held) == 0 && ::fstat(again, &named) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (again >= 0) ::close(again);
        if (same) {
            // A forked child (a message box) must not keep the link to itself.
            plat_lock_close_in_children(fd);
            *handle = fd;
            return 0;
        }
        ::close(fd);
    }
}

void plat_shm_lock_drop(const std::string& name, int handle) {
    if (handle < 0) return;
    ::shm_unlink(name.c_str());
    plat_lock_forget_in_children(handle);
    ::close(handle);  // releases the lock
}

void plat_shm_set_fail(PlatShmFailFn fn) { g_fail.store(fn); }
