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
    uint8_t resizable;     // the player may drag its edges
    uint8_t maximize_box;  // the window system offers the player its maximise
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

// One display mode of a monitor.
struct PlatDisplayMode {
    int32_t width, height;
    int32_t bpp;  // colour depth in bits
    int32_t hz;   // 0 when unknown
};

// Full-screen states a window can be put in.
enum PlatFullscreen : int32_t {
    PLAT_FS_OFF,
    PLAT_FS_DESKTOP,  // the monitor's own mode
    PLAT_FS_MODE,     // a display mode of the monitor's, changed for the window
};

// Stacking requests. The lower ones need the window system's help; other programs'
// windows are never moved.
enum PlatZOrder : int32_t {
    PLAT_Z_TOP,
    PLAT_Z_TOPMOST,
    PLAT_Z_NOTOPMOST,
    PLAT_Z_BOTTOM,
    PLAT_Z_BEHIND,  // directly behind another game window
};

// One rectangle of a window shape, in client pixels.
struct PlatRect {
    int32_t x, y, w, h;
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

    // The outer window's top-left corner on the screen (frame included); 0, or -1.
    int (*position)(PlatWindow* window, int32_t* x, int32_t* y);
    void (*set_position)(PlatWindow* window, int32_t x, int32_t y);
    void (*set_title)(PlatWindow* window, const char* title);  // CP932
    // The frame, whether the player may drag its edges, and whether the window system
    // offers the player its maximise (a maximise the game forbids reaches it all the same,
    // as a command reported done, for the engine to undo).
    void (*set_style)(PlatWindow* window, uint8_t bordered, uint8_t resizable, uint8_t maximize_box);
    // Client sizes the user may resize between (0: no limit).
    void (*set_size_limits)(PlatWindow* window, int32_t min_w, int32_t min_h, int32_t max_w, int32_t max_h);
    // The frame around the client area: left, top, right, bottom; all 0 when unknown.
    void (*frame)(PlatWindow* window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
    // Monitors: how many, which one holds most of the window, a monitor's rectangle,
    // and its display modes (index 0..count-1); -1 when unknown.
    int (*display_count)();
    int (*display_of)(PlatWindow* window);
    int (*display_bounds)(int32_t display, int32_t* x, int32_t* y, int32_t* w, int32_t* h);
    int (*display_mode_count)(int32_t display);
    int (*display_mode)(int32_t display, int32_t index, PlatDisplayMode* out);
    // Puts the window in or out of full screen (mode: the one to change to for
    // PLAT_FS_MODE); 0, or -1 when the system refused.
    int (*set_fullscreen)(PlatWindow* window, PlatFullscreen state, const PlatDisplayMode* mode);
    void (*warp_cursor)(int32_t screen_x, int32_t screen_y);
    // Draws attention in the task bar `count` times, `interval_ms` apart (0: the
    // system's rate); 0, or -1 when the system cannot.
    int (*flash)(PlatWindow* window, int32_t count, int32_t interval_ms);
    // 0 done, -1 when this window system cannot (the request is then dropped).
    int (*set_zorder)(PlatWindow* window, PlatZOrder order, PlatWindow* behind);
    // Only the given rectangles of the client area remain part of the window (count 0:
    // the whole window again); 0, or -1 when this window system cannot.
    int (*set_shape)(PlatWindow* window, const PlatRect* rects, int32_t count);
    // The aspect (width : height) the window's client area keeps while the player resizes
    // it, above a strip of `base_h` rows that takes no part in it; 0 : 0 for none. Told to
    // the window system, which keeps it during its own resizes.
    void (*set_aspect)(PlatWindow* window, int32_t aspect_w, int32_t aspect_h, int32_t base_h);
    // Whether a maximise is kept: the window system's own (its button, a double click on
    // the caption, a desktop tool) is undone by the engine when not.
    void (*set_allowed)(PlatWindow* window, uint8_t can_maximize);
    int (*is_maximized)(PlatWindow* window);
};

// The table in use (the SDL one unless a test installed another).
const PlatWindowApi* plat_window();
// nullptr restores the SDL table.
void plat_window_use(const PlatWindowApi* api);
const PlatWindowApi* plat_window_sdl();

// Main thread: typed text reaches the windows as WM_CHAR messages (on) or not (off), so
// the input method works only while an edit field has the focus.
void plat_text_input(bool on);

// Any thread: posts a message to game window `number` through the system's event
// queue (the notification-area icon and the movie player use it), so it arrives in
// order with the window's other events. 0, or -1 when the video system is down.
int plat_window_post_user(int32_t number, uint32_t code, int64_t wparam, int64_t lparam);
