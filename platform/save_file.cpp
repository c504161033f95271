#include "platform/save_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
PlatSaveFault g_fault = nullptr;

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Runs the fault hook for one step; a nonzero answer becomes errno.
bool fault_at(PlatSaveStep step, int* index) {
    int e = g_fault ? g_fault(step, (*index)++) : ((*index)++, 0);
    if (e == 0) return false;
    errno = e;
    return true;
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporaries of `path` that a killed save left behind: "<name>.XXXXXX" as mkstemp
// fills it (six letters or digits). Only that file's, so saves of other files and
// files the user keeps beside them stay.
void remove_stale_temporaries(const std::string& path) {
    const std::string folder = parent_of(path), base = base_of(path) + ".";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != base.size() + 6 || name.compare(0, base.size(), base) != 0) continue;
        bool pattern = true;
        for (size_t i = base.size(); i < name.size(); ++i) {
            const char c = name[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) pattern = false;
        }
        if (pattern) stale.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : stale) ::unlink((folder + "/" + name).c_str());
}

// A save the user made read-only is kept: it is refused as opening it for writing
// would be. No write bit at all counts as read-only even for a user whom the system
// would let write anyway (root). 0, or the error number.
int refuse_read_only(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

bool write_all(int fd, std::span<const uint8_t> bytes, int* index) {
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = bytes.size() - done;
        if (n > PLAT_SAVE_CHUNK) n = PLAT_SAVE_CHUNK;
        if (fault_at(PLAT_SAVE_WRITE, index)) return false;
        ssize_t w = ::write(fd, bytes.data() + done, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += size_t(w);
    }
    // An empty file still takes one write step, so every save can be interrupted there.
    if (bytes.empty() && fault_at(PLAT_SAVE_WRITE, index)) return false;
    return true;
}
}  // namespace

void plat_save_set_fault(PlatSaveFault fault) { g_fault = fault; }

int plat_save_write(const std::string& path, std::span<const uint8_t> bytes, int* error_number) {
    int index = 0;
    int dummy = 0;
    if (!error_number) error_number = &dummy;
    if (const int e = refuse_read_only(path)) {
        *error_number = e;
        return -1;
    }
    remove_stale_temporaries(path);
    std::string tmp = path + ".XXXXXX";
    int fd = -1;
    if (!fault_at(PLAT_SAVE_OPEN, &index)) fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        *error_number = errno;
        return -1;
    }
    // mkstemp makes the file 0600; a save is an ordinary user file.
    ::fchmod(fd, 0644);
    bool ok = write_all(fd, bytes, &index);
    if (ok) ok = !fault_at(PLAT_SAVE_SYNC, &index) && ::fsync(fd) == 0;
    int e = ok ? 0 : errno;
    bool closed = !fault_at(PLAT_SAVE_CLOSE, &index);
    if (!closed) e = e ? e : errno;
    if (::close(fd) != 0 && ok && closed) {
        ok = false;
        e = errno;
    }
    ok = ok && closed;
    if (ok) {
        if (fault_at(PLAT_SAVE_RENAME, &index) || ::rename(tmp.c_str(), path.c_str()) != 0) {
            ok = false;
            e = errno;
        }
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        *error_number = e ? e : EIO;
        return -1;
    }
    // The rename itself reaches the disk with the folder's entry.
    int dir = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

int plat_make_dirs(const std::string& folder, int* error_number) {
    int dummy = 0;
    if (!error_number) error_number = &dummy;
    std::string p = folder;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return 0;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        *error_number = ENOTDIR;
        return -1;
    }
    size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0 && plat_make_dirs(p.substr(0, slash), error_number) != 0)
        return -1;
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
        *error_number = errno;
        return -1;
    }
    return 0;
}

const char* plat_error_text(int error_number) { return std::strerror(error_number); }

int plat_error_crt_number(int e) {
    // The C runtime numbers 1..34 as POSIX does; from there on the two lists part.
    if (e >= 0 && e <= ERANGE && e != ENOTBLK && e != ETXTBSY) return e;
    switch (e) {
        case EDEADLK: return 36;
        case ENAMETOOLONG: return 38;
        case ENOLCK: return 39;
        case ENOSYS: return 40;
        case ENOTEMPTY: return 41;
        case EILSEQ: return 42;
        default: return -1;
    }
}
