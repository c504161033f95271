// What SDL does not offer for game windows, done through X11 when SDL runs on it:
// stacking below other windows and shaped windows (the X Shape extension).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/present_x11.h"
#include "platform/window.h"
#include "platform/window_sdl.h"
#include "platform/window_x11.h"

namespace {

bool x11_of(SDL_Window* w, Display** dpy, Window* win) {
    if (!w) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *dpy = info.info.x11.display;
    *win = info.info.x11.window;
    return *dpy != nullptr;
}

// Never returns: the connection is gone, and the engine cannot go on without its windows.
// Nothing is shut down in order (other threads may be inside Xlib, holding its locks);
// the line is written with one write() and the process ends at once.
int on_display_lost(Display* dpy) {
    const char* name = dpy ? DisplayString(dpy) : nullptr;
    char line[256];
    const int n = std::snprintf(line, sizeof line, "kavrin: %s (%s)\n",
                                reinterpret_cast<const char*>(u8"画面との接続が切れました。ゲームを終了します。"),
                                name && *name ? name : "X");
    if (n > 0) {
        const ssize_t wrote = ::write(2, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
        (void)wrote;
    }
    ::_exit(1);
}

}  // namespace

void plat_x11_watch_display() { XSetIOErrorHandler(on_display_lost); }

int plat_x11_zorder(SDL_Window* w, PlatZOrder order, SDL_Window* behind) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    switch (order) {
    case PLAT_Z_TOP:
        XRaiseWindow(dpy, win);
        break;
    case PLAT_Z_BOTTOM:
        XLowerWindow(dpy, win);
        break;
    case PLAT_Z_BEHIND: {
        Display* other_dpy = nullptr;
        Window other = 0;
        if (!x11_of(behind, &other_dpy, &other) || other_dpy != dpy) return -1;
        // The first window stays where it is and the second goes directly below it.
        Window pair[2] = {other, win};
        XRestackWindows(dpy, pair, 2);
        break;
    }
    default:
        return -1;
    }
    XFlush(dpy);
    return 0;
}

int plat_x11_shape(SDL_Window* w, const PlatRect* rects, int32_t count) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return -1;
    if (count <= 0) {
        XShapeCombineMask(dpy, win, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> xr(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            xr[size_t(i)].x = static_cast<short>(rects[i].x);
            xr[size_t(i)].y = static_cast<short>(rects[i].y);
            xr[size_t(i)].width = static_cast<unsigned short>(rects[i].w);
            xr[size_t(i)].height = static_cast<unsigned short>(rects[i].h);
        }
        XShapeCombineRectangles(dpy, win, ShapeBounding, 0, 0, xr.data(), count, ShapeSet, Unsorted);
    }
    XFlush(dpy);
    return 0;
}

int plat_x11_unmanaged(SDL_Window* w) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return 0;
    // A window manager that follows the desktop's conventions names its check window on
    // the root.
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return 1;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int r = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                                     &count, &after, &data);
    const bool managed = r == Success && data && count == 1;
    if (data) XFree(data);
    return managed ? 0 : 1;
}

int plat_x11_geometry(SDL_Window* w, SDL_Rect* out) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a)) return -1;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return -1;
    *out = SDL_Rect{x, y, a.width, a.height};
    return 0;
}

int plat_x11_place(SDL_Window* w, const SDL_Rect* rect) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win) || rect->w < 1 || rect->h < 1) return -1;
    XMoveResizeWindow(dpy, win, rect->x, rect->y, static_cast<unsigned>(rect->w), static_cast<unsigned>(rect->h));
    XRaiseWindow(dpy, win);
    // SDL learns the new rectangle from the server's configure event at its next pump.
    XSync(dpy, False);
    return 0;
}

void plat_x11_sync(SDL_Window* w) {
    Display* dpy = nullptr;
    Window win = 0;
    if (x11_of(w, &dpy, &win)) XSync(dpy, False);
}

std::string plat_x11_display_name(SDL_Window* w) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return {};
    const char* name = DisplayString(dpy);
    return name ? name : "";
}

namespace {

// One 32-bit property of the window (`count` items at most), as longs; empty when absent.
std::vector<long> long_property(Display* dpy, Window win, const char* name, Atom type, long count) {
    std::vector<long> out;
    const Atom prop = XInternAtom(dpy, name, True);
    if (prop == None) return out;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, win, prop, 0, count, False, type, &actual, &format, &items, &after, &data) ==
            Success &&
        data && format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    if (data) XFree(data);
    return out;
}

}  // namespace

