// Hosting a Flash movie in a child window over game window 0, and the desktop
// composition switch. Neither exists on Linux: the host loads, keeps the child
// window as a rectangle that is drawn as nothing, and can make no Flash control; the
// composition library is absent. Tests install doubles of both tables.
#pragma once
#include <cstdint>
#include <string>

struct PlatFlashWindow;
struct PlatFlashControl;

struct PlatFlashHost {
    // 1 when the hosting library is present, 0 when it is missing.
    int (*load)();
    // A child window over window 0 at the client rectangle; null when none can be made.
    PlatFlashWindow* (*create_window)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*move_window)(PlatFlashWindow* window, int32_t x, int32_t y, int32_t w, int32_t h);
    void (*destroy_window)(PlatFlashWindow* window);
    // The Flash control hosted in the window; null when none can be made.
    PlatFlashControl* (*create_control)(PlatFlashWindow* window);
    void (*release)(PlatFlashControl* control);
    void (*put_movie)(PlatFlashControl* control, const std::string& path);
    int32_t (*total_frames)(PlatFlashControl* control);
    void (*play)(PlatFlashControl* control);
    int32_t (*is_playing)(PlatFlashControl* control);  // -1 playing, 0 not
    int32_t (*current_frame)(PlatFlashControl* control);
    // The text of a variable of the movie; false when it has none.
    bool (*get_variable)(PlatFlashControl* control, const char* name, std::string* text);
};

struct PlatDwmApi {
    // 1 when the composition library and its two entries are present.
    int (*load)();
    // 0 with *on set, or a failure code.
    int32_t (*is_enabled)(int32_t* on);
    // 0, or a failure code.
    int32_t (*enable)(int32_t on);
};

const PlatFlashHost* plat_flash_host();
// nullptr restores the system's host.
void plat_flash_host_use(const PlatFlashHost* host);
const PlatDwmApi* plat_dwm();
void plat_dwm_use(const PlatDwmApi* api);
