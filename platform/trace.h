// A test aid, not a feature: with KAVRIN_TRACE set in its environment the program writes
// "kavrin-trace MS TEXT" lines to standard error at the moments that decide what a window
// shows and what input the program took (window-system events, windows shown, hidden and
// first on the screen, menus opened and closed), MS being the system's monotonic clock in
// milliseconds, the one the test process reads too, so an end-to-end test that fails can
// lay the program's steps beside its own. Without the variable nothing is written.
#pragma once

bool plat_trace_on();
void plat_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One event of the window system, as the program took it (window pump).
union SDL_Event;
void plat_trace_event(const SDL_Event& e);
