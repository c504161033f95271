/*
 * Implements the platform's window and input function tables in memory. Calls from the engine land
 * in the wd_ and id_ functions, which log them and answer from globals that tests set through the
 * window_double_ and input_double_ functions; one mutex guards all of that state.
 * window_double_install() clears the state and registers both tables, so it has to run before a
 * test sets anything up. EngineWindowsScope builds on this: it resets the engine, installs the
 * doubles, opens the main queue and creates game windows through them.
 */
#include "tests/support/window_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/window.h"

namespace {

// Guards every global below. It is not recursive, so record() and number_of() take no lock
// themselves and are called with it held.
std::mutex g_wd_mutex;
// Grows until the next install; reading it through window_double_calls() does not empty it.
std::vector<WindowCall> g_wd_calls;
bool g_wd_fail_create = false;
// A handle is the address of a slot holding the window number.
int32_t g_wd_slots[16];
// Counts creates and picks the slot modulo 16, so the 17th create takes the first slot again and
// older handles to that slot then read the new number. Install does not reset it.
int g_wd_next;
// x, y, width, height. The zeros after an install mean that no area is known.
int32_t g_area[4];
// Like the other arrays of 16, indexed by game window number, not by slot; each access checks the
// range 0 to 15 first.
bool g_minimized[16];
// Maximised by the engine's command (or a test), restored by its restore.
bool g_maximized[16];
// Messages from tests, held here until wd_pump() posts them.
std::deque<PlatMsg> g_injected;
std::vector<DisplayDouble> g_displays;
int32_t g_display_of[16];
// Left, top, right and bottom thickness, shared by all windows.
int32_t g_frame[4];
bool g_fail_mode;
bool g_x11 = true;
int32_t g_client[16][2];
// Top left corner of the frame, not of the client area; wd_create() does the conversion.
int32_t g_pos[16][2];

// One byte per key code: 0x80 while down, 0 while up.
uint8_t g_keys[256];
int32_t g_cursor[16][2];
int32_t g_screen_cursor[2];
bool g_screen_cursor_known;
// Only the number that id_joy_open() returns. Whether a joystick can be read is decided separately
// by g_joy_ok.
int32_t g_joy_slots;
PlatJoyState g_joy[PLAT_JOY_MAX];
bool g_joy_ok[PLAT_JOY_MAX];
// Kept until the next install, whereas g_cursor_ops is emptied by each read.
std::vector<int32_t> g_cursor_calls;
std::vector<std::string> g_cursor_ops;
int32_t g_cursor_made;  // the number of the last cursor made
// How often the engine asked for the key state to be cleared.
int g_clears;

// Appends a call stamped with the calling thread and returns it so the caller can fill in further
// fields. The reference points into g_wd_calls and dies when the vector grows, so it must be used
// before the next record() and under the same lock.
WindowCall& record(const char* op, int32_t number, int32_t w = 0, int32_t h = 0) {
    WindowCall call;
    call.op = op, call.number = number, call.width = w, call.height = h, call.thread = std::this_thread::get_id();
    g_wd_calls.push_back(std::move(call));
    return g_wd_calls.back();
}

// Reads the number through the handle. Slots are static and wd_destroy() leaves them alone, so a
// destroyed window's handle still yields a number. Null gives -1, which the range checks of the
// callers reject.
int32_t number_of(PlatWindow* w) { return w ? *reinterpret_cast<int32_t*>(w) : -1; }

int wd_init() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    record("init", -1);
    return 0;
}
void wd_quit() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    record("quit", -1);
}
PlatWindow* wd_create(const PlatWindowDesc* desc) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // Logged before the failure check, so a create that is made to fail still shows up among the
    // calls.
    WindowCall& c = record("create", desc->number, desc->width, desc->height);
    c.x = desc->x;
    c.y = desc->y;
    c.borderless = desc->borderless;
    c.resizable = desc->resizable;
    c.maximize_box = desc->maximize_box;
    c.on_top = desc->always_on_top;
    c.skip_taskbar = desc->skip_taskbar;
    if (g_wd_fail_create) return nullptr;
    int32_t* slot = &g_wd_slots[g_wd_next++ % 16];
    *slot = desc->number;
    // A number outside 0 to 15 still gets a handle, but no size or position is kept for it.
    if (desc->number >= 0 && desc->number < 16) {
        g_client[desc->number][0] = desc->width;
        g_client[desc->number][1] = desc->height;
        // The requested position is taken as that of the client area, so the frame is subtracted:
        // x 100 with a left frame of 4 is stored as 96, y 100 with a top of 24 as 76.
        g_pos[desc->number][0] = desc->x - g_frame[0];
        g_pos[desc->number][1] = desc->y - g_frame[1];
    }
    return reinterpret_cast<PlatWindow*>(slot);
}
void wd_destroy(PlatWindow* w) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // Only logged: the size, position and flags kept under this number stay readable until they
    // are overwritten or the next install.
    record("destroy", number_of(w));
}
void wd_set_visible(PlatWindow* w, int32_t visible) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    record(visible ? "show" : "hide", number_of(w));
}
// Takes the whole queue under the lock and posts after releasing it, so a call back into the
// double while posting cannot deadlock. A message injected meanwhile waits for the next pump.
void wd_pump() {
    std::deque<PlatMsg> due;
    {
        std::lock_guard<std::mutex> lock(g_wd_mutex);
        due.swap(g_injected);
    }
    for (const PlatMsg& m : due) plat_post_message(m.window, m.code, m.wparam, m.lparam);
}
int wd_usable_area(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // Without an area the call fails and leaves the four outputs untouched.
    if (g_area[2] < 1 || g_area[3] < 1) return -1;
    *x = g_area[0];
    *y = g_area[1];
    *w = g_area[2];
    *h = g_area[3];
    return 0;
}
void wd_set_client_size(PlatWindow* w, int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    record("size", number_of(w), width, height);
    const int32_t n = number_of(w);
    // A size of zero or less is logged but does not replace the stored one.
    if (n >= 0 && n < 16 && width > 0 && height > 0) {
        g_client[n][0] = width;
        g_client[n][1] = height;
    }
}
int wd_client_size(PlatWindow* w, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = number_of(w);
    if (n < 0 || n >= 16) return -1;
    *width = g_client[n][0];
    *height = g_client[n][1];
    return 0;
}
// Logs the command and keeps the maximised flag in step. No message is posted for the change; a
// test that needs one injects it.
void wd_command(PlatWindow* w, PlatWindowCommand command) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    record("command", number_of(w)).command = command;
    const int32_t n = number_of(w);
    if (n < 0 || n >= 16) return;
    // A minimised window comes back as it was: maximised still, if it was.
    if (command == PLAT_WIN_MAXIMIZE) g_maximized[n] = true;
    // The command leaves g_minimized alone, since only the test sets that flag. While it is set, a
    // maximised window stays maximised through any number of restores; once the test clears it,
    // the next restore ends the maximised state.
    if (command == PLAT_WIN_RESTORE && !g_minimized[n]) g_maximized[n] = false;
}
int wd_is_minimized(PlatWindow* w) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = number_of(w);
    return n >= 0 && n < 16 && g_minimized[n] ? 1 : 0;
}

