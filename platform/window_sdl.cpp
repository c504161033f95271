// The window table on SDL2. Under SDL_VIDEODRIVER=dummy windows exist without a display.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/present_sdl.h"
#include "platform/trace.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/tray_x11.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "platform/window_drop.h"
#include "platform/window_msg.h"
#include "platform/window_sdl.h"
#include "platform/window_wm.h"
#include "platform/window_x11.h"

struct PlatWindow {
    SDL_Window* sdl;
    int32_t number;
    PlatWmState wm;  // its dealings with the window manager
};

namespace {

constexpr int k_max_windows = 8;
PlatWindow* g_live[k_max_windows];  // main thread only
std::atomic<uint32_t> g_user_event{0};  // SDL's number for the engine's posted messages

// The drop being collected (between SDL's begin and complete events).
std::vector<std::string> g_drop_paths;
int32_t g_drop_window = -1;

// The emulated caption drag: the window follows the mouse until the left button is up.
struct Drag {
    PlatWindow* window;
    int start_mouse_x, start_mouse_y;
    int start_win_x, start_win_y;
};
Drag g_drag;

bool on_x11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

// Whether SDL lets the window manager size the window: on X11 also for its maximise alone
// (the window manager is told the player may not drag the edges); elsewhere only for the
// player's drag.
bool sdl_resizable(const PlatWmState& wm) { return on_x11() ? plat_wm_resizable(&wm) : wm.sizing != 0; }

SDL_Rect sdl_rect(const PlatRect& r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }
PlatRect plat_rect(const SDL_Rect& r) { return PlatRect{r.x, r.y, r.w, r.h}; }

void post_all(const PlatWmPosts& posts) {
    for (int32_t i = 0; i < posts.count; ++i)
        plat_post_message(posts.msg[i].window, posts.msg[i].code, posts.msg[i].wparam, posts.msg[i].lparam);
}

PlatWindow* live_of(uint32_t sdl_id) {
    for (PlatWindow* w : g_live)
        if (w && SDL_GetWindowID(w->sdl) == sdl_id) return w;
    return nullptr;
}

int32_t number_of(uint32_t sdl_id) {
    PlatWindow* w = live_of(sdl_id);
    return w ? w->number : -2;
}

int sdl_video_init() {
    // Closing the last window is the engine's decision (its close modes), not SDL's.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Pictures go to the window system's own framebuffer. Through a renderer SDL would
    // make each window anew at its first picture: a window the window manager places
    // again (off by its frame) and that loses what it was told (size hints, what the
    // player may do with it), besides the wait for the renderer. The engine composes
    // its pictures itself, so the renderer gains nothing.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "kavrin: video could not start: %s\n", SDL_GetError());
        return -1;
    }
    plat_x11_watch_display();
    plat_x11_watch_states();
    if (g_user_event.load() == 0) {
        const uint32_t type = SDL_RegisterEvents(1);
        if (type != static_cast<uint32_t>(-1)) g_user_event.store(type);
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    return 0;
}

void sdl_video_quit() {
    plat_input_sdl_close();
    plat_tray_x11_close();
    g_drag.window = nullptr;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void tell_functions(PlatWindow* w);

PlatWindow* sdl_create(const PlatWindowDesc* desc) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || desc->width < 1 || desc->height < 1) return nullptr;
    int slot = 0;
    while (slot < k_max_windows && g_live[slot]) ++slot;
    if (slot == k_max_windows) return nullptr;
    uint32_t flags = SDL_WINDOW_HIDDEN;
    PlatWmState wm;
    wm.number = desc->number;
    plat_wm_set_look(&wm, !desc->borderless, desc->resizable != 0, desc->maximize_box != 0);
    if (desc->borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (sdl_resizable(wm)) flags |= SDL_WINDOW_RESIZABLE;
    if (desc->always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (desc->skip_taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    std::string utf8 = plat_cp932_to_utf8(desc->title ? desc->title : "");
    SDL_Window* sdl = SDL_CreateWindow(utf8.c_str(), desc->x, desc->y, desc->width, desc->height, flags);
    if (!sdl) return nullptr;
    auto* w = new PlatWindow{sdl, desc->number, wm};
    g_live[slot] = w;
    // What the player may do with it is told before the window manager first sees it.
    tell_functions(w);
    plat_trace("window %d sdl%u created at %d %d, %d x %d", desc->number, SDL_GetWindowID(sdl), desc->x, desc->y,
               desc->width, desc->height);
    plat_present_sdl_bind(desc->number, sdl);
    return w;
}

void sdl_destroy(PlatWindow* w) {
    if (!w) return;
    for (PlatWindow*& live : g_live)
        if (live == w) live = nullptr;
    if (g_drag.window == w) g_drag.window = nullptr;
    plat_present_sdl_bind(w->number, nullptr);
    SDL_DestroyWindow(w->sdl);
    delete w;
}

void sdl_set_visible(PlatWindow* w, int32_t visible) {
    if (!w) return;
    plat_tray_x11_visibility(w->number, visible != 0);
    plat_trace("window %d sdl%u %s", w->number, SDL_GetWindowID(w->sdl), visible ? "show" : "hide");
    if (!visible) {
        plat_present_sdl_hidden(w->number);
        SDL_HideWindow(w->sdl);
        return;
    }
    SDL_ShowWindow(w->sdl);
}

// The size hints the bookkeeping has for the window, told to the window manager when they
// changed; a window of one size has none of the engine's (SDL holds it at its size).
void tell_size_hints(PlatWindow* w) {
    const PlatWmHints h = plat_wm_hints(&w->wm);
    if (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_RESIZABLE) {
        if (!plat_wm_size_hints_due(&w->wm, h)) return;
        if (plat_x11_size_hints(w->sdl, h.min_w, h.min_h, h.max_w, h.max_h, h.aspect_w, h.aspect_h, h.base_h) == 0)
            return;
    } else if (!plat_x11_display_name(w->sdl).empty()) {
        return;  // on X11 by hints of SDL's own
    }
    // SDL takes only positive limits: 1 and a size no screen reaches stand for none.
    constexpr int32_t k_none = 16384;
    SDL_SetWindowMinimumSize(w->sdl, h.min_w > 0 ? h.min_w : 1, h.min_h > 0 ? h.min_h : 1);
    SDL_SetWindowMaximumSize(w->sdl, h.max_w > 0 ? h.max_w : k_none, h.max_h > 0 ? h.max_h : k_none);
}

// What the player may do with the window, told when it changed.
void tell_functions(PlatWindow* w) {
    const PlatWmHints h = plat_wm_hints(&w->wm);
    if (plat_wm_functions_due(&w->wm, h)) plat_x11_functions(w->sdl, h.decorated, h.resize, h.maximise);
}

void drop_size_hints(PlatWindow* w) {
    plat_wm_drop_limits(&w->wm);
    tell_size_hints(w);
}

int sdl_usable_area(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    SDL_Rect r;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayUsableBounds(0, &r) != 0) return -1;
    // The dummy driver reports an empty desktop: as good as none.
    if (r.w < 1 || r.h < 1) return -1;
    *x = r.x;
    *y = r.y;
    *w = r.w;
    *h = r.h;
    return 0;
}

void sdl_set_client_size(PlatWindow* w, int32_t width, int32_t height) {
    if (!w || width < 1 || height < 1) return;
    plat_trace("window %d size %d x %d", w->number, width, height);
    // The program tells the aspect again after.
    if (plat_wm_client_size_asked(&w->wm, width, height)) tell_size_hints(w);
    SDL_SetWindowSize(w->sdl, width, height);
}

int sdl_client_size(PlatWindow* w, int32_t* width, int32_t* height) {
    if (!w) return -1;
    int cw = 0, ch = 0;
    SDL_GetWindowSize(w->sdl, &cw, &ch);
    *width = cw;
    *height = ch;
    return 0;
}

// Where the client area lies on the screen. On X11 the server is asked: SDL learns of a
// move only from a configure event whose place differs from the one before, and a window
// that no window manager ever configured has (0, 0) as "the one before", so a window the
// engine placed at the screen's corner itself would still be reported where it was.
void client_origin(PlatWindow* w, int* x, int* y) {
    SDL_Rect on_server{};
    if (plat_x11_geometry(w->sdl, &on_server) == 0) {
        *x = on_server.x;
        *y = on_server.y;
        return;
    }
    SDL_GetWindowPosition(w->sdl, x, y);
}

// Maximising asks the window manager; with none on the X server nobody would, and the
// window would stay as it was while the engine fits its picture to a maximised client.
// The window is placed over its monitor's usable area then, and back on restore; its
// size reports say maximised meanwhile.
bool maximise_unmanaged(PlatWindow* w) {
    if (plat_x11_unmanaged(w->sdl) != 1) {
        drop_size_hints(w);
        return false;
    }
    if (w->wm.placed_maximised || w->wm.fullscreen) return true;
    SDL_Rect before{}, area{};
    const int display = SDL_GetWindowDisplayIndex(w->sdl);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &area) != 0 || plat_x11_geometry(w->sdl, &before) != 0)
        return true;
    w->wm.placed_maximised = 1;
    w->wm.unmaximised = plat_rect(before);
    if (plat_x11_place(w->sdl, &area) != 0) w->wm.placed_maximised = 0;
    return true;
}

