// Presentation on SDL: each game window draws on its SDL window surface; the engine's
// BGRA pixels are converted to the surface's format while they are copied.
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "platform/present.h"
#include "platform/present_sdl.h"
#include "platform/present_x11.h"
#include "platform/trace.h"
#include "platform/window_x11.h"

namespace {

constexpr int k_windows = 4;
SDL_Window* g_bound[k_windows];  // main thread only
unsigned long g_x_window[k_windows];  // main thread only: the bound window on X11, else 0
// Main thread only: the window system said last that no part of the window reaches the
// screen (under other windows, off the screen), where it is not exposed.
bool g_out_of_sight[k_windows];
// Each window's first picture (plat_present_sdl_on_screen's answers); written by the
// main thread, read by any. A window never bound has none to come.
std::atomic<int> g_first[k_windows] = {PLAT_PICTURE_UNSEEN, PLAT_PICTURE_UNSEEN, PLAT_PICTURE_UNSEEN,
                                       PLAT_PICTURE_UNSEEN};
std::atomic<bool> g_screen{false};  // the video driver has one: its windows are exposed

SDL_Surface* g_last_surface[k_windows];  // main thread only: a new one is traced

SDL_Surface* surface_of(int32_t number) {
    if (number < 0 || number >= k_windows || !g_bound[number]) return nullptr;
    SDL_Surface* s = SDL_GetWindowSurface(g_bound[number]);
    if (s != g_last_surface[number]) {
        g_last_surface[number] = s;
        if (s) plat_trace("window %d draws on a new surface of %d x %d", number, s->w, s->h);
        else plat_trace("window %d has no surface: %s", number, SDL_GetError());
    }
    return s;
}

int sdl_client_size(int32_t number, int32_t* w, int32_t* h) {
    SDL_Surface* s = surface_of(number);
    if (!s) return -1;
    *w = s->w;
    *h = s->h;
    return 0;
}

// The part of (x, y, w, h) inside the surface, with the offset into the source.
bool clip(const SDL_Surface* s, int32_t* x, int32_t* y, int32_t* w, int32_t* h, int64_t* skip_x, int64_t* skip_y) {
    int64_t x0 = *x, y0 = *y, x1 = int64_t(*x) + *w, y1 = int64_t(*y) + *h;
    *skip_x = x0 < 0 ? -x0 : 0;
    *skip_y = y0 < 0 ? -y0 : 0;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > s->w) x1 = s->w;
    if (y1 > s->h) y1 = s->h;
    if (x1 <= x0 || y1 <= y0) return false;
    *x = int32_t(x0);
    *y = int32_t(y0);
    *w = int32_t(x1 - x0);
    *h = int32_t(y1 - y0);
    return true;
}

void sdl_blit(int32_t number, int32_t x, int32_t y, const uint8_t* px, int32_t w, int32_t h, int64_t stride) {
    SDL_Surface* s = surface_of(number);
    int64_t skip_x, skip_y;
    if (!s || !px || stride > INT32_MAX || !clip(s, &x, &y, &w, &h, &skip_x, &skip_y)) return;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    const uint8_t* from = px + skip_y * stride + skip_x * 4;
    auto* to = static_cast<uint8_t*>(s->pixels) + int64_t(y) * s->pitch + int64_t(x) * s->format->BytesPerPixel;
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, from, int(stride), s->format->format, to, s->pitch);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
}

void sdl_fill_black(int32_t number, int32_t x, int32_t y, int32_t w, int32_t h) {
    SDL_Surface* s = surface_of(number);
    int64_t skip_x, skip_y;
    if (!s || !clip(s, &x, &y, &w, &h, &skip_x, &skip_y)) return;
    SDL_Rect r{x, y, w, h};
    SDL_FillRect(s, &r, SDL_MapRGB(s->format, 0, 0, 0));
}

// The window's first picture, exposed and on its way, could not be shown: whoever waits
// for it would wait for ever.
void first_failed(int32_t number) {
    if (g_first[number].load() != PLAT_PICTURE_COMING) return;
    g_first[number].store(PLAT_PICTURE_UNSEEN);
    plat_trace("window %d could not show its first picture", number);
}

void sdl_show(int32_t number) {
    if (number < 0 || number >= k_windows || !g_bound[number]) return;
    const bool shown = SDL_UpdateWindowSurface(g_bound[number]) == 0;
    if (g_first[number].load() != PLAT_PICTURE_COMING) return;
    if (!shown) {
        first_failed(number);
        return;
    }
    // On the screen once the server has drawn it, not when it was only sent.
    plat_x11_sync(g_bound[number]);
    g_first[number].store(PLAT_PICTURE_ON_SCREEN);
    plat_trace("window %d first picture on the screen", number);
}