int wd_position(PlatWindow* w, int32_t* x, int32_t* y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = number_of(w);
    if (n < 0 || n >= 16) return -1;
    *x = g_pos[n][0];
    *y = g_pos[n][1];
    return 0;
}
void wd_set_position(PlatWindow* w, int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("move", number_of(w));
    c.x = x;
    c.y = y;
    const int32_t n = number_of(w);
    // Stored as given, without the frame subtraction of wd_create(), so wd_position() returns
    // exactly what was set here.
    if (n >= 0 && n < 16) {
        g_pos[n][0] = x;
        g_pos[n][1] = y;
    }
}
void wd_set_title(PlatWindow* w, const char* title) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // Null is logged as an empty text, because a std::string must not be assigned from a null
    // pointer.
    record("title", number_of(w)).text = title ? title : "";
}
void wd_set_style(PlatWindow* w, uint8_t bordered, uint8_t resizable, uint8_t maximize_box) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("style", number_of(w));
    c.a = bordered;
    c.b = resizable;
    c.maximize_box = maximize_box;
}
void wd_set_size_limits(PlatWindow* w, int32_t min_w, int32_t min_h, int32_t max_w, int32_t max_h) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // Limits are only logged; wd_set_client_size() does not clamp to them.
    WindowCall& c = record("limits", number_of(w), max_w, max_h);
    c.a = min_w;
    c.b = min_h;
}
void wd_frame(PlatWindow*, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    *l = g_frame[0];
    *t = g_frame[1];
    *r = g_frame[2];
    *b = g_frame[3];
}
int wd_display_count() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // An empty list means unknown and gives -1, not a count of 0.
    return g_displays.empty() ? -1 : int(g_displays.size());
}
int wd_display_of(PlatWindow* w) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = number_of(w);
    // Windows sit on display 0 until a test moves them. The stored index is not compared with the
    // list here; wd_display_bounds() rejects one that is too large.
    if (g_displays.empty() || n < 0 || n >= 16) return -1;
    return g_display_of[n];
}
int wd_display_bounds(int32_t d, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // The sign is tested first, since a negative index cast to size_t would turn into a huge
    // value.
    if (d < 0 || size_t(d) >= g_displays.size()) return -1;
    *x = g_displays[size_t(d)].x;
    *y = g_displays[size_t(d)].y;
    *w = g_displays[size_t(d)].w;
    *h = g_displays[size_t(d)].h;
    return 0;
}
int wd_display_mode_count(int32_t d) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (d < 0 || size_t(d) >= g_displays.size()) return -1;
    return int(g_displays[size_t(d)].modes.size());
}
int wd_display_mode(int32_t d, int32_t i, PlatDisplayMode* out) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // The display index has to be proved valid before its mode list is looked at, so the order of
    // these tests matters.
    if (d < 0 || size_t(d) >= g_displays.size() || i < 0 || size_t(i) >= g_displays[size_t(d)].modes.size()) return -1;
    *out = g_displays[size_t(d)].modes[size_t(i)];
    return 0;
}
// Logs the request with the mode's size and depth, or zeros when no mode is given, and does so
// even when the call is about to fail.
int wd_set_fullscreen(PlatWindow* w, PlatFullscreen state, const PlatDisplayMode* mode) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("fullscreen", number_of(w), mode ? mode->width : 0, mode ? mode->height : 0);
    c.a = state;
    c.b = mode ? mode->bpp : 0;
    // Only a request for PLAT_FS_MODE can be made to fail; the other states succeed whatever
    // g_fail_mode says.
    return state == PLAT_FS_MODE && g_fail_mode ? -1 : 0;
}
// Just a log entry: the positions that id_cursor_pos() and id_screen_cursor_pos() report do not
// change.
void wd_warp_cursor(int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("warp", -1);
    c.x = x;
    c.y = y;
}
int wd_flash(PlatWindow* w, int32_t count, int32_t interval) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("flash", number_of(w));
    c.a = count;
    c.b = interval;
    return 0;
}
int wd_set_zorder(PlatWindow* w, PlatZOrder order, PlatWindow* behind) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("zorder", number_of(w));
    c.a = order;
    c.b = number_of(behind);
    // Without X11 only these two orders fail; the others still succeed. The call is in the log
    // either way.
    return (order == PLAT_Z_BOTTOM || order == PLAT_Z_BEHIND) && !g_x11 ? -1 : 0;
}
int wd_set_shape(PlatWindow* w, const PlatRect* rects, int32_t count) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("shape", number_of(w));
    c.a = count;
    // The rectangles are copied, so a test can check them after the caller's array is gone. With a
    // null pointer the list stays empty while a still holds the count.
    if (rects && count > 0) c.rects.assign(rects, rects + count);
    return g_x11 ? 0 : -1;
}

