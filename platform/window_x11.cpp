// What SDL does not offer for game windows, done through X11 when SDL runs on it:
// stacking below other windows and shaped windows (the X Shape extension).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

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
