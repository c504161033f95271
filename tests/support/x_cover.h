// Another program's window in the way, and the screen read back at a point, on a test's
// own connection to its private X server: for what a window under others, or off the
// screen, can and cannot show.
#pragma once
#include <cstdint>
#include <string>

#include "tests/support/window_manager.h"

// A window of another program over `rect`, without a frame, that the window manager keeps
// above the ordinary windows (as it keeps a panel or a window the player set "always on
// top"): a window mapped later goes below it.
struct XCover {
    // Puts it up and waits until the server shows it over `rect`; false when it never did,
    // with what was seen last in *seen. A window manager started after it takes it as it
    // takes the windows it finds.
    bool open(const std::string& display, const XvfbRect& rect, std::string* seen);
    // Waits until the window manager has taken it and shows it over its rectangle still.
    bool wait_taken(std::string* seen);
    // Takes it down; the server has done so on return.
    void close();
    ~XCover() { close(); }
    void* display = nullptr;
    unsigned long window = 0;
    XvfbRect rect;
};

// The screen's colour at (x, y) as 0x00RRGGBB, through a connection of its own; false when
// the server cannot be read there.
bool x_screen_at(const std::string& display, int x, int y, uint32_t* rgb);