void wd_set_aspect(PlatWindow* w, int32_t aspect_w, int32_t aspect_h, int32_t base_h) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // The ratio is kept in the width and height fields of the log entry and base_h in a; client
    // sizes are not adjusted to it.
    WindowCall& c = record("aspect", number_of(w), aspect_w, aspect_h);
    c.a = base_h;
}
void wd_set_allowed(PlatWindow* w, uint8_t can_maximize) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    WindowCall& c = record("allowed", number_of(w));
    // Not enforced: a later maximise command sets the flag even if this was 0.
    c.a = can_maximize;
}
int wd_is_maximized(PlatWindow* w) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = number_of(w);
    return n >= 0 && n < 16 && g_maximized[n] ? 1 : 0;
}

// Filled by position, so the order must match the fields of PlatWindowApi. wd_is_minimized and
// wd_is_maximized have the same signature, and swapping them would compile without a complaint.
const PlatWindowApi k_double{wd_init,
                             wd_quit,
                             wd_create,
                             wd_destroy,
                             wd_set_visible,
                             wd_pump,
                             wd_usable_area,
                             wd_set_client_size,
                             wd_client_size,
                             wd_command,
                             wd_is_minimized,
                             wd_position,
                             wd_set_position,
                             wd_set_title,
                             wd_set_style,
                             wd_set_size_limits,
                             wd_frame,
                             wd_display_count,
                             wd_display_of,
                             wd_display_bounds,
                             wd_display_mode_count,
                             wd_display_mode,
                             wd_set_fullscreen,
                             wd_warp_cursor,
                             wd_flash,
                             wd_set_zorder,
                             wd_set_shape,
                             wd_set_aspect,
                             wd_set_allowed,
                             wd_is_maximized};

