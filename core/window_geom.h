// Window 0's picture geometry: where the game picture sits in the client area, how big
// it is drawn, and the back buffer it is scaled into. This module alone writes it; the
// presentation, the input mapping and the window procedure read it. For now windows are
// kept at their logical size; scaling, maximising and full screen build on these numbers.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/window.h"

struct WindowRec;
struct PlatMsg;

struct ViewGeom {
    int32_t w = 640, h = 480;               // the main window's picture size
    int32_t fullscreen_w = 0, fullscreen_h = 0;  // the screen size in full screen
    uint8_t fullscreen = 0, maximized = 0;  // the two states that scale the picture
    int32_t x = 0, y = 0;                   // letterbox offset (mouse mapping reads it)
    uint8_t fit_kind = 0;                   // 0 unscaled
};
extern ViewGeom g_view;

// The scaled picture of the main window: at least g_view.w x g_view.h pixels with the
// spare row and pixel of every pixel buffer, null until first made.
extern uint8_t* g_backbuffer;

// Window 0 was created: target and view become its logical size.
void wnd_geom_init(const WindowRec* w);
// Start-up, once window 0 exists: the full-screen target is its size, the view its size
// fitted to a known desktop, and the back buffer is made for the view.
void wnd_geom_startup(WindowRec* w0);
// Leaving full screen and maximised state (at shutdown).
void wnd_geom_left_fullscreen();
// The presentation's letterbox offset of the main window.
void wnd_geom_set_offset(int32_t x, int32_t y);
// The back buffer grown to the view size (w x 4 x (h + 1) + 4 bytes, computed in 64
// bits and held to the pixel-buffer limit, so no height can wrap it into a small
// buffer); null, the old buffer kept, when that cannot be had.
uint8_t* wnd_geom_backbuffer();
void wnd_geom_backbuffer_release();
// The one resize of the back buffer for the current view, used by every change of the
// view: a view wider than 8192 pixels shows its message and reports 100010, a failed
// allocation reports 104030, both fatal and leaving no buffer; 0, or -1 then.
int wnd_backbuffer_resize();
// Fits a picture of logical size lw x lh into the target tw x th by the scale mode
// (or inside, keeping the aspect, while window 0 is maximised outside full screen):
// sets the view and the fit kind, and resizes the back buffer when the view changed.
// 0, or -1 when that resize failed.
int wnd_fit_scale(int32_t lw, int32_t lh, int32_t tw, int32_t th);
// A new logical size of window 0 (w, h > 0; the window itself keeps its size): in full
// screen or maximised the picture is fitted anew into the unchanged target, which is
// painted black; otherwise target and view both become w x h. The back buffer follows
// the view either way; with the drawing device in use its reset is requested, and the
// next frame presents the whole picture. 0, or -1 when that resize failed (reported).
int wnd_geom_set_logical_size(int32_t w, int32_t h);
// Window 0's client was asked to be cw x ch (windowed): target and view take that size.
void wnd_geom_client_sized(int32_t cw, int32_t ch);
// Paints window `number`'s target area black (on the main thread).
void wnd_fill_black(int32_t number);
// The geometry messages (move, size). A size change first settles maximise and restore
// (wnd_on_pos_changed), as the system's own order has it.
void wnd_on_move(WindowRec* w, const PlatMsg* msg);
void wnd_on_size(WindowRec* w, const PlatMsg* msg);
bool wnd_on_pos_changed(WindowRec* w);  // true: it settled a restore by sizing the window
// Window 0's resize limits from the game's aspect and the desktop (windowed only).
void wnd_on_minmax_info(WindowRec* w);

// The sizing border was just switched: the frame size measured before the change, so
// the next size message keeps the client area where it was.
extern uint8_t g_frame_change_pending;
extern int32_t g_frame_extra_w, g_frame_extra_h;
// The frame's total width and height around the client area (0 when unknown).
void wnd_frame_size(const WindowRec* w, int32_t* fw, int32_t* fh);
// Resize limits as outer sizes {min w, min h, max w, max h} for a game of lw x lh on a
// desktop (the largest height that keeps the aspect on it), with the given frame.
void wnd_minmax_sizes(int32_t lw, int32_t lh, int32_t desktop_w, int32_t desktop_h, int32_t frame_w, int32_t frame_h,
                      int32_t out[4]);
// The edges a sizing drag can move, as the system numbers them.
enum WndSizingEdge : int32_t {
    WMSZ_LEFT = 1, WMSZ_RIGHT, WMSZ_TOP, WMSZ_TOPLEFT, WMSZ_TOPRIGHT, WMSZ_BOTTOM, WMSZ_BOTTOMLEFT, WMSZ_BOTTOMRIGHT
};
// Corrects a proposed outer rectangle {left, top, right, bottom} dragged by `edge` so
// its client area keeps `aspect` (width / height).
void wnd_on_sizing(int32_t edge, double aspect, int32_t frame_w, int32_t frame_h, int32_t rect[4]);
// Maximising window 0 keeps the target and view for the restore; the restore that
// follows puts them back.
void wnd_geom_maximize_begin();
// Paint: the window's whole picture is presented again.
void wnd_redraw(WindowRec* w);