int sdl_is_maximized(PlatWindow* w);

bool restore_unmaximised(PlatWindow* w) {
    if (!w->wm.placed_maximised) return false;
    w->wm.placed_maximised = 0;
    const SDL_Rect r = sdl_rect(w->wm.unmaximised);
    plat_x11_place(w->sdl, &r);
    return true;
}

void sdl_command(PlatWindow* w, PlatWindowCommand command) {
    if (!w) return;
    plat_trace("window %d command %d", w->number, int(command));
    switch (command) {
    case PLAT_WIN_MINIMIZE:
        SDL_MinimizeWindow(w->sdl);
        break;
    case PLAT_WIN_MAXIMIZE:
        if (!maximise_unmanaged(w)) SDL_MaximizeWindow(w->sdl);
        break;
    case PLAT_WIN_RESTORE:
        if (restore_unmaximised(w)) break;
        if (plat_x11_unmanaged(w->sdl) == 0 && sdl_is_maximized(w)) {
            int cw = 0, ch = 0;
            if (plat_x11_client_size(w->sdl, &cw, &ch) == 0) plat_wm_restore_asked(&w->wm, cw, ch);
        }
        SDL_RestoreWindow(w->sdl);
        break;
    case PLAT_WIN_RAISE:
        SDL_RaiseWindow(w->sdl);
        break;
    case PLAT_WIN_BEGIN_DRAG:
        g_drag.window = w;
        SDL_GetGlobalMouseState(&g_drag.start_mouse_x, &g_drag.start_mouse_y);
        client_origin(w, &g_drag.start_win_x, &g_drag.start_win_y);
        break;
    case PLAT_WIN_SCREENSAVER_BLOCK:
        SDL_DisableScreenSaver();
        break;
    case PLAT_WIN_SCREENSAVER_ALLOW:
        SDL_EnableScreenSaver();
        break;
    }
}

