#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/text.h"

namespace {
std::mutex g_path_mutex;
std::unordered_map<std::string, std::vector<std::string>> g_dir_cache;

bool exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

const std::vector<std::string>& listing(const std::string& dir) {
    auto it = g_dir_cache.find(dir);
    if (it != g_dir_cache.end()) return it->second;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return g_dir_cache.emplace(dir, std::move(names)).first->second;
}
}  // namespace

std::string plat_map_path(std::string_view engine_path) {
    // Convert first: a CP932 trail byte may be 0x5C, which is not a separator.
    std::string p = plat_cp932_to_utf8(engine_path);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.empty() || exists(p)) return p;

    std::lock_guard<std::mutex> g(g_path_mutex);
    std::string out;
    size_t i = 0;
    if (p[0] == '/') {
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
                bool found = false;
                for (const std::string& name : listing(dir)) {
                    if (plat_ascii_iequal(name, part)) {
                        candidate = base + name;
                        found = true;
                        break;
                    }
                }
                if (!found) resolving = false;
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

void plat_path_cache_clear() {
    std::lock_guard<std::mutex> g(g_path_mutex);
    g_dir_cache.clear();
}
