// A private X server (Xvfb) whose screen is read back from the server, so a test can look
// at what a real window shows; and a client of it that finds, resizes and
// clicks the program's windows as a window manager and a player would.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ProgramHandle;

struct XvfbScreen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

struct Xvfb {
    std::string display;  // ":N" once started
    // The session bus of the programs on this server, which ends with it. Desktop programs
    // talk over one (a window manager's settings, a dialog's accessibility bus), and where
    // a session has none, the D-Bus library starts one for the display through a launcher
    // in the program's process group: ending that group with the program left the bus
    // running for good. While the server runs, DBUS_SESSION_BUS_ADDRESS names this bus for
    // everything the test starts; empty when no bus could start (no program then has one).
    std::string bus;
    // core_fonts false: a server without core fonts (an empty font path), where
    // programs that draw with them, such as SDL's own message box, cannot.
    bool start(int width, int height, bool core_fonts = true);
    bool screenshot(XvfbScreen* out) const;
    // How many message boxes (mapped top-level dialog windows) the screen shows; -1 when
    // the server cannot be reached.
    int dialogs() const;
    // Waits until the screen shows the white root the server draws once it runs; false
    // when it never did within the hang guard.
    bool wait_white() const;
    void stop();
    ~Xvfb() { stop(); }

    void start_bus();
    void stop_bus();

    int pid = -1;
    int bus_pid = -1;  // leads the process group of the bus and the services it started
    std::string bus_before;  // DBUS_SESSION_BUS_ADDRESS before the server started
    std::string dir;  // the server's own files (an empty font path, the bus's socket)
    mutable std::mutex shot_m;  // screenshots come from more than one thread
    mutable void* shot_display = nullptr;
};

// One point of the screen and the colour it must show.
struct XvfbProbe {
    const char* what;
    int x, y;
    uint32_t rgb;
};
// Each channel of `got` within `within` of `want`'s.
bool xvfb_near(uint32_t got, uint32_t want, int within = 2);
// Every probe shows its colour, each channel within 2.
bool xvfb_all_seen(const XvfbScreen& shot, const std::vector<XvfbProbe>& probes);
// Each probe with what the screen shows there, for a failure's message.
std::string xvfb_describe(const XvfbScreen& shot, const std::vector<XvfbProbe>& probes);
// Reads the screen until every probe has shown its colour for 100 ms, the program ends
// (h null: a run that is not a program of ours), or a minute passes, so a frame being
// put up or a window's old contents after it moved are not what is judged.
bool xvfb_wait_for(const Xvfb& x, ProgramHandle* h, const std::vector<XvfbProbe>& probes, XvfbScreen* shot);

// A connection to the server, as a window manager or the player's hand.
struct XvfbClient {
    bool open(const std::string& display);
    ~XvfbClient();
    // The one top-level window on the screen (a game window; no window manager runs),
    // waited for until the program ends or a minute passes; 0 when none came. Asked once
    // the window shows its picture: the window system may make a window anew for its
    // first picture.
    unsigned long wait_window(ProgramHandle* h);
    // The window's rectangle on the screen; false when it is gone.
    bool geometry(unsigned long window, int* x, int* y, int* w, int* h);
    // Waits until the window is w x h (what the program made of a resize), as wait_window.
    bool wait_size(ProgramHandle* program, unsigned long window, int w, int h);
    // Sizes the window as a window manager does when the user drags its frame.
    void resize(unsigned long window, int w, int h);
    // Moves the pointer to screen (x, y) and clicks the left button there, through the
    // XTest extension; false when the extension or its library is missing.
    bool click(int x, int y);
    // Moves the pointer to screen (x, y), as click does, without a click.
    bool move(int x, int y);
    // Presses and releases the key of `keysym` (an X key symbol such as XK_Return) for
    // whichever window has the keyboard focus, through XTest.
    bool key(unsigned long keysym);
    // The first message box on the screen (a mapped top-level dialog window) with its
    // caption in UTF-8; 0 when none shows.
    unsigned long dialog(std::string* caption);
    // Gives the window the keyboard focus, as a window manager does for a new dialog; the
    // server has it before any key this client sends after.
    void focus(unsigned long window);
    // The close button's request as the desktop sends it to a window without a window
    // manager: WM_DELETE_WINDOW.
    void close_request(unsigned long window);
    // The innermost window at screen (x, y) (a program's own window inside any frame); 0
    // for none.
    unsigned long window_at(int x, int y);

    void* display = nullptr;
};
