#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

struct PlatFile {
    std::FILE* f;
};

namespace {

// Opens `path` for reading only when it is a regular file. A folder opens for reading on
// Linux, and a pipe or a device would block or never end; where the games were made such
// a name does not open as a file, so every caller's own cannot-open path runs. On failure
// *err is the reason: the system's, EISDIR for a folder, EINVAL for anything else.
std::FILE* open_regular(const std::string& path, int* err) {
    // Not blocking: opening a pipe would wait for a writer before the check could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        *err = errno;
        ::close(fd);
    }
    return f;
}

}  // namespace

PlatFile* plat_file_open(const std::string& path) {
    int err = 0;
    std::FILE* f = open_regular(path, &err);
    if (!f) return nullptr;
    auto* h = static_cast<PlatFile*>(std::malloc(sizeof(PlatFile)));
    if (!h) {
        std::fclose(f);
        return nullptr;
    }
    h->f = f;
    return h;
}

void plat_file_close(PlatFile* f) {
    if (!f) return;
    std::fclose(f->f);
    std::free(f);
}

int64_t plat_file_size(PlatFile* f) {
    const off_t here = ::ftello(f->f);
    if (here < 0 || ::fseeko(f->f, 0, SEEK_END) != 0) return -1;
    const off_t end = ::ftello(f->f);
    if (::fseeko(f->f, here, SEEK_SET) != 0) return -1;
    return end;
}

int plat_file_seek(PlatFile* f, uint64_t pos) {
    if (pos > uint64_t(INT64_MAX)) return -1;
    return ::fseeko(f->f, static_cast<off_t>(pos), SEEK_SET) == 0 ? 0 : -1;
}

int64_t plat_file_tell(PlatFile* f) { return ::ftello(f->f); }

size_t plat_file_read(PlatFile* f, void* buffer, size_t n) { return n ? std::fread(buffer, 1, n, f->f) : 0; }

PlatReadResult plat_file_read_all(const std::string& path, uint64_t max_size, uint8_t** data, uint32_t* size,
                                  int* error_number) {
    int ignored = 0;
    int& e = error_number ? *error_number : ignored;
    e = 0;
    *data = nullptr;
    *size = 0;
    if (max_size > UINT32_MAX) max_size = UINT32_MAX;
    std::FILE* f = open_regular(path, &e);
    if (!f) return PLAT_READ_MISSING;
    // One read of a known length: the stream's own buffer would only copy it again.
    std::setvbuf(f, nullptr, _IONBF, 0);
    off_t len = -1;
    if (::fseeko(f, 0, SEEK_END) == 0) len = ::ftello(f);
    if (len < 0 || uint64_t(len) > max_size || ::fseeko(f, 0, SEEK_SET) != 0) {
        e = len >= 0 && uint64_t(len) > max_size ? EFBIG : errno ? errno : EIO;
        std::fclose(f);
        return PLAT_READ_FAILED;
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(len > 0 ? size_t(len) : 1));
    if (!buf) {
        e = ENOMEM;
        std::fclose(f);
        return PLAT_READ_NO_MEMORY;
    }
    errno = 0;
    const size_t got = len > 0 ? std::fread(buf, 1, size_t(len), f) : 0;
    // Reading must also reach the end: the file may have shrunk meanwhile.
    const bool ok = got == size_t(len) && !std::ferror(f);
    if (!ok) e = std::ferror(f) && errno ? errno : EIO;
    std::fclose(f);
    if (!ok) {
        std::free(buf);
        return PLAT_READ_FAILED;
    }
    *data = buf;
    *size = uint32_t(len);
    return PLAT_READ_OK;
}

PlatFile* plat_file_create(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    auto* h = static_cast<PlatFile*>(std::malloc(sizeof(PlatFile)));
    if (!h) {
        std::fclose(f);
        return nullptr;
    }
    h->f = f;
    return h;
}

bool plat_file_put(PlatFile* f, const void* bytes, size_t n) { return !n || std::fwrite(bytes, 1, n, f->f) == n; }

bool plat_file_reserve(PlatFile* f, uint64_t size) {
    if (!f || size == 0 || size > uint64_t(INT64_MAX)) return true;
    int rc;
    do {
        rc = ::fallocate(::fileno(f->f), 0, 0, off_t(size));
    } while (rc != 0 && errno == EINTR);
    // Only a lack of room is an answer; a file system without reservations writes as usual.
    return rc == 0 || (errno != ENOSPC && errno != EFBIG);
}

bool plat_file_finish(PlatFile* f) {
    if (!f) return false;
    const bool ok = !std::ferror(f->f);
    const bool closed = std::fclose(f->f) == 0;
    std::free(f);
    return ok && closed;
}

int plat_file_copy(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? -1 : 0;
}

int64_t plat_file_size_at(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

int plat_remove_folder(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : -1; }

int plat_file_remove(const std::string& path) { return std::remove(path.c_str()) == 0 ? 0 : -1; }

int plat_set_current_folder(const std::string& path) {
    std::error_code ec;
    std::filesystem::current_path(path, ec);
    return ec ? -1 : 0;
}

namespace {
// A name's characters as a listing compares them: UTF-8 decoded (a stray byte stands for
// itself) and every small letter a CP932 name can hold taken as its capital, as the file
// systems the games were written for compare names (so "_" sorts after "Z").
std::u32string listing_key(std::string_view name) {
    std::u32string key;
    key.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const uint8_t b = uint8_t(name[i]);
        const size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = b;
        if (n > 1 && i + n <= name.size()) {
            c = b & (0x3F >> (n - 1));
            for (size_t k = 1; k < n; ++k) c = (c << 6) | (uint8_t(name[i + k]) & 0x3F);
            i += n;
        } else {
            ++i;
        }
        if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||  // ASCII, Latin-1
            (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||                           // Greek
            (c >= 0x430 && c <= 0x44F) ||                                          // Cyrillic
            (c >= 0xFF41 && c <= 0xFF5A))                                          // full-width
            c -= 0x20;
        else if (c >= 0x450 && c <= 0x45F)  // Cyrillic with marks (ё)
            c -= 0x50;
        else if (c >= 0x2170 && c <= 0x217F)  // small Roman numerals
            c -= 0x10;
        key.push_back(c);
    }
    return key;
}
}  // namespace

int plat_list_folder(const std::string& path, std::vector<PlatDirEntry>* out) {
    out->clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) return -1;
    std::vector<std::pair<std::u32string, PlatDirEntry>> found;
    for (const auto& e : it) {
        std::error_code ec2;
        std::string name = e.path().filename().string();
        std::u32string key = listing_key(name);
        found.push_back({std::move(key), {std::move(name), e.is_directory(ec2)}});
    }
    // Names equal but for case (possible here, not there) keep one fixed order between them.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    out->reserve(found.size());
    for (auto& f : found) out->push_back(std::move(f.second));
    return 0;
}