int plat_x11_frame_extents(SDL_Window* w, int* left, int* right, int* top, int* bottom) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    const std::vector<long> e = long_property(dpy, win, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    if (e.size() != 4) return -1;
    *left = int(e[0]), *right = int(e[1]), *top = int(e[2]), *bottom = int(e[3]);
    return 0;
}

int plat_x11_move_outer(SDL_Window* w, int x, int y) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    // With the north-west gravity of the window's hints a window manager takes the asked
    // place for its frame's corner; without one the window has no frame.
    XMoveWindow(dpy, win, x, y);
    XFlush(dpy);
    return 0;
}

int plat_x11_size_hints(SDL_Window* w, int min_w, int min_h, int max_w, int max_h, int aspect_w, int aspect_h, int base_h) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return -1;
    long supplied = 0;
    XGetWMNormalHints(dpy, win, hints, &supplied);
    // The place asked at creation is not asked again: a window manager could put the
    // window back there.
    hints->flags &= ~(PMinSize | PMaxSize | PAspect | PBaseSize | USPosition | PPosition);
    if (min_w > 0 && min_h > 0) {
        hints->flags |= PMinSize;
        hints->min_width = min_w, hints->min_height = min_h;
    }
    if (max_w > 0 && max_h > 0) {
        hints->flags |= PMaxSize;
        hints->max_width = max_w, hints->max_height = max_h;
    }
    if (aspect_w > 0 && aspect_h > 0) {
        hints->flags |= PAspect;
        hints->min_aspect.x = hints->max_aspect.x = aspect_w;
        hints->min_aspect.y = hints->max_aspect.y = aspect_h;
        hints->flags |= PBaseSize;
        hints->base_width = 0, hints->base_height = base_h > 0 ? base_h : 0;
    }
    XSetWMNormalHints(dpy, win, hints);
    XFree(hints);
    XFlush(dpy);
    return 0;
}

int plat_x11_functions(SDL_Window* w, bool decorated, bool resize, bool maximise) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    // The desktop's window managers read what a window allows from these hints: flags,
    // functions, decorations, input mode, status.
    constexpr long k_functions = 1L << 0, k_decorations = 1L << 1;
    constexpr long k_func_resize = 1L << 1, k_func_move = 1L << 2, k_func_minimize = 1L << 3,
                   k_func_maximize = 1L << 4, k_func_close = 1L << 5;
    long hints[5] = {k_functions | k_decorations,
                     k_func_move | k_func_minimize | k_func_close | (resize ? k_func_resize : 0) |
                         (maximise ? k_func_maximize : 0),
                     decorated ? 1L : 0L, 0, 0};
    const Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, win, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(dpy);
    return 0;
}

int plat_x11_has_state(SDL_Window* w, const char* state) {
    Display* dpy = nullptr;
    Window win = 0;
    if (!x11_of(w, &dpy, &win)) return -1;
    const Atom want = XInternAtom(dpy, state, True);
    if (want == None) return 0;
    for (long a : long_property(dpy, win, "_NET_WM_STATE", XA_ATOM, 64))
        if (Atom(a) == want) return 1;
    return 0;
}

int plat_x11_client_size(SDL_Window* w, int* width, int* height) {
    Display* dpy = nullptr;
    Window win = 0;
    XWindowAttributes a;
    if (!x11_of(w, &dpy, &win) || !XGetWindowAttributes(dpy, win, &a)) return -1;
    *width = a.width, *height = a.height;
    return 0;
}

namespace {

std::atomic<Atom> g_state_atom{None};

bool is_state_change(const SDL_SysWMmsg* m) {
    if (!m || m->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = m->msg.x11.event;
    if (e.type != PropertyNotify) return false;
    Atom state = g_state_atom.load();
    if (state == None) {
        state = XInternAtom(e.xproperty.display, "_NET_WM_STATE", False);
        g_state_atom.store(state);
    }
    return e.xproperty.atom == state;
}

// Only the state changes are queued, and the visibility changes the presentation reads:
// every other X event would come too.
int keep_state_changes(void*, SDL_Event* e) {
    return e->type != SDL_SYSWMEVENT || is_state_change(e->syswm.msg) || plat_present_x11_is_visibility(e->syswm.msg);
}

}  // namespace

void plat_x11_watch_states() {
    SDL_SetEventFilter(keep_state_changes, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

unsigned long plat_x11_state_changed(const SDL_Event& e) {
    if (e.type != SDL_SYSWMEVENT || !is_state_change(e.syswm.msg)) return 0;
    return e.syswm.msg->msg.x11.event.xproperty.window;
}

unsigned long plat_x11_window_id(SDL_Window* w) {
    Display* dpy = nullptr;
    Window win = 0;
    return x11_of(w, &dpy, &win) ? win : 0;
}
