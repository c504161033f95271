// The notification-area (tray) icon: one narrow table, the X11 implementation on the
// desktop's system-tray protocol, and a recording double in the tests. Every entry runs
// on the main thread only; engine code reaches it from other threads through the
// run-on-main queue.
#pragma once
#include <cstdint>

// The icon as the engine describes it: whose messages its clicks become, and its look.
struct PlatTrayIcon {
    int32_t window;         // game window the clicks are posted to
    int64_t id;             // their wParam
    uint32_t message;       // their code; lParam is the mouse message (WM_LBUTTONDOWN ...)
    const uint8_t* pixels;  // width x height B, G, R, A pixels, rows top-down
    int32_t width, height;
    const char* tip;        // CP932
};

struct PlatTrayApi {
    // Puts the icon into the notification area, or changes the one there. A tray host
    // that starts later takes it then; one that goes away gives it up until another
    // comes. When nothing shows the icon any more (or from the start) while the engine
    // has hidden the icon's window, the icon's left-press message is posted to that
    // window, so the engine brings it back as for a click: the player has no other way.
    void (*show)(const PlatTrayIcon* icon);
    // Takes the icon away; nothing when none is there.
    void (*remove)();
    // The engine is about to hide the icon's window: 1 when a tray host holds the icon
    // (or has been asked to take it), so the window can be hidden to it; 0 when nothing
    // shows it (no host running, no X display), after one line on standard error saying
    // the window is minimised instead.
    int (*may_hide_window)();
    // From the window pump: the hosts coming and going, the icon's painting and clicks.
    void (*pump)();
};

// The table in use (the X11 one unless a test installed another).
const PlatTrayApi* plat_tray();
// nullptr restores the X11 table.
void plat_tray_use(const PlatTrayApi* api);
const PlatTrayApi* plat_tray_x11();