void sdl_missed(int32_t number) {
    if (number >= 0 && number < k_windows && g_bound[number]) first_failed(number);
}

const PlatPresentApi k_sdl_present{sdl_client_size, sdl_blit, sdl_fill_black, sdl_show, sdl_missed};

// A window on its way to the screen that can no longer get there: whoever waits for its
// first picture must not wait on.
void unseen(int32_t number, const char* why) {
    if (!plat_picture_coming(g_first[number].load())) return;
    g_first[number].store(PLAT_PICTURE_UNSEEN);
    plat_trace("window %d %s before its first picture", number, why);
}

// The X server's word on a window's visibility. A window shown where no part of it reaches
// the screen is never exposed, so no first picture comes while it stays there; once in
// sight again its exposure follows, which brings the picture.
void on_visibility(const SDL_Event& e) {
    unsigned long window = 0;
    bool out_of_sight = false;
    if (!plat_present_x11_visibility(e, &window, &out_of_sight) || window == 0) return;
    int32_t n = 0;
    while (n < k_windows && !(g_bound[n] && g_x_window[n] == window)) ++n;
    if (n == k_windows) return;
    if (out_of_sight) unseen(n, "out of sight (under other windows, or off the screen)");
    else if (g_out_of_sight[n]) plat_trace("window %d in sight again", n);
    g_out_of_sight[n] = out_of_sight;
}

// The window system hides and minimises windows itself (the player's minimise, a window
// manager's), shows them again, and puts them out of sight and back, reporting each as an
// event; read here as the events are queued, on the thread that pumps them.
int watch_window(void*, SDL_Event* e) {
    if (e->type == SDL_SYSWMEVENT) on_visibility(*e);
    if (e->type != SDL_WINDOWEVENT) return 1;
    int32_t n = 0;
    while (n < k_windows && !(g_bound[n] && SDL_GetWindowID(g_bound[n]) == e->window.windowID)) ++n;
    if (n == k_windows) return 1;
    switch (e->window.event) {
    case SDL_WINDOWEVENT_HIDDEN:
        unseen(n, "hidden");
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        unseen(n, "minimised");
        break;
    case SDL_WINDOWEVENT_SHOWN:
        // Mapped again: its visibility and exposure follow.
        g_out_of_sight[n] = false;
        if (g_first[n].load() == PLAT_PICTURE_UNSEEN) {
            g_first[n].store(PLAT_PICTURE_NOT_EXPOSED);
            plat_trace("window %d shown again", n);
        }
        break;
    default:
        break;
    }
    return 1;
}

}  // namespace

const PlatPresentApi* plat_present_sdl() { return &k_sdl_present; }

void plat_present_sdl_bind(int32_t number, SDL_Window* window) {
    if (number < 0 || number >= k_windows) return;
    g_bound[number] = window;
    g_out_of_sight[number] = false;
    g_x_window[number] = window ? plat_present_x11_watch(window) : 0;
    if (!window) {
        unseen(number, "gone");
        g_first[number].store(PLAT_PICTURE_UNSEEN);
        return;
    }
    // Made hidden; the engine shows it, or hides it, which plat_present_sdl_hidden hears.
    g_first[number].store(PLAT_PICTURE_NOT_EXPOSED);
    const char* driver = SDL_GetCurrentVideoDriver();
    g_screen.store(driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0);
    // Once per start of the video system, which forgets its watches when it stops.
    SDL_DelEventWatch(watch_window, nullptr);
    SDL_AddEventWatch(watch_window, nullptr);
}

void plat_present_sdl_hidden(int32_t number) {
    if (number >= 0 && number < k_windows && g_bound[number]) unseen(number, "hidden");
}

void plat_present_sdl_exposed(int32_t number) {
    if (number < 0 || number >= k_windows || !g_bound[number]) return;
    // An exposure brings a paint, and so a picture, also to a window that had none to come
    // (out of sight, or its picture failed) once it is in sight: out of sight only the
    // server's own copy of a window (its backing store) is exposed.
    const int state = g_first[number].load();
    if (state != PLAT_PICTURE_NOT_EXPOSED && (state != PLAT_PICTURE_UNSEEN || g_out_of_sight[number])) return;
    plat_trace("window %d exposed", number);
    g_first[number].store(PLAT_PICTURE_COMING);
}

int plat_present_sdl_on_screen(int32_t number) {
    if (number < 0 || number >= k_windows || !g_screen.load()) return PLAT_PICTURE_UNKNOWABLE;
    return g_first[number].load();
}