void id_read_keys(uint8_t out[256]) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    std::memcpy(out, g_keys, 256);
}
// Releases every key and counts the call, which lets a test tell a clear from keys that were never
// down.
void id_clear_keys() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    std::memset(g_keys, 0, sizeof g_keys);
    ++g_clears;
}
int id_cursor_pos(PlatWindow* w, int32_t* x, int32_t* y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = number_of(w);
    // A null window has number -1 and fails here, with x and y left as they were.
    if (n < 0 || n >= 16) return -1;
    *x = g_cursor[n][0];
    *y = g_cursor[n][1];
    return 0;
}
void id_show_cursor(int32_t show) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_cursor_calls.push_back(show);
}
int32_t id_joy_open() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    return g_joy_slots;
}
int id_joy_read(int32_t j, PlatJoyState* out) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    // The range is tested before g_joy_ok is indexed. A slot reads as failed until a test marks it
    // readable.
    if (j < 0 || j >= PLAT_JOY_MAX || !g_joy_ok[j]) return -1;
    *out = g_joy[j];
    return 0;
}

void id_set_system_cursor(PlatCursorShape shape) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_cursor_ops.push_back("shape " + std::to_string(int(shape)));
}
// Cursors are numbered from 1 in the order they are made; the handle is the number.
PlatCursor* id_make_cursor(const uint8_t* bgra, int32_t w, int32_t h, int32_t hx, int32_t hy) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = ++g_cursor_made;
    char first[16];
    // Reads the first pixel, so the image must hold at least four bytes. Bytes 0, 0, 255, 255
    // become "0000ffff", and a first 32 by 32 cursor with its hot spot at 0,0 is logged as "make 1
    // 32x32 at 0,0 first 0000ffff".
    std::snprintf(first, sizeof first, "%02x%02x%02x%02x", bgra[0], bgra[1], bgra[2], bgra[3]);
    g_cursor_ops.push_back("make " + std::to_string(n) + " " + std::to_string(w) + "x" + std::to_string(h) + " at " +
                           std::to_string(hx) + "," + std::to_string(hy) + " first " + first);
    // The number itself is turned into a pointer. It must never be dereferenced; id_set_cursor()
    // and id_free_cursor() only turn it back into a number.
    return reinterpret_cast<PlatCursor*>(intptr_t(n));
}
void id_set_cursor(PlatCursor* c) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_cursor_ops.push_back("set " + std::to_string(intptr_t(c)));
}
void id_free_cursor(PlatCursor* c) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_cursor_ops.push_back("free " + std::to_string(intptr_t(c)));
}
void id_warp(PlatWindow* w, int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    const int32_t n = number_of(w);
    // Moves the stored position, so id_cursor_pos() reports the new place afterwards. For a number
    // out of range only the log entry is made.
    if (n >= 0 && n < 16) {
        g_cursor[n][0] = x;
        g_cursor[n][1] = y;
    }
    g_cursor_ops.push_back("warp " + std::to_string(n) + " " + std::to_string(x) + " " + std::to_string(y));
}