int sdl_is_minimized(PlatWindow* w) { return w && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED) ? 1 : 0; }

void sdl_frame(PlatWindow* w, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    int t = 0, l = 0, b = 0, r = 0;
    // The window manager's word now (SDL's copy of it lags behind a new window's); unknown
    // (no window manager, or the dummy driver): no frame.
    if (w && plat_x11_frame_extents(w->sdl, &l, &r, &t, &b) == 0) {
    } else if (!w || SDL_GetWindowBordersSize(w->sdl, &t, &l, &b, &r) != 0) {
        t = l = b = r = 0;
    }
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
}

int sdl_position(PlatWindow* w, int32_t* x, int32_t* y) {
    if (!w) return -1;
    int cx = 0, cy = 0;
    client_origin(w, &cx, &cy);
    int32_t l, t, r, b;
    sdl_frame(w, &l, &t, &r, &b);
    *x = cx - l;
    *y = cy - t;
    return 0;
}

void sdl_set_position(PlatWindow* w, int32_t x, int32_t y) {
    if (!w) return;
    // SDL places the client area and moves the frame by the frame it last heard of (none
    // yet, for a new window): asked with that same frame, the frame's corner lands at
    // (x, y) either way, and SDL's own later moves (a resize of a fixed-size window)
    // keep it there.
    int32_t l = 0, t = 0, r = 0, b = 0;
    sdl_frame(w, &l, &t, &r, &b);
    plat_trace("window %d position %d %d", w->number, x + l, y + t);
    SDL_SetWindowPosition(w->sdl, x + l, y + t);
    // SDL's own move used the frame it last heard of, none yet for a new window: the
    // window manager is asked for the frame's corner itself, after SDL's request.
    if (plat_x11_unmanaged(w->sdl) == 0) plat_x11_move_outer(w->sdl, x, y);
}

