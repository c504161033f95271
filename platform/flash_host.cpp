/*
 * Supplies two tables of functions, one for hosting movies and one for desktop composition, each
 * reached through a pointer that can be swapped for another table. The built-in host reports
 * itself as loaded and creates windows, but never a control, so its playback functions are stubs
 * with neutral answers. The built-in composition table reports its library as absent.
 */
#include "platform/flash_host.h"

#include <cstdio>

namespace {

struct Rect {
    int32_t x, y, w, h;
};

int host_load() { return 1; }

PlatFlashWindow* create_window(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The opaque window handle is really a heap Rect, so it must go back to destroy_window of this
    // same table.
    return reinterpret_cast<PlatFlashWindow*>(new Rect{x, y, w, h});
}

void move_window(PlatFlashWindow* window, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (window) *reinterpret_cast<Rect*>(window) = Rect{x, y, w, h};
}

void destroy_window(PlatFlashWindow* window) { delete reinterpret_cast<Rect*>(window); }

PlatFlashControl* create_control(PlatFlashWindow*) {
    std::fputs("kavrin: Flash movies are not supported on this system; the movie's rectangle stays empty.\n", stderr);
    return nullptr;
}

void release(PlatFlashControl*) {}
void put_movie(PlatFlashControl*, const std::string&) {}
int32_t total_frames(PlatFlashControl*) { return 0; }
void play(PlatFlashControl*) {}
int32_t is_playing(PlatFlashControl*) { return 0; }
int32_t current_frame(PlatFlashControl*) { return 0; }
bool get_variable(PlatFlashControl*, const char*, std::string*) { return false; }

// The entries are positional and must follow the field order of PlatFlashHost.
const PlatFlashHost k_host = {host_load, create_window, move_window, destroy_window, create_control, release,
                              put_movie, total_frames, play, is_playing, current_frame, get_variable};
const PlatFlashHost* g_host = &k_host;

int dwm_load() { return 0; }
int32_t dwm_is_enabled(int32_t* on) {
    if (on) *on = 0;
    return -1;
}
int32_t dwm_enable(int32_t) { return -1; }

const PlatDwmApi k_dwm = {dwm_load, dwm_is_enabled, dwm_enable};
const PlatDwmApi* g_dwm = &k_dwm;

}  // namespace

const PlatFlashHost* plat_flash_host() { return g_host; }
// Only the pointer is kept, so an installed table must outlive its use.
void plat_flash_host_use(const PlatFlashHost* host) { g_host = host ? host : &k_host; }
const PlatDwmApi* plat_dwm() { return g_dwm; }
void plat_dwm_use(const PlatDwmApi* api) { g_dwm = api ? api : &k_dwm; }
