// What the system tells the engine about itself at start-up: its version, the
// processors, and the desktop's display mode. One narrow table; tests install a
// double with the answers they need.
#pragma once
#include <cstdint>

struct PlatDesktop {
    int32_t width, height;  // 0 when unknown (a headless display reads 0x0)
    int32_t bits_per_pixel;
    int32_t refresh_hz;     // 0 when unknown
};

struct PlatSystemApi {
    // The build number a Windows system would report, or -1 when there is none: Linux
    // has none, and the engine reads that as an unlisted, newer system.
    int32_t (*os_build)();
    int32_t (*cpu_count)();  // at least 1
    // The desktop display mode of the first screen (main thread): 0, or -1 when unknown.
    int (*desktop)(PlatDesktop* out);
};

// The table in use (the SDL one unless a test installed another).
const PlatSystemApi* plat_system();
// nullptr restores the real table.
void plat_system_use(const PlatSystemApi* api);
