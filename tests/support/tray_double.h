// A recording stand-in for the platform's tray icon: every show and removal is kept with
// the thread that made it, and whether a host holds the icon is what the test says.
// Clicks on the icon come as the messages they become (window_double_inject).
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct TrayCall {
    std::string op;  // "show", "remove"
    int32_t window = -1;
    int64_t id = 0;
    uint32_t message = 0;
    int32_t width = 0, height = 0;  // 0 x 0: no picture
    uint32_t first_pixel = 0;       // B, G, R, A bytes of the top-left pixel, B lowest
    std::string tip;                // CP932
    std::thread::id thread;
};

void tray_double_install();
void tray_double_remove();
std::vector<TrayCall> tray_double_calls();
// Whether a tray host holds a shown icon (yes unless told otherwise).
void tray_double_set_host(bool present);

struct TrayDoubleScope {
    TrayDoubleScope() { tray_double_install(); }
    ~TrayDoubleScope() { tray_double_remove(); }
    TrayDoubleScope(const TrayDoubleScope&) = delete;
    TrayDoubleScope& operator=(const TrayDoubleScope&) = delete;
};
