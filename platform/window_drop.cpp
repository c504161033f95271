#include "platform/window_drop.h"

#include <sys/stat.h>

#include <deque>
#include <mutex>

#include "platform/path.h"

namespace {

struct Drop {
    int64_t id;
    std::vector<std::string> paths;
};

// Unfinished drops waiting for their message; the oldest go once there are too many.
constexpr size_t k_kept_drops = 8;
std::mutex g_drop_mutex;
std::deque<Drop> g_drops;
int64_t g_drop_next = 1;

Drop* find(int64_t id) {
    for (Drop& d : g_drops)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace

int64_t plat_drop_make(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(g_drop_mutex);
    if (g_drops.size() >= k_kept_drops) g_drops.pop_front();
    g_drops.push_back(Drop{g_drop_next, std::move(paths)});
    return g_drop_next++;
}

int32_t plat_drop_count(int64_t id) {
    std::lock_guard<std::mutex> lock(g_drop_mutex);
    Drop* d = find(id);
    return d ? static_cast<int32_t>(d->paths.size()) : -1;
}

bool plat_drop_name(int64_t id, int32_t i, std::string* out) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_drop_mutex);
        Drop* d = find(id);
        if (!d || i < 0 || static_cast<size_t>(i) >= d->paths.size()) return false;
        path = d->paths[static_cast<size_t>(i)];
    }
    struct stat st;
    const bool folder = ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    // Under one of the engine's folders the name is short and clean whatever the
    // folder's real name; a name with no CP932 form is not given as a wrong one.
    if (!plat_engine_path(path, out)) return false;
    // Judged on the UTF-8 text: a CP932 name may end in a trail byte equal to "\".
    if (folder && (path.empty() || path.back() != '/')) *out += '\\';
    return true;
}

void plat_drop_finish(int64_t id) {
    std::lock_guard<std::mutex> lock(g_drop_mutex);
    for (auto it = g_drops.begin(); it != g_drops.end(); ++it)
        if (it->id == id) {
            g_drops.erase(it);
            return;
        }
}
