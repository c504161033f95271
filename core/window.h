// Game windows: the record every part of the engine uses to reach a window, the four
// records, window creation through the platform table, and the window procedure for
// the engine's messages.
#pragma once
#include <cstdint>

struct ObjNode;
struct ObjAttr;
struct PlatWindow;
struct PlatMsg;

constexpr int WINDOW_COUNT = 4;

struct WindowRec {
    int32_t number;
    int32_t x, y;           // last requested or queried screen position
    int32_t width, height;  // logical (game) size
    int32_t alpha;          // stored and read back only
    uint8_t shown;          // to be visible (window 0: at the first frame)
    uint8_t class_registered;
    uint8_t close_mode;     // 0 report to the script, 1 ask, 2 close at once, 3 close this window only
    uint8_t can_maximize;
    uint8_t can_minimize;
    char title[263];
    ObjNode* root_node;
    ObjAttr* canvas;
    char menu_path[256];
    uint8_t composed;
    PlatWindow* hwnd;
    uint8_t active;
    int32_t mouse_x, mouse_y;
    uint8_t mouse_far_outside;
    uint8_t show_on_move, show_on_click, show_on_wheel;
    uint8_t autohide_armed;
    uint32_t autohide_since;
};

extern WindowRec* g_windows[WINDOW_COUNT];
extern int8_t g_window_alive[WINDOW_COUNT];  // -1 no window, 1 created
extern uint8_t g_evt_close;                  // a Close command left to the script

void wnd_record_ctor(WindowRec* w, int32_t number);
// width and height must be set before; 0.
int wnd_record_init(WindowRec* w, const char* caption);
// Marks the four windows absent and builds the four records; 0, or -1 when one
// cannot be allocated.
int wnd_make_records();
void wnd_free_records();
// Creates the window hidden at its logical size (from any thread); 1 created, 0 failed.
int wnd_create(WindowRec* w, const char* caption);
// Shows or hides a created window (from any thread).
void wnd_show(int32_t number, int32_t show);
// Closes window 0 without asking (close mode 2), from any thread: the close request's
// window part.
void wnd_close_request();
// Destroys every window still open (shutdown).
void wnd_destroy_all();
// The procedure for every engine message taken by the message loop (main thread).
int64_t wnd_proc(const PlatMsg* msg);
