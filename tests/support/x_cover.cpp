/*
 * Puts a plain coloured window at a given rectangle on an X server and reads single pixels back
 * from the screen. Opening connects, sets the window's properties, maps it and polls the server
 * until its state matches; the wait for a window manager runs the same poll with one more
 * condition. The cover keeps its connection and window id between these calls, while the pixel
 * reader uses a fresh connection each time.
 */
#include "tests/support/x_cover.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

#include "tests/support/wait.h"

namespace {

Display* dpy_of(void* d) { return static_cast<Display*>(d); }

// Used as a raw pixel value: under the masks x_screen_at accepts, it reads back as red 0x20, green
// 0x40, blue 0xC0.
constexpr unsigned long k_cover_rgb = 0x2040C0;

std::vector<long> long_property(Display* d, Window w, const char* name, Atom type) {
    std::vector<long> out;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Xlib returns format 32 items as longs, eight bytes each where long is 64 bits, so the copy
    // steps by long and not by a 32-bit type.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &items, &after,
                           &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    if (data) XFree(data);
    return out;
}

// Waits until the cover shows over its rectangle, taken by the window manager when `taken`.
bool shown(const XCover& c, bool taken, std::string* seen) {
    Display* d = dpy_of(c.display);
    const Window window = c.window;
    const Window root = DefaultRootWindow(d);
    return wait_until([&] {
        XWindowAttributes a;
        int x = 0, y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(d, window, &a) || !XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child)) {
            *seen = "the cover is gone";
            return false;
        }
        const std::vector<long> clients = long_property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
        const bool listed = std::find(clients.begin(), clients.end(), long(window)) != clients.end();
        // The client area's origin in root coordinates, so a frame that shifted the window would
        // fail the comparison with c.rect.
        const XvfbRect at{x, y, a.width, a.height};
        *seen = "the cover " + std::string(a.map_state == IsViewable ? "viewable" : "not viewable") + ", " +
                xvfb_rect_text(at) + (listed ? ", taken by the window manager" : ", not managed");
        return a.map_state == IsViewable && at == c.rect && (listed || !taken);
    });
}

}  // namespace

bool XCover::open(const std::string& name, const XvfbRect& r, std::string* seen) {
    close();
    Display* d = XOpenDisplay(name.c_str());
    if (!d) {
        *seen = "no connection to " + name;
        return false;
    }
    display = d;
    rect = r;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), r.x, r.y, unsigned(r.w), unsigned(r.h), 0, 0,
                                         k_cover_rgb);
    window = w;
    XStoreName(d, w, "cover");
    // Told before the window manager takes it, which it reads then.
    long above = long(XInternAtom(d, "_NET_WM_STATE_ABOVE", False));
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&above), 1);
    const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    // The first long says which fields count: 1L << 1 is 2, which marks the third one, and its 0
    // asks for no decorations.
    long no_frame[5] = {1L << 1, 0, 0, 0, 0};  // decorations: none
    XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(no_frame), 5);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | USSize;
    hints->x = r.x, hints->y = r.y, hints->width = r.w, hints->height = r.h;
    XSetWMNormalHints(d, w, hints);
    XFree(hints);
    XMapWindow(d, w);
    XSync(d, False);
    return shown(*this, false, seen);
}

bool XCover::wait_taken(std::string* seen) { return display && shown(*this, true, seen); }

void XCover::close() {
    if (!display) return;
    Display* d = dpy_of(display);
    if (window) XDestroyWindow(d, window);
    XSync(d, False);
    XCloseDisplay(d);
    // A null display makes a second call do nothing, so the destructor may follow an explicit
    // close.
    display = nullptr;
    window = 0;
}

bool x_screen_at(const std::string& name, int x, int y, uint32_t* rgb) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return false;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    // With these masks the pixel is already laid out as 0xRRGGBB and only a possible top byte
    // needs clearing: 0xFF2040C0 becomes 0x2040C0.
    const bool ok = img && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
    if (ok) *rgb = uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    if (img) XDestroyImage(img);
    XCloseDisplay(d);
    return ok;
}
