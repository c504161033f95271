// The engine's window messages: codes (numbered as the engine has always known them),
// the posted-message queue that any thread may post to, and the main thread's peek
// and get. OS events reach the queue through the window table's pump.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;  // lParam: client x (low 16 bits), y (high 16 bits)
constexpr uint32_t WM_SIZE = 0x0005;  // wParam SIZE_*; lParam: client width, height
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ENDSESSION = 0x0016;  // the system asks the program to end
constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;  // wParam: the hit area (HTCAPTION)
constexpr uint32_t WM_NCLBUTTONUP = 0x00A2;
constexpr uint32_t WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr uint32_t WM_KEYDOWN = 0x0100;  // wParam: the virtual key
constexpr uint32_t WM_CHAR = 0x0102;  // wParam: one typed character, its UTF-8 bytes from the low byte up
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
// Mouse messages: lParam holds the client position, x in the low 16 bits, y above.
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;  // wParam bits 16-31: signed delta, 120 a step
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;
constexpr uint32_t WM_DROPFILES = 0x0233;  // wParam: the drop (platform/window_drop.h)
constexpr uint32_t WM_TOUCH = 0x0240;
constexpr uint32_t MM_MCINOTIFY = 0x03B9;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_TRAY_ICON = WM_USER + 10;  // wParam icon id, lParam the mouse message
constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t WM_MOVIE_EVENT = WM_APP + 1;
// The window system put the window in full screen (wParam 1) or took it out (0) on its
// own, without the program asking.
constexpr uint32_t WM_FULLSCREEN_STATE = WM_APP + 2;

constexpr int64_t WA_INACTIVE = 0;
constexpr int64_t WA_ACTIVE = 1;
constexpr int64_t SIZE_RESTORED = 0;
constexpr int64_t SIZE_MINIMIZED = 1;
constexpr int64_t SIZE_MAXIMIZED = 2;
constexpr int64_t HTCAPTION = 2;
constexpr int64_t SC_MINIMIZE = 0xF020;
constexpr int64_t SC_MAXIMIZE = 0xF030;
constexpr int64_t SC_CLOSE = 0xF060;
constexpr int64_t SC_RESTORE = 0xF120;
constexpr int64_t SC_SCREENSAVE = 0xF140;
// lParam of a minimise, maximise or restore command the window system reports after it
// carried the command out itself (a window manager acts before it tells): the engine
// settles its own state and allows or undoes it, but does not carry it out again, which
// would undo whatever the player did since.
constexpr int64_t SC_REPORTED = -2;
constexpr int64_t VK_MENU = 0x12;
constexpr int64_t VK_F10 = 0x79;

// Packs one UTF-8 character (at most 4 bytes) into a WM_CHAR wParam, and unpacks it.
int64_t plat_pack_char(const char* utf8, size_t len);
std::string plat_unpack_char(int64_t wparam);

// Packs and unpacks a client position the way mouse and size messages carry it.
constexpr int64_t plat_pack_xy(int32_t x, int32_t y) {
    return static_cast<int64_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
constexpr int32_t plat_lparam_x(int64_t l) { return static_cast<int16_t>(l & 0xFFFF); }
constexpr int32_t plat_lparam_y(int64_t l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

// window: game window number 0..3, or -1 for a message to the program itself.
struct PlatMsg {
    int32_t window;
    uint32_t code;
    int64_t wparam;
    int64_t lparam;
};

// Any thread.
void plat_post_message(int32_t window, uint32_t code, int64_t wparam, int64_t lparam);
// Posts the quit message carrying the exit code.
void plat_post_quit(int32_t exit_code);

// Main thread: brings waiting OS events into the queue, then tells whether a message waits.
bool plat_peek_message();
// Takes the oldest message into *out; false when it is the quit message (its exit
// code in out->wparam) or when none waits (out->code is then 0).
bool plat_get_message(PlatMsg* out);
// Forgets every waiting message.
void plat_clear_messages();
