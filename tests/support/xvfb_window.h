// Window 0 of the system's windows (SDL on X11) on a private X server, in a child
// process of a test: for the platform's own loops (the drawn boxes, the tray) run
// against a real window.
#pragma once
#include "platform/window.h"

struct XvfbWindow {
    const PlatWindowApi* api = nullptr;
    PlatWindow* window = nullptr;
    // Points SDL at `display`, opens the main queue, the video system and the window;
    // false when the video system or the window could not be made.
    bool open(const char* display, const PlatWindowDesc& desc);
    // Destroys the window and closes what open opened.
    ~XvfbWindow();
};
