// A real window manager (openbox, or Xfce's xfwm4) on a test's private X server, and the
// player's hand that acts through it as players do: the desktop's window-manager messages
// (maximise, full screen, minimise, close), pointer drags on the window's frame and keys,
// all through the server, never by calling the program.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tests/support/xvfb.h"

struct ProgramHandle;

// The window managers players run that the tests bring up.
enum class WmKind { OPENBOX, XFWM4 };
const char* wm_name(WmKind kind);  // "openbox", "xfwm4"

struct WindowManager {
    // Starts the window manager on x's server with its own default settings and waits
    // until it manages the screen (owns the WM_S0 selection and names its check window on
    // the root); false when it is not installed or never took the screen. xfwm4 reads its
    // settings from xfconf's service over D-Bus: it gets a session bus and that service of
    // its own, which end with it, whatever bus the rest of the test has (or none).
    bool start(const Xvfb& x, WmKind kind = WmKind::OPENBOX);
    // Ends the window manager, then its settings service and bus; each is waited for.
    void stop();
    ~WindowManager() { stop(); }
    int pid = -1;
    int settings_pid = -1, bus_pid = -1;  // xfwm4's xfconf service and its session bus
    std::string home;  // its configuration folder, empty of the user's settings
};

// Waits until `holds` has held for 100 ms on end (a window manager's move, or a frame
// being put up, passes), while the program runs (a minute at most); false when it never
// did.
bool wait_steady(ProgramHandle* h, const std::function<bool()>& holds);

struct XvfbRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const XvfbRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::string xvfb_rect_text(const XvfbRect& r);

// The player's hand under a window manager (a connection of its own to the server).
struct WmHand {
    bool open(const std::string& display);
    ~WmHand();
    // The program's managed windows (see clients) in the order they were first mapped, waited for until
    // there are `count` of them shown (or the program ends, or a minute passes); empty
    // when they never came.
    std::vector<unsigned long> wait_clients(ProgramHandle* h, size_t count);
    // The managed windows now, shown or not; with no window manager the named top-level
    // windows.
    std::vector<unsigned long> clients();
    // The client area's rectangle on the screen, and the frame's around it (the window
    // manager's own window that holds it); false when the window is gone.
    bool client_rect(unsigned long window, XvfbRect* out);
    bool frame_rect(unsigned long window, XvfbRect* out);
    // The screen's part that maximised windows take (_NET_WORKAREA of desktop 0), and a
    // window's frame sizes left, right, top, bottom (_NET_FRAME_EXTENTS).
    bool work_area(XvfbRect* out);
    bool frame_extents(unsigned long window, int* left, int* right, int* top, int* bottom);
    // Whether the window's _NET_WM_STATE holds the named state (e.g. "_NET_WM_STATE_FULLSCREEN").
    bool has_state(unsigned long window, const char* state);
    // Whether the window manager offers the player the named action on the window (its
    // _NET_WM_ALLOWED_ACTIONS, e.g. "_NET_WM_ACTION_MAXIMIZE_HORZ"), which its buttons and
    // menus and the desktop's tools follow.
    bool allows(unsigned long window, const char* action);
    // Whether the window is viewable (mapped, as are its ancestors).
    bool viewable(unsigned long window);
    unsigned long active_window();

    // A player's requests, as a pager or a window's buttons send them to the window
    // manager: _NET_WM_STATE (action 0 remove, 1 add, 2 toggle) of one or two states;
    // _NET_CLOSE_WINDOW; WM_CHANGE_STATE to iconic (minimise); _NET_ACTIVE_WINDOW from a
    // pager (shows a minimised window again).
    void change_state(unsigned long window, int action, const char* first, const char* second = nullptr);
    void close(unsigned long window);
    void minimise(unsigned long window);
    void activate(unsigned long window);
    // Waits until the window manager has taken everything sent to the server before it (it
    // answers two state changes of the window, which come after them); false when it never
    // answered (within the hang guard).
    bool fence(unsigned long window);
    // The left button pressed at (x0, y0), the pointer moved to (x1, y1) in steps, and
    // released there, through XTest, as a player's hand takes its time: the window
    // manager has taken the press and the moves before the button is let go (it reads the
    // button's state when it comes to the moves), and the window has followed the pointer
    // (`followed`, when given: a window manager may wait for the program to draw each size
    // before it gives the next); false without the extension or when the window never
    // followed.
    bool drag(unsigned long window, int x0, int y0, int x1, int y1, const std::function<bool()>& followed = {});
    // A key pressed and released through XTest, with Alt held when `alt`.
    bool key(const char* keysym, bool alt = false);

    void* display = nullptr;
};