// Unknown until a test puts the cursor somewhere on the screen.
int id_screen_cursor_pos(int32_t* x, int32_t* y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (!g_screen_cursor_known) return -1;
    *x = g_screen_cursor[0];
    *y = g_screen_cursor[1];
    return 0;
}

// Filled by position as well, in the field order of PlatInputApi.
const PlatInputApi k_input_double{id_read_keys,        id_clear_keys,  id_cursor_pos,  id_show_cursor,
                                  id_joy_open,         id_joy_read,    id_set_system_cursor,
                                  id_make_cursor,      id_set_cursor,  id_free_cursor, id_warp,
                                  id_screen_cursor_pos};

}  // namespace

// Starts each test from a clean state. The inner block ends the lock before the tables are
// registered, so the platform functions run without the mutex held.
void window_double_install() {
    {
        std::lock_guard<std::mutex> lock(g_wd_mutex);
        g_wd_calls.clear();
        g_wd_fail_create = false;
        std::memset(g_area, 0, sizeof g_area);
        std::memset(g_minimized, 0, sizeof g_minimized);
        std::memset(g_maximized, 0, sizeof g_maximized);
        g_injected.clear();
        g_displays.clear();
        std::memset(g_display_of, 0, sizeof g_display_of);
        std::memset(g_frame, 0, sizeof g_frame);
        g_fail_mode = false;
        g_x11 = true;
        std::memset(g_client, 0, sizeof g_client);
        std::memset(g_pos, 0, sizeof g_pos);
        std::memset(g_keys, 0, sizeof g_keys);
        std::memset(g_cursor, 0, sizeof g_cursor);
        // Clearing the flag is enough: the old coordinates cannot be read until a test sets new
        // ones.
        g_screen_cursor_known = false;
        g_joy_slots = 0;
        std::memset(g_joy, 0, sizeof g_joy);
        std::memset(g_joy_ok, 0, sizeof g_joy_ok);
        g_cursor_calls.clear();
        g_cursor_ops.clear();
        g_cursor_made = 0;
        g_clears = 0;
    }
    plat_window_use(&k_double);
    plat_input_use(&k_input_double);
}

// Unregisters both tables but keeps the recorded state, so the calls can still be read until the
// next install.
void window_double_remove() {
    plat_window_use(nullptr);
    plat_input_use(nullptr);
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// recording.
std::vector<WindowCall> window_double_calls() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    return g_wd_calls;
}

void window_double_fail_create(bool fail) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_wd_fail_create = fail;
}

void window_double_usable_area(int32_t x, int32_t y, int32_t w, int32_t h) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_area[0] = x;
    g_area[1] = y;
    g_area[2] = w;
    g_area[3] = h;
}

// Changes only what wd_is_minimized() answers and how a restore behaves; no message is produced.
// Numbers out of range are ignored.
void window_double_set_minimized(int32_t number, bool minimized) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (number >= 0 && number < 16) g_minimized[number] = minimized;
}

void window_double_set_maximized(int32_t number, bool maximized) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (number >= 0 && number < 16) g_maximized[number] = maximized;
}

