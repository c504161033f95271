#include "tests/support/window_double.h"

#include <mutex>

#include "platform/window.h"

namespace {

std::mutex g_wd_mutex;
std::vector<WindowCall> g_wd_calls;
bool g_wd_fail_create = false;
// A handle is the address of a slot holding the window number.
int32_t g_wd_slots[16];
int g_wd_next;

void record(const char* op, int32_t number, int32_t w = 0, int32_t h = 0) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_wd_calls.push_back(WindowCall{op, number, w, h, std::this_thread::get_id()});
}

int32_t number_of(PlatWindow* w) { return w ? *reinterpret_cast<int32_t*>(w) : -1; }

int wd_init() {
    record("init", -1);
    return 0;
}
void wd_quit() { record("quit", -1); }
PlatWindow* wd_create(int32_t number, const char*, int32_t width, int32_t height) {
    record("create", number, width, height);
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (g_wd_fail_create) return nullptr;
    int32_t* slot = &g_wd_slots[g_wd_next++ % 16];
    *slot = number;
    return reinterpret_cast<PlatWindow*>(slot);
}
void wd_destroy(PlatWindow* w) { record("destroy", number_of(w)); }
void wd_set_visible(PlatWindow* w, int32_t visible) { record(visible ? "show" : "hide", number_of(w)); }
void wd_pump() {}

const PlatWindowApi k_double{wd_init, wd_quit, wd_create, wd_destroy, wd_set_visible, wd_pump};

}  // namespace

void window_double_install() {
    {
        std::lock_guard<std::mutex> lock(g_wd_mutex);
        g_wd_calls.clear();
        g_wd_fail_create = false;
    }
    plat_window_use(&k_double);
}

void window_double_remove() { plat_window_use(nullptr); }

std::vector<WindowCall> window_double_calls() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    return g_wd_calls;
}

void window_double_fail_create(bool fail) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_wd_fail_create = fail;
}
