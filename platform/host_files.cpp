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

void plat_note(std::string_view utf8) {
    std::string line = "kavrin: ";
    line.append(utf8).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}


int plat_open_with_desktop(const std::string& target) {
    long pid = 0;
    if (plat_spawn_apart({"xdg-open", target}, &pid) != 0) return -1;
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

// Key and value names compare as the registry compares them: ASCII letters without
// regard to case. The store holds CP932 bytes, whose double-byte characters may end in a
// letter or a "\"; those trail bytes are compared as they stand.
bool cp932_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
char fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// True when `text` begins with the name `name` and the name ends on a character boundary
// of `text`.
bool starts_with_name(std::string_view text, std::string_view name) {
    if (text.size() < name.size()) return false;
    size_t i = 0;
    while (i < name.size()) {
        if (cp932_lead(uint8_t(text[i])) && i + 1 < text.size()) {
            if (i + 1 >= name.size() || text[i] != name[i] || text[i + 1] != name[i + 1]) return false;
            i += 2;
        } else {
            if (fold(text[i]) != fold(name[i])) return false;
            ++i;
        }
    }
    return true;
}

// The part of `line` after "key\"; false when the line is not under the key.
bool under_key(std::string_view line, std::string_view key, std::string_view* rest) {
    if (line.size() <= key.size() || !starts_with_name(line, key) || line[key.size()] != '\\') return false;
    *rest = line.substr(key.size() + 1);
    return true;
}
// True when `rest` (a line after its key) is the value `value`: "value=" ("=" is never
// the trail byte of a double-byte character).
bool names_value(std::string_view rest, std::string_view value) {
    return rest.size() > value.size() && starts_with_name(rest, value) && rest[value.size()] == '=';
}
// True when `rest` (a line after its key) lies under a subkey: its name holds a further
// single-byte "\". The store cannot tell such a line from a value whose name holds a
// "\"; both keep the key from being deleted.
bool names_subkey(std::string_view rest) {
    for (size_t i = 0; i < rest.size() && rest[i] != '=';) {
        if (cp932_lead(uint8_t(rest[i])) && i + 1 < rest.size()) {
            i += 2;
            continue;
        }
        if (rest[i] == '\\') return true;
        ++i;
    }
    return false;
}

// Writes the store back without the lines `drop` picks; false when the store is missing
// or nothing was picked.
template <class Drop>
bool drop_lines(Drop drop) {
    std::string text, kept;
    if (!read_store(&text)) return false;
    bool dropped = false;
    each_line(text, [&](std::string_view l) {
        if (drop(l)) dropped = true;
        else kept.append(l).push_back('\n');
    });
    return dropped && plat_file_write(settings_file(), kept);
}
}  // namespace

bool plat_config_delete_value(std::string_view key, std::string_view value) {
    return drop_lines([&](std::string_view l) {
        std::string_view rest;
        return under_key(l, key, &rest) && names_value(rest, value);
    });
}

bool plat_config_delete_key(std::string_view key) {
    std::string text;
    if (!read_store(&text)) return false;
    bool has_subkey = false;
    each_line(text, [&](std::string_view l) {
        std::string_view rest;
        if (under_key(l, key, &rest) && names_subkey(rest)) has_subkey = true;
    });
    if (has_subkey) return false;
    return drop_lines([&](std::string_view l) {
        std::string_view rest;
        return under_key(l, key, &rest);
    });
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