void sdl_set_title(PlatWindow* w, const char* title) {
    if (!w) return;
    const std::string utf8 = plat_cp932_to_utf8(title ? title : "");
    SDL_SetWindowTitle(w->sdl, utf8.c_str());
}

void sdl_set_style(PlatWindow* w, uint8_t bordered, uint8_t resizable, uint8_t maximize_box) {
    if (!w) return;
    plat_wm_set_look(&w->wm, bordered != 0, resizable != 0, maximize_box != 0);
    SDL_SetWindowBordered(w->sdl, bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(w->sdl, sdl_resizable(w->wm) ? SDL_TRUE : SDL_FALSE);
    // SDL writes both hints anew: what the window allows and its limits are told again.
    plat_wm_forget_told(&w->wm);
    tell_functions(w);
    tell_size_hints(w);
}

void sdl_set_aspect(PlatWindow* w, int32_t aspect_w, int32_t aspect_h, int32_t base_h) {
    if (!w) return;
    plat_wm_set_aspect(&w->wm, aspect_w, aspect_h, base_h);
    tell_size_hints(w);
}

void sdl_set_allowed(PlatWindow* w, uint8_t can_maximize) {
    if (!w) return;
    plat_wm_set_can_maximise(&w->wm, can_maximize != 0);
    tell_functions(w);
}

int sdl_is_maximized(PlatWindow* w) {
    return w && (w->wm.placed_maximised || (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MAXIMIZED)) ? 1 : 0;
}

void sdl_set_size_limits(PlatWindow* w, int32_t min_w, int32_t min_h, int32_t max_w, int32_t max_h) {
    if (!w) return;
    plat_wm_set_limits(&w->wm, min_w, min_h, max_w, max_h);
    tell_size_hints(w);
}

int sdl_display_count() { return SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumVideoDisplays() : -1; }

int sdl_display_of(PlatWindow* w) { return w ? SDL_GetWindowDisplayIndex(w->sdl) : -1; }

int sdl_display_bounds(int32_t display, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    SDL_Rect r;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayBounds(display, &r) != 0) return -1;
    *x = r.x;
    *y = r.y;
    *w = r.w;
    *h = r.h;
    return 0;
}

int sdl_display_mode_count(int32_t display) {
    return SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetNumDisplayModes(display) : -1;
}

int sdl_display_mode(int32_t display, int32_t index, PlatDisplayMode* out) {
    SDL_DisplayMode m;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayMode(display, index, &m) != 0) return -1;
    out->width = m.w;
    out->height = m.h;
    out->bpp = int32_t(SDL_BITSPERPIXEL(m.format));
    out->hz = m.refresh_rate;
    return 0;
}

// Without a window manager the full-screen window is put over its monitor (of the
// mode's size when the mode was changed) here, and its windowed rectangle kept.
void place_unmanaged(PlatWindow* w, const SDL_Rect& windowed, const PlatDisplayMode* mode) {
    SDL_Rect screen;
    const int display = SDL_GetWindowDisplayIndex(w->sdl);
    if (display < 0 || SDL_GetDisplayBounds(display, &screen) != 0) return;
    if (mode) {
        screen.w = mode->width;
        screen.h = mode->height;
    }
    if (plat_x11_place(w->sdl, &screen) != 0) return;
    w->wm.placed_fullscreen = 1;
    w->wm.windowed = plat_rect(windowed);
}

