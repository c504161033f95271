// The system table on SDL2.
#include <SDL.h>

#include <atomic>

#include "platform/system.h"

namespace {

int32_t sdl_os_build() { return -1; }

int32_t sdl_cpu_count() {
    const int n = SDL_GetCPUCount();
    return n < 1 ? 1 : n;
}

int sdl_desktop(PlatDesktop* out) {
    *out = PlatDesktop{};
    // Asked before any window exists: the video system is brought up for the question
    // only, and left as it was found.
    const bool was_up = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!was_up && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return -1;
    SDL_DisplayMode mode{};
    const int r = SDL_GetDesktopDisplayMode(0, &mode);
    if (!was_up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (r != 0) return -1;
    out->width = mode.w > 0 ? mode.w : 0;
    out->height = mode.h > 0 ? mode.h : 0;
    out->bits_per_pixel = static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
    out->refresh_hz = mode.refresh_rate > 0 ? mode.refresh_rate : 0;
    return 0;
}

constexpr PlatSystemApi k_sdl_system{sdl_os_build, sdl_cpu_count, sdl_desktop};
std::atomic<const PlatSystemApi*> g_system{&k_sdl_system};

}  // namespace

const PlatSystemApi* plat_system() { return g_system.load(); }

void plat_system_use(const PlatSystemApi* api) { g_system.store(api ? api : &k_sdl_system); }
