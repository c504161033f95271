// Recording stand-ins for the platform window and input tables: every call is kept with
// the thread that made it, so tests can check what was asked and that it ran on the
// main thread. Windows are handles only; nothing is shown. Events are injected as the
// engine messages the system's events would become, and arrive at the next pump.
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/window.h"
#include "platform/window_msg.h"

struct WindowCall {
    std::string op;  // "init", "quit", "create", "destroy", "show", "hide", "size", "command"
    int32_t number;  // game window number, -1 when none
    int32_t width, height;
    std::thread::id thread;
    int32_t x = 0, y = 0;       // create: position
    uint8_t borderless = 0, resizable = 0, on_top = 0, skip_taskbar = 0;  // create
    uint8_t maximize_box = 0;   // create and style
    int32_t command = -1;       // command: the PlatWindowCommand
    // "move" x y; "title" text; "style" a=bordered b=resizable and
    // maximize_box; "limits" a b (minimum)
    // width height (maximum); "fullscreen" a=PlatFullscreen, width height and b=bpp of
    // the mode; "warp" x y; "flash" a=count b=interval; "zorder" a=PlatZOrder b=the
    // window behind (-1 none); "shape" a=rectangle count, rects.
    std::string text;
    int32_t a = 0, b = 0;
    std::vector<PlatRect> rects;
};

// One monitor the double reports: its rectangle and display modes.
struct DisplayDouble {
    int32_t x, y, w, h;
    std::vector<PlatDisplayMode> modes;
};

void window_double_install();
void window_double_remove();
std::vector<WindowCall> window_double_calls();
// Makes the next creates fail (true) or succeed again (false).
void window_double_fail_create(bool fail);
// The usable desktop area the double reports; w or h below 1 reports none (as headless).
void window_double_usable_area(int32_t x, int32_t y, int32_t w, int32_t h);
void window_double_set_minimized(int32_t number, bool minimized);
// Whether window `number` is maximised, as a window manager may have made it on its own;
// the engine's maximise and restore commands set and clear it too.
void window_double_set_maximized(int32_t number, bool maximized);
// The monitors (none: unknown, as headless) and which one holds each window.
void window_double_displays(const std::vector<DisplayDouble>& displays);
void window_double_set_display_of(int32_t number, int32_t display);
// The frame the double reports around every client area.
void window_double_frame(int32_t left, int32_t top, int32_t right, int32_t bottom);
// Makes full-screen requests with a mode change fail (true) or succeed (false).
void window_double_fail_mode_change(bool fail);
// Whether the lower stackings and shapes can be done (as on X11); true by default.
void window_double_x11(bool present);
// The client size of window `number` as the double holds it (set by create and size).
void window_double_client(int32_t number, int32_t* width, int32_t* height);
// Queues a message that the next pump posts, as an OS event would become one.
void window_double_inject(const PlatMsg& msg);

// The input double: keys, cursor positions and joysticks as a test sets them.
void input_double_set_key(int32_t vk, bool down);
// Cursor position relative to window `number`'s client area.
void input_double_set_cursor(int32_t number, int32_t x, int32_t y);
// Cursor position on the screen (unknown until set).
void input_double_set_screen_cursor(int32_t x, int32_t y);
void input_double_set_joysticks(int32_t slots);
void input_double_set_joy(int32_t j, PlatJoyState state, bool readable);
// Every show_cursor call: 1 shown, 0 hidden, in order.
std::vector<int32_t> input_double_cursor_calls();
// The cursor shape, image and warp calls since the last read, then forgotten: "shape N",
// "make N WxH at X,Y first BBGGRRAA" (cursors numbered from 1), "set N", "free N",
// "warp WINDOW X Y".
std::vector<std::string> input_double_cursor_ops();
int input_double_clears();

struct WindowDoubleScope {
    WindowDoubleScope() { window_double_install(); }
    ~WindowDoubleScope() { window_double_remove(); }
};

// Game windows 0..count-1 of width x height created through the doubles on a fresh
// main-loop state, input state and main queue (the calling thread is the main thread).
// Everything is put back when the scope ends.
struct EngineWindowsScope {
    explicit EngineWindowsScope(int count = 2, int32_t width = 64, int32_t height = 48);
    ~EngineWindowsScope();
    EngineWindowsScope(const EngineWindowsScope&) = delete;
    EngineWindowsScope& operator=(const EngineWindowsScope&) = delete;
    // Takes every waiting message and hands it to the window procedure; returns how
    // many quit messages came.
    int dispatch_all();
};