// Leaving full screen, SDL reports the screen's size as the window's, which nobody made
// true: those reports are dropped (the engine would take them for a resize by the
// user), and the window is put back at its windowed rectangle, which SDL then reports.
void restore_unmanaged(PlatWindow* w) {
    w->wm.placed_fullscreen = 0;
    uint32_t id = SDL_GetWindowID(w->sdl);
    SDL_FilterEvents(
        [](void* data, SDL_Event* e) -> int {
            if (e->type != SDL_WINDOWEVENT || e->window.windowID != *static_cast<uint32_t*>(data)) return 1;
            const uint8_t kind = e->window.event;
            return kind == SDL_WINDOWEVENT_RESIZED || kind == SDL_WINDOWEVENT_SIZE_CHANGED ||
                           kind == SDL_WINDOWEVENT_MOVED
                       ? 0
                       : 1;
        },
        &id);
    SDL_SetWindowSize(w->sdl, w->wm.windowed.w, w->wm.windowed.h);
    SDL_SetWindowPosition(w->sdl, w->wm.windowed.x, w->wm.windowed.y);
}

int sdl_set_fullscreen(PlatWindow* w, PlatFullscreen state, const PlatDisplayMode* mode) {
    if (!w) return -1;
    if (state == PLAT_FS_OFF) {
        if (!w->wm.fullscreen) return 0;
        plat_wm_fullscreen_asked(&w->wm, false);
        // SDL puts the window back where full screen found it, or, with no window
        // manager to do that, the engine does.
        const int r = SDL_SetWindowFullscreen(w->sdl, 0);
        if (w->wm.placed_fullscreen) restore_unmanaged(w);
        return r == 0 ? 0 : -1;
    }
    const bool unmanaged = plat_x11_unmanaged(w->sdl) == 1;
    SDL_Rect windowed{};
    if (unmanaged && plat_x11_geometry(w->sdl, &windowed) != 0) windowed = SDL_Rect{};
    if (state == PLAT_FS_DESKTOP || !mode) {
        if (SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
        plat_wm_fullscreen_asked(&w->wm, true);
        if (unmanaged) place_unmanaged(w, windowed, nullptr);
        return 0;
    }
    // The monitor's own list gives the exact mode (its pixel format and rate).
    const int display = SDL_GetWindowDisplayIndex(w->sdl);
    const int count = display >= 0 ? SDL_GetNumDisplayModes(display) : 0;
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
        if (m.w != mode->width || m.h != mode->height || int32_t(SDL_BITSPERPIXEL(m.format)) != mode->bpp) continue;
        if (SDL_SetWindowDisplayMode(w->sdl, &m) != 0 || SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN) != 0)
            return -1;
        plat_wm_fullscreen_asked(&w->wm, true);
        if (unmanaged) place_unmanaged(w, windowed, mode);
        return 0;
    }
    return -1;
}

void sdl_warp_cursor(int32_t x, int32_t y) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_WarpMouseGlobal(x, y);
}

int sdl_flash(PlatWindow* w, int32_t count, int32_t) {
    if (!w) return -1;
    // SDL knows no count or rate: one flash, or until the player looks.
    return SDL_FlashWindow(w->sdl, count > 1 ? SDL_FLASH_UNTIL_FOCUSED : SDL_FLASH_BRIEFLY) == 0 ? 0 : -1;
}

int sdl_set_zorder(PlatWindow* w, PlatZOrder order, PlatWindow* behind) {
    if (!w) return -1;
    switch (order) {
    case PLAT_Z_TOPMOST:
        SDL_SetWindowAlwaysOnTop(w->sdl, SDL_TRUE);
        return 0;
    case PLAT_Z_NOTOPMOST:
        SDL_SetWindowAlwaysOnTop(w->sdl, SDL_FALSE);
        return 0;
    case PLAT_Z_TOP:
        // Raised without taking the focus where the window system allows it.
        if (plat_x11_zorder(w->sdl, order, nullptr) == 0) return 0;
        SDL_RaiseWindow(w->sdl);
        return 0;
    default:
        return plat_x11_zorder(w->sdl, order, behind ? behind->sdl : nullptr);
    }
}

int sdl_set_shape(PlatWindow* w, const PlatRect* rects, int32_t count) {
    return w ? plat_x11_shape(w->sdl, rects, count) : -1;
}

