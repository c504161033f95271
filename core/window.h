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

// Window style words, kept per window so that the style tests of the window code and
// the window command read as they always have; the platform gets the look from them.
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000u;
constexpr uint32_t WS_CAPTION = 0x00C00000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_THICKFRAME = 0x00040000u;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000u;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008u;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080u;

constexpr int32_t WND_CMD_DEFAULT_SIZE = 30001;  // "Restore to Default Size"
constexpr int32_t WND_DROP_NAME_BYTES = 521;
constexpr int32_t WND_DROP_MAX = 65536;
constexpr int32_t WND_TRAY_ICON_ID = 123;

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
    uint32_t style;     // WS_* words chosen at creation
    uint32_t ex_style;
};

extern WindowRec* g_windows[WINDOW_COUNT];
// The record of window `number`, null outside 0..WINDOW_COUNT-1 or when it does not exist.
inline WindowRec* wnd_record(int32_t number) {
    return number >= 0 && number < WINDOW_COUNT ? g_windows[number] : nullptr;
}
extern int8_t g_window_alive[WINDOW_COUNT];  // -1 no window, 1 created

// Events kept for the scripts (system variables; scripts reset them by assignment).
// Written by the window procedure, read by scripts: the frame gate keeps them apart.
extern int32_t g_evt_key;            // virtual key of the last key press
extern int32_t g_evt_mouse_button;   // 1 left or touch, 2 right, 4 middle
extern int64_t g_menu_event;         // last command id of a window menu or the system menu
extern int32_t g_evt_maximize;       // window number + 1 of the last Maximize command
extern int32_t g_evt_minimize;       // ... of the last Minimize command
extern uint8_t g_evt_close;          // a Close command left to the script
extern int32_t g_evt_caption_dblclk; // window number + 1 of a swallowed caption double click

// Project switches (the project settings set them).
extern uint8_t g_sizing_border;      // window 0 has a sizing border
extern uint8_t g_window_style_mode;  // 1 captioned window, 0 borderless window 0
// Holding a window's caption pauses the scripts (a numbered service switches it).
extern uint8_t g_caption_hold_pause;
extern uint8_t g_restore_pending;    // a Restore command is in progress
// Scripts keep the desktop's screen saver off while window 0 is in front (1 at start).
extern uint8_t g_block_screensaver;
// Tells the desktop whether its screen saver may run: off only while the switch is
// set and window 0 is active (a screen-saver build never blocks). From any thread.
void wnd_screensaver_apply();

// What the window procedure asks of modules that register later; each defaults to
// doing nothing.
struct WndHooks {
    void (*movie_events)();                // the movie player's event message
    void (*tray_icon_remove)();            // window 0 is destroyed
    void (*menu_destroy)();                // window menu set 0 (a close that ends the program)
    void (*mark_full_redraw)(WindowRec* w);  // the whole picture is drawn again
    // The scripts' pause, which the script system keeps: a held caption pauses and
    // resumes it, and the input update follows window 0's activity.
    void (*scripts_pause)();
    void (*scripts_resume)();  // does nothing unless paused
    void (*scripts_update_pause)();
    // The canvas of a window just created (its logical size); 0, or nonzero when it
    // cannot be made (reported by the maker).
    int (*canvas_alloc)(WindowRec* w);
    // The window command's name as the command table gives it, for its error reports.
    const char* (*window_cmd_name)();
    // The drawing device must be reset (1) or the request is withdrawn (0).
    void (*d3d_reset_request)(uint8_t on);
    // The Flash and movie child windows are placed again for the scale of the view.
    void (*relayout_flash)(double sx, double sy);
    void (*relayout_movie)(double sx, double sy);
    // Window 0 was resized: the character players' view is set up again.
    void (*d3d_emote_matrices)();
    // A left click at client (x, y) of window `number` while its menu bar shows: 1 when
    // the bar took it (the game does not see it), 0 when it lies below the bar.
    int (*menubar_click)(int32_t number, int32_t x, int32_t y);
    // The edit box the game placed on window 0 sees the window's clicks, keys and typed
    // characters first: 1 when it took one (the game does not see it).
    int (*edit_input)(const PlatMsg* msg);
};
extern WndHooks g_wnd_hooks;
void wnd_hooks_reset();

void wnd_record_ctor(WindowRec* w, int32_t number);
// width and height must be set before; 0.
int wnd_record_init(WindowRec* w, const char* caption);
// Marks the four windows absent and builds the four records; 0, or -1 when one
// cannot be allocated.
int wnd_make_records();
void wnd_free_records();
// The window records freed and every window, view and event value as the process
// starts (tests that make windows more than once); the hooks and the back buffer stay.
void wnd_reset_state();
// Window `number` was created by the window command.
void wnd_set_alive(int32_t number);
// The project's frame switches, read before window 0 is made.
void wnd_style_switches_set(uint8_t sizing_border, uint8_t style_mode);
// Window 0's sizing border on or off; outside full screen its frame changes now.
void wnd_sizing_border_set(WindowRec* w, uint8_t on);
void wnd_caption_hold_pause_set(uint8_t on);
// Whether the screen saver is held off while the game runs, applied at once.
void wnd_screensaver_set(uint8_t block);
// The window events the game reads and may clear through its system variables.
enum class WndEvent : uint8_t { MAXIMIZE, MINIMIZE, CLOSE, CAPTION_DBLCLK, MENU, KEY, MOUSE_BUTTON };
void wnd_event_store(WndEvent e, int64_t v);
// Creates the window hidden at its logical size (from any thread); 1 created, 0 failed.
int wnd_create(WindowRec* w, const char* caption);
// The style words window `number` gets (from the project switches).
void wnd_style_for(int32_t number, uint32_t* style, uint32_t* ex_style);
// Where a window of the given size is placed: centred on the usable desktop area,
// or (0, 0) when that area is unknown.
void wnd_centre(int32_t width, int32_t height, int32_t* x, int32_t* y);
// Shows or hides a created window (from any thread).
void wnd_show(int32_t number, int32_t show);
// Closes window 0 without asking (close mode 2), from any thread: the close request's
// window part.
void wnd_close_request();
// Destroys every window still open (shutdown).
void wnd_destroy_all();
// The procedure for every engine message taken by the message loop (main thread).
int64_t wnd_proc(const PlatMsg* msg);

// The dropped-file list (under lock 0): names of WND_DROP_NAME_BYTES bytes each.
extern char** g_drop_list;
extern int32_t g_drop_count;
// Replaces the list with copies of `names` (a null or zero count empties it).
void wnd_drop_list_set(const char* const* names, int32_t count);
// Copies name e into out (cut to out_size); false when e is not in the list.
bool wnd_drop_name(int32_t e, char* out, int32_t out_size);

// The drag layer: one for all windows, set by the window command. A click on a
// coloured pixel of it starts dragging the window.
void wnd_drag_layer_set(ObjNode* node);
// Forgets the drag layer when it is `node` (the layer is being freed); null forgets it always.
void wnd_drag_layer_forget(const ObjNode* node);
ObjNode* wnd_drag_layer();
// The drag check of a left click at lParam in window w; 1 when a drag was requested.
int wnd_drag_check(WindowRec* w, int64_t lparam);
