// Game windows on the platform side: one narrow table, the SDL implementation, and a
// recording double in the tests. Every entry runs on the main thread only; engine
// code reaches it from other threads through the run-on-main queue.
#pragma once
#include <cstdint>

struct PlatWindow;  // one real window

// What a new window looks like; the engine derives it from its style words.
struct PlatWindowDesc {
    int32_t number;     // game window number
    const char* title;  // CP932
    int32_t x, y;       // screen position of the client area
    int32_t width, height;  // client size
    uint8_t borderless;
    uint8_t resizable;
    uint8_t always_on_top;
    uint8_t skip_taskbar;
};

// Window commands that the system carries out for the engine.
enum PlatWindowCommand : int32_t {
    PLAT_WIN_MINIMIZE,
    PLAT_WIN_MAXIMIZE,
    PLAT_WIN_RESTORE,
    PLAT_WIN_RAISE,       // to the front, with the input focus
    PLAT_WIN_BEGIN_DRAG,  // the window follows the mouse while the left button stays down
    // The desktop's screen saver is kept off, or let run again. SDL keeps it off unless
    // told otherwise, so the engine always says which it wants.
    PLAT_WIN_SCREENSAVER_BLOCK,
    PLAT_WIN_SCREENSAVER_ALLOW,
};

struct PlatWindowApi {
    // Brings the video system up (idempotent); 0 or -1.
    int (*video_init)();
    void (*video_quit)();
    // A hidden window; null on failure.
    PlatWindow* (*create)(const PlatWindowDesc* desc);
    void (*destroy)(PlatWindow* window);
    void (*set_visible)(PlatWindow* window, int32_t visible);
    // Translates waiting OS events into posted engine messages.
    void (*pump)();
    // The usable desktop area (without panels); 0, or -1 when it is unknown or empty.
    int (*usable_area)(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
    void (*set_client_size)(PlatWindow* window, int32_t width, int32_t height);
    // 0 with the client size, -1 when unknown.
    int (*client_size)(PlatWindow* window, int32_t* width, int32_t* height);
    void (*command)(PlatWindow* window, PlatWindowCommand command);
    int (*is_minimized)(PlatWindow* window);
};

// The table in use (the SDL one unless a test installed another).
const PlatWindowApi* plat_window();
// nullptr restores the SDL table.
void plat_window_use(const PlatWindowApi* api);
const PlatWindowApi* plat_window_sdl();

// Any thread: posts a message to game window `number` through the system's event
// queue (the notification-area icon and the movie player use it), so it arrives in
// order with the window's other events. 0, or -1 when the video system is down.
int plat_window_post_user(int32_t number, uint32_t code, int64_t wparam, int64_t lparam);