// While a drag runs the window follows the mouse; the button's release ends it as the
// release of a held caption would.
void drag_step() {
    if (!g_drag.window) return;
    int mx = 0, my = 0;
    const uint32_t buttons = SDL_GetGlobalMouseState(&mx, &my);
    if (!(buttons & SDL_BUTTON_LMASK)) {
        plat_post_message(g_drag.window->number, WM_NCLBUTTONUP, HTCAPTION, plat_pack_xy(mx, my));
        g_drag.window = nullptr;
        return;
    }
    SDL_SetWindowPosition(g_drag.window->sdl, g_drag.start_win_x + mx - g_drag.start_mouse_x,
                          g_drag.start_win_y + my - g_drag.start_mouse_y);
}

// The window manager's own full screen (its key, a desktop tool) is told to the engine
// as the state it took; the one the engine asked for is awaited first.
void follow_wm_fullscreen(PlatWindow* w) {
    if (plat_x11_unmanaged(w->sdl) != 0) return;
    const int on = plat_x11_has_state(w->sdl, "_NET_WM_STATE_FULLSCREEN");
    if (on < 0) return;
    PlatWmPosts posts;
    if (plat_wm_fullscreen_seen(&w->wm, on == 1, &posts)) drop_size_hints(w);
    post_all(posts);
}

