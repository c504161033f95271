/*
 * Swaps the platform's tray table for one whose functions log to a list that tests copy out. One
 * mutex guards the list and both flags, so calls and queries may come from different threads.
 */
#include "tests/support/tray_double.h"

#include <mutex>

#include "platform/tray.h"

namespace {

std::mutex g_mutex;
std::vector<TrayCall> g_calls;
bool g_host = true;
bool g_shown = false;

void td_show(const PlatTrayIcon* icon) {
    std::lock_guard<std::mutex> lock(g_mutex);
    TrayCall c;
    c.op = "show";
    c.window = icon->window;
    c.id = icon->id;
    c.message = icon->message;
    if (icon->pixels && icon->width > 0 && icon->height > 0) {
        c.width = icon->width;
        c.height = icon->height;
        // The first byte lands lowest: hex bytes 10, 20, 30, FF give 0xFF302010.
        for (int i = 0; i < 4; ++i) c.first_pixel |= uint32_t(icon->pixels[i]) << (8 * i);
    }
    c.tip = icon->tip ? icon->tip : "";
    c.thread = std::this_thread::get_id();
    g_calls.push_back(c);
    g_shown = true;
}

void td_remove() {
    std::lock_guard<std::mutex> lock(g_mutex);
    TrayCall c;
    c.op = "remove";
    c.thread = std::this_thread::get_id();
    g_calls.push_back(c);
    g_shown = false;
}

int td_may_hide_window() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Needs both flags: a shown icon without a host still answers 0.
    return g_shown && g_host ? 1 : 0;
}

void td_pump() {}

const PlatTrayApi k_double{td_show, td_remove, td_may_hide_window, td_pump};

}  // namespace

void tray_double_install() {
    {
        // The reset is done and the lock released before the table goes live, so the first
        // recorded call belongs to this install.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.clear();
        g_host = true;
        g_shown = false;
    }
    plat_tray_use(&k_double);
}

// The record stays readable until the next install clears it.
void tray_double_remove() { plat_tray_use(nullptr); }

std::vector<TrayCall> tray_double_calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

void tray_double_set_host(bool present) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_host = present;
}