void window_double_displays(const std::vector<DisplayDouble>& displays) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_displays = displays;
}
void window_double_set_display_of(int32_t number, int32_t display) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (number >= 0 && number < 16) g_display_of[number] = display;
}
// Used by creates from now on. Positions already stored are not worked out again.
void window_double_frame(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_frame[0] = left;
    g_frame[1] = top;
    g_frame[2] = right;
    g_frame[3] = bottom;
}
void window_double_fail_mode_change(bool fail) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_fail_mode = fail;
}
void window_double_x11(bool present) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_x11 = present;
}
// Gives 0 x 0 for a number out of range.
void window_double_client(int32_t number, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    *width = number >= 0 && number < 16 ? g_client[number][0] : 0;
    *height = number >= 0 && number < 16 ? g_client[number][1] : 0;
}

void window_double_inject(const PlatMsg& msg) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_injected.push_back(msg);
}

void input_double_set_key(int32_t vk, bool down) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (vk >= 0 && vk < 256) g_keys[vk] = down ? 0x80 : 0;
}

void input_double_set_cursor(int32_t number, int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (number < 0 || number >= 16) return;
    g_cursor[number][0] = x;
    g_cursor[number][1] = y;
}

void input_double_set_screen_cursor(int32_t x, int32_t y) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_screen_cursor[0] = x;
    g_screen_cursor[1] = y;
    g_screen_cursor_known = true;
}

void input_double_set_joysticks(int32_t slots) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    g_joy_slots = slots;
}

// The state is stored even when readable is false, but id_joy_read() then fails and does not hand
// it out.
void input_double_set_joy(int32_t j, PlatJoyState state, bool readable) {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    if (j < 0 || j >= PLAT_JOY_MAX) return;
    g_joy[j] = state;
    g_joy_ok[j] = readable;
}

std::vector<int32_t> input_double_cursor_calls() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    return g_cursor_calls;
}

// Copies and clears under one lock, so an operation logged by another thread is returned by
// exactly one read.
std::vector<std::string> input_double_cursor_ops() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    std::vector<std::string> out = g_cursor_ops;
    g_cursor_ops.clear();
    return out;
}

int input_double_clears() {
    std::lock_guard<std::mutex> lock(g_wd_mutex);
    return g_clears;
}

#include "core/input.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "platform/main_queue.h"
#include "tests/support/loop_state.h"

// Engine state is reset first, and the doubles are installed before any window is created, so the
// creates reach them and not a real window system.
EngineWindowsScope::EngineWindowsScope(int count, int32_t width, int32_t height) {
    loop_state_reset();
    input_reset();
    wnd_hooks_reset();
    window_double_install();
    plat_main_queue_open();
    // Leaves the scope without windows. The constructor has still completed, so the destructor
    // runs and undoes the steps above.
    if (wnd_make_records() != 0) return;
    // A count above WINDOW_COUNT is cut down to it, which keeps the index inside g_windows.
    for (int n = 0; n < count && n < WINDOW_COUNT; ++n) {
        g_windows[n]->width = width;
        g_windows[n]->height = height;
        wnd_record_init(g_windows[n], "game");
        // Only a return of 1 marks the window alive. After window_double_fail_create(true) this
        // cannot help, because the install above clears that switch.
        if (wnd_create(g_windows[n], "game") == 1) g_window_alive[n] = 1;
    }
    // Drops whatever the setup left waiting, so dispatch_all() starts with the test's own
    // messages.
    plat_clear_messages();
}

// After letting go of the drop list and drag layer, undoes the constructor's steps in reverse
// order. The queue is closed while the doubles are still registered, and the engine resets come
// last.
EngineWindowsScope::~EngineWindowsScope() {
    wnd_drop_list_set(nullptr, 0);
    wnd_drag_layer_forget(nullptr);
    plat_main_queue_close();
    window_double_remove();
    wnd_hooks_reset();
    input_reset();
    loop_state_reset();
}

// Runs until the queue is empty, so messages posted by wnd_proc() during the loop are handled in
// the same call.
int EngineWindowsScope::dispatch_all() {
    int quits = 0;
    PlatMsg m;
    while (plat_peek_message()) {
        // A false return is how a quit message shows itself. It is counted and does not end the
        // loop, so messages behind it are still delivered.
        if (plat_get_message(&m))
            wnd_proc(&m);
        else if (m.code == WM_QUIT)
            ++quits;
    }
    return quits;
}
