/*
 * Writes formatted trace lines to standard error, stamped with monotonic milliseconds.
 * plat_trace_event words window, button, key and quit events and passes them to plat_trace; other
 * event types leave no line.
 */
#include "platform/trace.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

bool plat_trace_on() {
    // The environment is read once, at the first call; setting or clearing the variable later
    // changes nothing.
    static const bool on = std::getenv("KAVRIN_TRACE") != nullptr;
    return on;
}

void plat_trace(const char* format, ...) {
    if (!plat_trace_on()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char text[256];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters and the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write a line: lines of several threads never interleave.
    std::fprintf(stderr, "kavrin-trace %lld %s\n",
                 static_cast<long long>(ts.tv_sec) * 1000LL + static_cast<long long>(ts.tv_nsec) / 1000000LL, text);
    std::fflush(stderr);
}

void plat_trace_event(const SDL_Event& e) {
    if (!plat_trace_on()) return;
    switch (e.type) {
    case SDL_WINDOWEVENT: {
        // Indexed by SDL's window event number, so the order must follow SDL_WindowEventID: 7
        // gives "minimized", and 19 or more, past the end, gives "?".
        static const char* const k_names[] = {"none",      "shown",    "hidden",    "exposed",   "moved",
                                              "resized",   "size",     "minimized", "maximized", "restored",
                                              "enter",     "leave",    "focus in",  "focus out", "close",
                                              "take focus", "hit test", "icc",       "display"};
        const char* name = e.window.event < sizeof k_names / sizeof *k_names ? k_names[e.window.event] : "?";
        plat_trace("event window sdl%u %s %d %d", e.window.windowID, name, e.window.data1, e.window.data2);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        plat_trace("event button %d %s sdl%u at %d %d", e.button.button, e.type == SDL_MOUSEBUTTONDOWN ? "down" : "up",
                   e.button.windowID, e.button.x, e.button.y);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // The scancode names the key's physical place, so the number is the same under every
        // keyboard layout.
        plat_trace("event key %d %s sdl%u", e.key.keysym.scancode, e.type == SDL_KEYDOWN ? "down" : "up",
                   e.key.windowID);
        break;
    case SDL_QUIT:
        plat_trace("event quit");
        break;
    default:
        break;
    }
}