// A size of the window as the window system reports it, with the window manager's word of
// now beside it.
PlatWmSize size_report(PlatWindow* w, int32_t width, int32_t height) {
    PlatWmSize r;
    r.w = width, r.h = height;
    r.sdl_maximised = (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
    // The window manager's word is read on X11; elsewhere the window system's is all there is.
    r.managed = plat_x11_window_id(w->sdl) != 0 && plat_x11_unmanaged(w->sdl) == 0 ? 1 : 0;
    if (r.managed) {
        r.server_known = plat_x11_client_size(w->sdl, &r.server_w, &r.server_h) == 0 ? 1 : 0;
        r.wm_maximised = plat_x11_has_state(w->sdl, "_NET_WM_STATE_MAXIMIZED_VERT") == 1 &&
                         plat_x11_has_state(w->sdl, "_NET_WM_STATE_MAXIMIZED_HORZ") == 1;
    }
    return r;
}

// The window's size now: the server's, newer than any event read, else SDL's.
PlatWmSize size_now(PlatWindow* w) {
    int cw = 0, ch = 0;
    if (plat_x11_client_size(w->sdl, &cw, &ch) != 0) SDL_GetWindowSize(w->sdl, &cw, &ch);
    return size_report(w, cw, ch);
}

void translate_window_event(const SDL_WindowEvent& e) {
    int32_t n = number_of(e.windowID);
    if (n < 0) return;
    switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
        plat_post_message(n, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        plat_present_sdl_exposed(n);
        plat_post_message(n, WM_PAINT, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        plat_post_message(n, WM_ACTIVATE, WA_ACTIVE, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        plat_post_message(n, WM_ACTIVATE, WA_INACTIVE, 0);
        break;
    case SDL_WINDOWEVENT_MOVED:
        plat_post_message(n, WM_MOVE, 0, plat_pack_xy(e.data1, e.data2));
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        PlatWindow* w = live_of(e.windowID);
        if (!w) break;
        follow_wm_fullscreen(w);
        // A maximised window says so, whichever of the two events comes first.
        PlatWmPosts posts;
        plat_wm_size_changed(&w->wm, size_report(w, e.data1, e.data2), &posts);
        tell_functions(w);
        post_all(posts);
        break;
    }
    // The window manager's own minimise, maximise and restore reach the engine as the
    // commands they are, reported done: the engine settles its state and undoes what the
    // game forbids.
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: {
        PlatWindow* w = live_of(e.windowID);
        if (!w) break;
        PlatWmPosts posts;
        if (e.event == SDL_WINDOWEVENT_MINIMIZED) {
            plat_wm_minimised(&w->wm, &posts);
        } else if (e.event == SDL_WINDOWEVENT_MAXIMIZED) {
            // Maximised already: the windowed limits must not hold it below the screen.
            if (plat_wm_maximised(&w->wm, size_now(w), &posts)) drop_size_hints(w);
        } else {
            plat_wm_restored(&w->wm, size_now(w), &posts);
        }
        tell_functions(w);
        post_all(posts);
        break;
    }
    default:
        break;
    }
}

void translate_key(const SDL_KeyboardEvent& e) {
    const int32_t sc = e.keysym.scancode;
    plat_keys_on_scancode(sc, e.type == SDL_KEYDOWN);
    if (e.type != SDL_KEYDOWN) return;
    const int32_t n = number_of(e.windowID);
    const uint8_t vk = plat_keys_vk_of(sc);
    if (n < 0 || vk == 0) return;
    // Alt, F10 and keys pressed with Alt are system keys, as the engine has always seen them.
    const bool sys = vk == VK_MENU || vk == VK_F10 || (e.keysym.mod & KMOD_ALT);
    plat_post_message(n, sys ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 0);
}

void translate_button(const SDL_MouseButtonEvent& e) {
    plat_keys_on_mouse_button(e.button, e.type == SDL_MOUSEBUTTONDOWN);
    const int32_t n = number_of(e.windowID);
    if (n < 0) return;
    const int64_t at = plat_pack_xy(e.x, e.y);
    if (e.type == SDL_MOUSEBUTTONDOWN) {
        if (e.button == SDL_BUTTON_LEFT) plat_post_message(n, WM_LBUTTONDOWN, 0, at);
        if (e.button == SDL_BUTTON_RIGHT) plat_post_message(n, WM_RBUTTONDOWN, 0, at);
        if (e.button == SDL_BUTTON_MIDDLE) plat_post_message(n, WM_MBUTTONDOWN, 0, at);
    } else {
        if (e.button == SDL_BUTTON_LEFT) plat_post_message(n, WM_LBUTTONUP, 0, at);
        if (e.button == SDL_BUTTON_RIGHT) plat_post_message(n, WM_RBUTTONUP, 0, at);
    }
}

void translate_wheel(const SDL_MouseWheelEvent& e) {
    const int32_t n = number_of(e.windowID);
    int32_t steps = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.y : e.y;
    if (n < 0 || steps == 0) return;
    int32_t delta = steps * 120;
    if (delta > 32767) delta = 32767;
    if (delta < -32768) delta = -32768;
    plat_post_message(n, WM_MOUSEWHEEL, static_cast<int64_t>(static_cast<uint16_t>(delta)) << 16, 0);
}

void translate_drop(const SDL_DropEvent& e) {
    switch (e.type) {
    case SDL_DROPBEGIN:
        g_drop_paths.clear();
        g_drop_window = number_of(e.windowID);
        break;
    case SDL_DROPFILE:
        if (e.file) g_drop_paths.emplace_back(e.file);
        if (g_drop_window < 0) g_drop_window = number_of(e.windowID);
        break;
    case SDL_DROPCOMPLETE: {
        const int32_t n = g_drop_window >= 0 ? g_drop_window : number_of(e.windowID);
        if (n >= 0 && !g_drop_paths.empty()) plat_post_message(n, WM_DROPFILES, plat_drop_make(g_drop_paths), 0);
        g_drop_paths.clear();
        g_drop_window = -1;
        break;
    }
    default:
        break;
    }
}

void translate(const SDL_Event& e) {
    const uint32_t user = g_user_event.load();
    if (user != 0 && e.type == user) {
        // Only the messages that are meant to come this way.
        const auto code = static_cast<uint32_t>(e.user.code);
        if (code == WM_TRAY_ICON || code == WM_MOVIE_EVENT)
            plat_post_message(static_cast<int32_t>(e.user.windowID), code, reinterpret_cast<intptr_t>(e.user.data1),
                              reinterpret_cast<intptr_t>(e.user.data2));
        return;
    }
    switch (e.type) {
    case SDL_QUIT:
        plat_ui_end_requested();  // a desktop box up now goes first
        plat_post_message(-1, WM_ENDSESSION, 1, 0);
        break;
    case SDL_WINDOWEVENT:
        translate_window_event(e.window);
        break;
    case SDL_SYSWMEVENT:
        // The window manager may put a window in full screen or take it out after its last
        // size change: its state list is what says so.
        if (const unsigned long changed = plat_x11_state_changed(e))
            for (PlatWindow* w : g_live)
                if (w && plat_x11_window_id(w->sdl) == changed) follow_wm_fullscreen(w);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translate_key(e.key);
        break;
    case SDL_TEXTINPUT: {
        // Typed text, one character a message, for the window's edit field.
        const int32_t n = number_of(e.text.windowID);
        const char* t = e.text.text;
        for (size_t i = 0; t[i];) {
            const auto lead = uint8_t(t[i]);
            size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            size_t k = 0;
            while (k < len && t[i + k]) ++k;
            plat_post_message(n >= 0 ? n : 0, WM_CHAR, plat_pack_char(t + i, k), 0);
            i += k;
        }
        break;
    }
    case SDL_MOUSEMOTION: {
        const int32_t n = number_of(e.motion.windowID);
        if (n >= 0) plat_post_message(n, WM_MOUSEMOVE, 0, plat_pack_xy(e.motion.x, e.motion.y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        translate_button(e.button);
        break;
    case SDL_MOUSEWHEEL:
        translate_wheel(e.wheel);
        break;
    case SDL_FINGERDOWN: {
        const int32_t n = number_of(e.tfinger.windowID);
        plat_post_message(n >= 0 ? n : 0, WM_TOUCH, 1, 0);
        break;
    }
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPCOMPLETE:
        translate_drop(e.drop);
        if (e.type == SDL_DROPFILE) SDL_free(e.drop.file);
        break;
    case SDL_JOYDEVICEADDED:
        plat_input_sdl_joy_added(e.jdevice.which);
        break;
    case SDL_JOYDEVICEREMOVED:
        plat_input_sdl_joy_removed(e.jdevice.which);
        break;
    default:
        break;
    }
}

void sdl_pump() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        plat_trace_event(e);
        translate(e);
    }
    plat_tray()->pump();
    drag_step();
}

const PlatWindowApi k_sdl_window{sdl_video_init,
                                 sdl_video_quit,
                                 sdl_create,
                                 sdl_destroy,
                                 sdl_set_visible,
                                 sdl_pump,
                                 sdl_usable_area,
                                 sdl_set_client_size,
                                 sdl_client_size,
                                 sdl_command,
                                 sdl_is_minimized,
                                 sdl_position,
                                 sdl_set_position,
                                 sdl_set_title,
                                 sdl_set_style,
                                 sdl_set_size_limits,
                                 sdl_frame,
                                 sdl_display_count,
                                 sdl_display_of,
                                 sdl_display_bounds,
                                 sdl_display_mode_count,
                                 sdl_display_mode,
                                 sdl_set_fullscreen,
                                 sdl_warp_cursor,
                                 sdl_flash,
                                 sdl_set_zorder,
                                 sdl_set_shape,
                                 sdl_set_aspect,
                                 sdl_set_allowed,
                                 sdl_is_maximized};
std::atomic<const PlatWindowApi*> g_window_api{&k_sdl_window};

}  // namespace

SDL_Window* plat_window_sdl_handle(PlatWindow* w) { return w ? w->sdl : nullptr; }
int32_t plat_window_sdl_number(uint32_t sdl_id) { return number_of(sdl_id); }
SDL_Window* plat_window_sdl_of(int32_t number) {
    for (PlatWindow* w : g_live)
        if (w && w->number == number) return w->sdl;
    return nullptr;
}
void plat_window_sdl_translate(const SDL_Event& e) { translate(e); }

const PlatWindowApi* plat_window() { return g_window_api.load(std::memory_order_acquire); }
void plat_window_use(const PlatWindowApi* api) {
    g_window_api.store(api ? api : &k_sdl_window, std::memory_order_release);
}
const PlatWindowApi* plat_window_sdl() { return &k_sdl_window; }

int plat_window_post_user(int32_t number, uint32_t code, int64_t wparam, int64_t lparam) {
    const uint32_t type = g_user_event.load();
    if (type == 0 || !SDL_WasInit(SDL_INIT_VIDEO)) return -1;
    SDL_Event e{};
    e.type = type;
    e.user.windowID = static_cast<uint32_t>(number);
    e.user.code = static_cast<int32_t>(code);
    e.user.data1 = reinterpret_cast<void*>(static_cast<intptr_t>(wparam));
    e.user.data2 = reinterpret_cast<void*>(static_cast<intptr_t>(lparam));
    return SDL_PushEvent(&e) == 1 ? 0 : -1;
}

void plat_text_input(bool on) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}
