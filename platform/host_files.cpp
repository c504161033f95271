#include "platform/host_files.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/folders.h"
#include "platform/process.h"

namespace {
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}
bool write_file(const std::string& path, std::string_view bytes, int flags) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes);
    return ::close(fd) == 0 && ok;
}
std::string settings_file() { return plat_config_dir() + "/settings.txt"; }
}  // namespace

bool plat_file_append(const std::string& path, std::string_view bytes) { return write_file(path, bytes, O_APPEND); }
bool plat_file_write(const std::string& path, std::string_view bytes) { return write_file(path, bytes, O_TRUNC); }
uint64_t plat_disk_free(const std::string& path) {
    std::string p = path.empty() ? "." : path;
    for (;;) {
        struct statvfs st;
        if (::statvfs(p.c_str(), &st) == 0) return uint64_t(st.f_bavail) * st.f_frsize;
        size_t cut = p.find_last_of('/');
        if (cut == std::string::npos) p = ".";
        else if (cut == 0) p = "/";
        else p.resize(cut);
        if (p == "/" || p == ".") {
            if (::statvfs(p.c_str(), &st) == 0) return uint64_t(st.f_bavail) * st.f_frsize;
            return 0;
        }
    }
}

bool plat_is_admin() { return ::geteuid() == 0; }

int plat_open_with_desktop(const std::string& target) {
    long pid = 0;
    if (plat_spawn({"xdg-open", target}, &pid) != 0) return -1;
    // The handler may outlive the call: it is reaped whenever it ends.
    plat_process_release(pid);
    return 0;
}

namespace {
const PlatHostApi k_real_host{plat_disk_free, plat_is_admin, plat_open_with_desktop};
std::atomic<const PlatHostApi*> g_host{&k_real_host};
}  // namespace

const PlatHostApi* plat_host() { return g_host.load(); }
void plat_host_use(const PlatHostApi* api) { g_host.store(api ? api : &k_real_host); }

namespace {
bool read_store(std::string* text) {
    FILE* f = std::fopen(settings_file().c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
    std::fclose(f);
    return true;
}

// Calls fn(line) for every line of the store's text, without its "\n".
template <class Fn>
void each_line(std::string_view text, Fn fn) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        fn(text.substr(at, end - at));
        at = end + 1;
    }
}

// The part of `line` after "key\"; false when the line is not under the key.
bool under_key(std::string_view line, std::string_view key, std::string_view* rest) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '\\') return false;
    *rest = line.substr(key.size() + 1);
    return true;
}
// True when `rest` (a line after its key) is the value `value`: "value=".
bool names_value(std::string_view rest, std::string_view value) {
    return rest.size() > value.size() && rest.substr(0, value.size()) == value && rest[value.size()] == '=';
}
}  // namespace

void plat_config_delete(std::string_view key, std::string_view value) {
    std::string text, kept;
    if (!read_store(&text)) return;
    // A key deletion takes every value under it.
    each_line(text, [&](std::string_view l) {
        std::string_view rest;
        const bool drop = under_key(l, key, &rest) && (value.empty() || names_value(rest, value));
        if (!drop) kept.append(l).push_back('\n');
    });
    plat_file_write(settings_file(), kept);
}

bool plat_config_find(std::string_view text, std::string_view key, std::string_view value, std::string_view* data) {
    bool found = false;
    each_line(text, [&](std::string_view l) {
        std::string_view rest;
        if (found || !under_key(l, key, &rest) || !names_value(rest, value)) return;
        rest.remove_prefix(value.size() + 1);
        // A line ending of an editor that writes CR LF is not part of the data.
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
        *data = rest;
        found = true;
    });
    return found;
}

bool plat_config_read(std::string_view key, std::string_view value, std::string* data) {
    std::string text;
    std::string_view found;
    if (!read_store(&text) || !plat_config_find(text, key, value, &found)) return false;
    data->assign(found);
    return true;
}
