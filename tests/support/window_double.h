// A recording stand-in for the platform window table: every call is kept with the
// thread that made it, so tests can check what was asked and that it ran on the
// main thread. Windows are handles only; nothing is shown.
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct WindowCall {
    std::string op;  // "init", "quit", "create", "destroy", "show", "hide"
    int32_t number;  // game window number, -1 when none
    int32_t width, height;
    std::thread::id thread;
};

void window_double_install();
void window_double_remove();
std::vector<WindowCall> window_double_calls();
// Makes the next creates fail (true) or succeed again (false).
void window_double_fail_create(bool fail);

struct WindowDoubleScope {
    WindowDoubleScope() { window_double_install(); }
    ~WindowDoubleScope() { window_double_remove(); }
};