// Full screen of window 0 and its monitor.
extern int32_t g_monitor_rect[4];  // x, y, width, height of window 0's monitor
extern int32_t g_monitor_index;    // its display number, kept by moves
// 1 when the state changed, 0 when it already was so (or the change could not be made:
// the window then stays windowed with its sizes as they were).
int wnd_set_fullscreen(uint8_t on);
int wnd_enter_fullscreen(WindowRec* w);  // 0, or -1 when the mode change failed
int wnd_leave_fullscreen(WindowRec* w);
void wnd_restore_display(WindowRec* w);
// Full screen on `display` at the target size: 0, or -1 after restoring the window and
// reporting (no such mode: its message; refused: WND_ERR_DISPLAY_MODE).
int wnd_change_display_mode(WindowRec* w, int32_t display);
// Fills g_monitor_rect with the monitor holding most of the window; its display number
// (0 when unknown).
int32_t wnd_monitor_of_window(WindowRec* w);
// The view, the full-screen and menu-bar state as the process starts (tests).
void wnd_geom_reset_state();
// Window 0 was restored by the window command: neither maximised nor waiting to restore.
void wnd_geom_restored();
void wnd_fs_reset_state();
// The smallest of `modes` of the monitor's aspect (1000 x w / h) and depth that holds the
// game; 1 found, 0 with the monitor's size.
int wnd_pick_mode(const PlatDisplayMode* modes, int32_t count, int32_t lw, int32_t lh, int32_t mw, int32_t mh,
                  int32_t bpp, int32_t* out_w, int32_t* out_h);

// Window 0's menu bar. In full screen it lies over the top of the screen and shows while
// the cursor is in that band. Outside full screen it is the window's own bar, a strip of
// the client area above the picture, shown while the window has a menu: the window grows
// by the strip, the picture keeps its size and its place on the screen, and the game's
// mouse coordinates stay those of the picture.
constexpr int32_t WND_MENUBAR_HEIGHT = 20;
extern int32_t g_menubar_h;
extern uint8_t g_menubar_visible;  // 1 at start, so the first frame settles it
// The strip window 0's client area holds above the picture outside full screen (0
// without a menu); kept through full screen, whose window the system sizes.
extern int32_t g_menu_strip_h;
void wnd_menubar_register();
// Every frame step (any thread): the full-screen bar follows the cursor; outside full
// screen the strip follows the window's menu.
void wnd_menubar_autohide();
// The strip above window `number`'s picture now: g_menu_strip_h for window 0 outside
// full screen, wnd_sub_strip for the others.
int32_t wnd_menu_strip(int32_t number);
// Windows 1-3 have the same bar, a strip above the picture while the window has a menu.
// The strip of window `number` (0 for window 0, which has its own).
int32_t wnd_sub_strip(int32_t number);
// Every frame step (any thread): each sub-window's strip follows its menu, the window
// growing or shrinking by it (on the main thread).
void wnd_sub_strips_update();
void wnd_sub_strips_reset();
// Window w's client size for a picture area of cw x ch, the strip added (main thread,
// as the window table); and the picture area of its client size now (0, or -1).
void wnd_set_client_size(WindowRec* w, int32_t cw, int32_t ch);
int wnd_client_size(WindowRec* w, int32_t* cw, int32_t* ch);

// Utilities of the window command.
void wnd_move_to(WindowRec* w, int32_t x, int32_t y);
uint32_t wnd_get_style(const WindowRec* w);
void wnd_set_style(WindowRec* w, uint32_t style);
void wnd_refresh_frame(WindowRec* w);
// 0, or -1 when the window system cannot stack that way.
int wnd_set_zorder(WindowRec* w, PlatZOrder order, const WindowRec* behind);
int wnd_flash(WindowRec* w, int32_t interval_ms, int32_t count);
// A shape: each run of non-black pixels (blue, green and red not all 0) of every row
// becomes a one-row rectangle; -1 past WND_SHAPE_MAX_RECTS of them (no shape).
constexpr size_t WND_SHAPE_MAX_RECTS = 1999;
int wnd_region_from_pixels(const uint8_t* pixels, int32_t width, int32_t height, std::vector<PlatRect>* out);
// Shapes the window by a 32-bit image of width x height; 0, or -1 (left unshaped).
int wnd_set_shape(WindowRec* w, const uint8_t* pixels, int32_t width, int32_t height);
