// The window table on SDL2. Under SDL_VIDEODRIVER=dummy windows exist without a display.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/present_sdl.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_msg.h"

struct PlatWindow {
    SDL_Window* sdl;
    int32_t number;
};

namespace {

constexpr int k_max_windows = 8;
PlatWindow* g_live[k_max_windows];  // main thread only

int32_t number_of(uint32_t sdl_id) {
    for (PlatWindow* w : g_live)
        if (w && SDL_GetWindowID(w->sdl) == sdl_id) return w->number;
    return -2;
}

int sdl_video_init() {
    // Closing the last window is the engine's decision (its close modes), not SDL's.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "kavrin: video could not start: %s\n", SDL_GetError());
        return -1;
    }
    return 0;
}

void sdl_video_quit() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

PlatWindow* sdl_create(int32_t number, const char* title, int32_t width, int32_t height) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || width < 1 || height < 1) return nullptr;
    int slot = 0;
    while (slot < k_max_windows && g_live[slot]) ++slot;
    if (slot == k_max_windows) return nullptr;
    std::string utf8 = plat_cp932_to_utf8(title ? title : "");
    SDL_Window* sdl = SDL_CreateWindow(utf8.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       width, height, SDL_WINDOW_HIDDEN);
    if (!sdl) return nullptr;
    auto* w = new PlatWindow{sdl, number};
    g_live[slot] = w;
    plat_present_sdl_bind(number, sdl);
    return w;
}

void sdl_destroy(PlatWindow* w) {
    if (!w) return;
    for (PlatWindow*& live : g_live)
        if (live == w) live = nullptr;
    plat_present_sdl_bind(w->number, nullptr);
    SDL_DestroyWindow(w->sdl);
    delete w;
}

void sdl_set_visible(PlatWindow* w, int32_t visible) {
    if (!w) return;
    if (visible)
        SDL_ShowWindow(w->sdl);
    else
        SDL_HideWindow(w->sdl);
}

void translate(const SDL_Event& e) {
    if (e.type == SDL_QUIT) {
        plat_post_message(-1, WM_ENDSESSION, 1, 0);
        return;
    }
    if (e.type != SDL_WINDOWEVENT) return;
    int32_t n = number_of(e.window.windowID);
    if (n < 0) return;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        plat_post_message(n, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        plat_post_message(n, WM_PAINT, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        plat_post_message(n, WM_ACTIVATE, WA_ACTIVE, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        plat_post_message(n, WM_ACTIVATE, WA_INACTIVE, 0);
        break;
    default:
        break;
    }
}

void sdl_pump() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) translate(e);
}

const PlatWindowApi k_sdl_window{sdl_video_init, sdl_video_quit, sdl_create,
                                 sdl_destroy,    sdl_set_visible, sdl_pump};
std::atomic<const PlatWindowApi*> g_window_api{&k_sdl_window};

}  // namespace

const PlatWindowApi* plat_window() { return g_window_api.load(std::memory_order_acquire); }
void plat_window_use(const PlatWindowApi* api) {
    g_window_api.store(api ? api : &k_sdl_window, std::memory_order_release);
}
const PlatWindowApi* plat_window_sdl() { return &k_sdl_window; }
