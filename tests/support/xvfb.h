// A private X server (Xvfb) whose screen is read back from its framebuffer file, so a
// test can look at what a real window shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct XvfbScreen {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

struct Xvfb {
    std::string display;  // ":N" once started
    // core_fonts false: a server without core fonts (an empty font path), where
    // programs that draw with them, such as SDL's own message box, cannot.
    bool start(int width, int height, bool core_fonts = true);
    bool screenshot(XvfbScreen* out) const;
    // How many message boxes (mapped top-level dialog windows) the screen shows; -1 when
    // the server cannot be reached.
    int dialogs() const;
    void stop();
    ~Xvfb() { stop(); }

    int pid = -1;
    std::string fbdir;
};
