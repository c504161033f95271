// The dropped-file list: replaced as a whole under lock 0, read by the scripts.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/locks.h"
#include "core/window.h"
#include "core/wnd_internal.h"
#include "platform/window_drop.h"

// Copies file names, from a system drop or a caller's array, into heap slots of one fixed size
// that are fetched by index. Both ways in free the old list, make zeroed slots and fill them,
// holding lock 0 because the helpers take none themselves. wnd_drop_name hands out a copy, so its
// caller's text outlives the next replacement.
char** g_drop_list;
int32_t g_drop_count;

namespace {

void free_list() {
    for (int32_t i = 0; i < g_drop_count; ++i) std::free(g_drop_list[i]);
    std::free(g_drop_list);
    g_drop_list = nullptr;
    g_drop_count = 0;
}

// A list of `count` empty names; false (and an empty list) when memory runs out.
bool make_list(int32_t count) {
    // Counts on free_list having just run: the globals are already null and 0.
    if (count <= 0) return true;
    g_drop_list = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
    if (!g_drop_list) return false;
    for (int32_t i = 0; i < count; ++i) {
        g_drop_list[i] = static_cast<char*>(std::calloc(WND_DROP_NAME_BYTES, 1));
        if (!g_drop_list[i]) {
            // Failing at i = 2 sets the count to 2, so free_list frees just the two names made.
            g_drop_count = i;
            free_list();
            return false;
        }
        g_drop_count = i + 1;
    }
    return true;
}

void copy_name(char* dst, const char* src) {
    size_t n = std::strlen(src);
    if (n > WND_DROP_NAME_BYTES - 1) n = WND_DROP_NAME_BYTES - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

void wnd_drop_take(int64_t drop) {
    int32_t count = plat_drop_count(drop);
    if (count < 0) return;
    if (count > WND_DROP_MAX) count = WND_DROP_MAX;
    {
        EngineLock lock(0);
        free_list();
        if (make_list(count)) {
            std::string name;
            // A name that cannot be fetched stays an empty string, keeping later indexes in step
            // with the drop.
            for (int32_t i = 0; i < count; ++i)
                if (plat_drop_name(drop, i, &name)) copy_name(g_drop_list[i], name.c_str());
        }
    }
    plat_drop_finish(drop);
}

void wnd_drop_list_set(const char* const* names, int32_t count) {
    EngineLock lock(0);
    free_list();
    if (!names || count <= 0) return;
    if (make_list(count))
        for (int32_t i = 0; i < count; ++i) copy_name(g_drop_list[i], names[i] ? names[i] : "");
}

bool wnd_drop_name(int32_t e, char* out, int32_t out_size) {
    EngineLock lock(0);
    if (e < 0 || e >= g_drop_count || !out || out_size < 1) return false;
    const size_t n = std::strlen(g_drop_list[e]);
    // With out_size 4, "abcdef" gives "abc" and the terminator in out[3].
    const size_t k = n < static_cast<size_t>(out_size - 1) ? n : static_cast<size_t>(out_size - 1);
    std::memcpy(out, g_drop_list[e], k);
    out[k] = 0;
    return true;
}
