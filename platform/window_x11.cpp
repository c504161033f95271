// What SDL does not offer for game windows, done through X11 when SDL runs on it:
// stacking below other windows and shaped windows (the X Shape extension).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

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

}  // namespace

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
