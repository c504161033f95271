#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/text.h"

namespace {

// A folder's names as last read, with the folder's change time then and when they were
// read (nanoseconds of the real-time clock, as file times are).
struct Listing {
    std::vector<std::string> names;
    int64_t changed_ns = 0;
    int64_t read_ns = 0;
};

// File times come from a coarse clock: a change made just after a read may carry the
// time the folder already had. A listing read this long after the folder's last change
// is known to be complete until the change time moves.
constexpr int64_t k_time_margin_ns = 1'000'000'000;

std::mutex g_path_mutex;
std::unordered_map<std::string, Listing> g_dir_cache;
std::string g_roots[26];  // native folders of the stand-in roots "a:" to "z:"

// The root a path (UTF-8, "/" separators) starts with: "x:" alone or followed by "/".
int root_index(const std::string& p) {
    if (p.size() < 2 || p[1] != ':' || (p.size() > 2 && p[2] != '/')) return -1;
    const char c = char(p[0] | 0x20);
    return c >= 'a' && c <= 'z' ? c - 'a' : -1;
}

bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t changed_ns(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void read_listing(const std::string& dir, Listing* l) {
    // The change time is taken before reading, so a change during the read shows as a
    // newer time at the next miss.
    l->changed_ns = changed_ns(dir);
    l->read_ns = now_ns();
    l->names.clear();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) l->names.emplace_back(e->d_name);
        ::closedir(d);
    }
}

// The cached names of a folder. `missed`: the caller did not find its name in the
// listing it was given before; the folder is read again when it may have changed since.
const std::vector<std::string>& listing(const std::string& dir, bool missed) {
    auto it = g_dir_cache.find(dir);
    if (it == g_dir_cache.end()) {
        it = g_dir_cache.emplace(dir, Listing()).first;
        read_listing(dir, &it->second);
    } else if (missed) {
        Listing& l = it->second;
        const int64_t changed = changed_ns(dir);
        if (changed != l.changed_ns || l.read_ns - l.changed_ns < k_time_margin_ns) read_listing(dir, &l);
    }
    return it->second.names;
}

const std::string* find_nocase(const std::vector<std::string>& names, const std::string& part) {
    for (const std::string& name : names)
        if (plat_ascii_iequal(name, part)) return &name;
    return nullptr;
}
}  // namespace

std::string plat_map_path(std::string_view engine_path) {
    // Convert first: a CP932 trail byte may be 0x5C, which is not a separator.
    std::string p = plat_cp932_to_utf8(engine_path);
    for (char& c : p)
        if (c == '\\') c = '/';

    std::lock_guard<std::mutex> g(g_path_mutex);
    // The folder of a stand-in root is taken as it is; only the names below it are looked up.
    size_t i = 0;
    std::string out;
    const int root = root_index(p);
    if (root >= 0 && !g_roots[root].empty()) {
        std::string native = g_roots[root];
        while (native.size() > 1 && native.back() == '/') native.pop_back();
        if (native == "/") native.clear();
        if (p.size() == 2) return native.empty() ? std::string("/") : native;
        p = native + p.substr(2);
        out = native + "/";
        i = out.size();
    }
    if (p.empty() || exists(p)) return p;

    if (i == 0 && p[0] == '/') {
        out = "/";
        i = 1;
    }
    bool resolving = true;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (!part.empty()) {
            std::string base = out.empty() ? std::string() : out;
            std::string candidate = base + part;
            if (resolving && !exists(candidate)) {
                const std::string dir = base.empty() ? std::string(".") : base;
                const std::string* name = find_nocase(listing(dir, false), part);
                // Games write files and read them back: a name missing from a listing
                // read before it was made is looked for again in a fresh one.
                if (!name) name = find_nocase(listing(dir, true), part);
                if (name)
                    candidate = base + *name;
                else
                    resolving = false;
            }
            out = candidate;
            if (j < p.size()) out += '/';
        } else if (j < p.size() && !out.empty() && out.back() != '/') {
            out += '/';
        }
        i = j + 1;
    }
    return out;
}

std::string plat_root_set(char letter, const std::string& native_folder) {
    const int root = root_index(std::string{letter, ':'});
    if (root < 0) return std::string();
    std::lock_guard<std::mutex> g(g_path_mutex);
    g_roots[root] = native_folder;
    return std::string{char('a' + root), ':'};
}

bool plat_engine_path(const std::string& native, std::string* out) {
    out->clear();
    std::string prefix, rest = native;
    {
        std::lock_guard<std::mutex> g(g_path_mutex);
        size_t best = 0;
        for (int r = 0; r < 26; ++r) {
            std::string f = g_roots[r];
            while (!f.empty() && f.back() == '/') f.pop_back();
            if (f.empty() || f.size() <= best || native.compare(0, f.size(), f) != 0) continue;
            if (native.size() != f.size() && native[f.size()] != '/') continue;
            best = f.size();
            prefix = std::string{char('a' + r), ':'};
            rest = native.substr(f.size());
        }
    }
    std::string text;
    if (!plat_utf8_to_cp932_exact(rest, &text)) return false;
    // "/" is never a CP932 trail byte, so this cannot split a character.
    for (char& c : text)
        if (c == '/') c = '\\';
    *out = prefix + text;
    return true;
}

void plat_path_cache_clear() {
    std::lock_guard<std::mutex> g(g_path_mutex);
    g_dir_cache.clear();
}
