// A small system-tray host for tests, on an X server of the test's own (Xvfb): it owns
// the system-tray selection of screen 0 with a window of its own at (0, 0), announces
// itself to the clients, embeds every icon window that asks to dock at
// (TRAY_HOST_ICON_X, TRAY_HOST_ICON_Y), 16 x 16, and clicks into it. Xlib stays inside.
#pragma once
#include <cstdint>
#include <string>

constexpr int TRAY_HOST_ICON_X = 8, TRAY_HOST_ICON_Y = 8, TRAY_HOST_ICON_SIZE = 16;

struct TrayHost {
    // Opens display, shows the host's window (64 x 32, 0xRRGGBB background), takes the
    // selection and announces it. alpha_visual: the host asks icons to use a 32-bit
    // visual; false is returned when the server has none.
    bool start(const std::string& display, uint32_t background, bool alpha_visual = false);
    // Takes the dock requests that came; remembers the icon window and its name.
    void poll();
    bool docked() const { return icon != 0; }
    const std::string& tip() const { return icon_name; }
    void pointer_to(int x, int y);
    // A press or a release of `button` sent to the icon with the given server time.
    void send_icon(unsigned button, bool press, unsigned long time);
    // A press and a release of `button`: sent to the icon, or to the top-level window
    // under the pointer.
    void click_icon(unsigned button);
    void click_under_pointer(unsigned button);
    // Closes the connection: the host's window goes, and the selection with it.
    void stop();
    ~TrayHost() { stop(); }

private:
    void send_button(unsigned long window, unsigned button, bool press, unsigned long time);
    void* display_ = nullptr;
    unsigned long root = 0, tray = 0, icon = 0;
    unsigned long selection = 0, opcode = 0, xembed = 0;
    std::string icon_name;  // UTF-8
};
