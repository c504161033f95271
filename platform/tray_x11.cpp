// The tray icon on X11, through the desktop's system-tray protocol: a tray host owns the
// selection _NET_SYSTEM_TRAY_S<screen>; the icon is a small window of ours that the host
// is asked to take (SYSTEM_TRAY_REQUEST_DOCK) and embeds into its own (XEMBED). A host
// that starts later announces itself with a MANAGER message on the root window; one that
// goes away destroys its window or hands ours back to the root. The tray keeps its own
// connection to the X server that SDL's windows run on, so its events never pass
// through SDL's, and uses it on the main thread only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/tray_x11.h"
#include "platform/window.h"
#include "platform/window_msg.h"
#include "platform/window_sdl.h"
#include "platform/window_x11.h"

namespace {

constexpr long k_request_dock = 0;            // SYSTEM_TRAY_REQUEST_DOCK
constexpr unsigned long k_xembed_mapped = 1;  // XEMBED_MAPPED: the host maps the icon
constexpr uint32_t k_double_click_ms = 500;   // the desktop's usual double-click time
constexpr int k_icon_size = 16;               // asked for; the host gives the size it wants
constexpr int k_windows = 8;

constexpr const char* k_note_minimised =
    "kavrin: no system tray shows the tray icon, so the window is minimised instead of hidden\n";
constexpr const char* k_note_back = "kavrin: no system tray shows the tray icon any more, so the window comes back\n";

struct Tray {
    Display* dpy = nullptr;
    Window root = None;
    Atom selection = None, opcode = None, manager_msg = None, xembed_info = None, tray_visual = None,
         net_wm_name = None, utf8 = None;
    Window manager = None;  // the host that holds the icon or has been asked to take it
    Window icon = None;     // our window, while a host holds it or is asked to
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = None;  // of an icon window on the host's own visual
    bool argb = false;         // the icon window has an alpha channel
    int icon_w = k_icon_size, icon_h = k_icon_size;
    bool wanted = false;       // the engine shows an icon
    PlatTrayIcon desc{};       // its pixels and tip live in the copies below
    std::vector<uint8_t> pixels;
    std::string tip;           // UTF-8
    bool left_down = false;    // a left press that a second one may make a double click
    Time left_time = 0;
};
Tray s;

// Whether the engine has hidden each game window (and not shown it again since).
std::array<bool, k_windows> s_hidden{};

int (*s_prev_error_handler)(Display*, XErrorEvent*) = nullptr;

// A host that goes away under a request (the dock request, our window it destroyed)
// makes errors on the tray's connection; they are expected and dropped.
int on_x_error(Display* d, XErrorEvent* e) {
    if (d == s.dpy) return 0;
    return s_prev_error_handler ? s_prev_error_handler(d, e) : 0;
}

// Errors of the tray's connection arrive only while it is read, which is only inside
// the entries below: the handler is ours for that long, so SDL's stays SDL's.
struct ErrorScope {
    int (*prev)(Display*, XErrorEvent*);
    ErrorScope() : prev(XSetErrorHandler(on_x_error)) {
        if (prev != on_x_error) s_prev_error_handler = prev;
    }
    ~ErrorScope() { XSetErrorHandler(prev); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
};

bool x11_hosted() { return s.wanted && s.manager != None && s.icon != None; }

// The connection to the X server of the window the clicks go to; false when that window
// does not run on X11 (headless, another video driver).
bool open_display(int32_t window) {
    if (s.dpy) return true;
    SDL_Window* w = plat_window_sdl_of(window);
    const std::string name = w ? plat_x11_display_name(w) : std::string();
    if (name.empty()) return false;
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy) return false;
    s.dpy = dpy;
    const int screen = DefaultScreen(dpy);
    s.root = RootWindow(dpy, screen);
    s.selection = XInternAtom(dpy, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    s.opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    s.manager_msg = XInternAtom(dpy, "MANAGER", False);
    s.xembed_info = XInternAtom(dpy, "_XEMBED_INFO", False);
    s.tray_visual = XInternAtom(dpy, "_NET_SYSTEM_TRAY_VISUAL", False);
    s.net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    s.utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    // A host that starts later says so to every client listening on the root window.
    XSelectInput(dpy, s.root, StructureNotifyMask);
    return true;
}

void find_manager() {
    // Held still between the question and the watch, so a host cannot slip away unseen.
    XGrabServer(s.dpy);
    s.manager = XGetSelectionOwner(s.dpy, s.selection);
    if (s.manager != None) XSelectInput(s.dpy, s.manager, StructureNotifyMask);
    XUngrabServer(s.dpy);
    XFlush(s.dpy);
}

// The visual the host asks icons to use, when it is one with alpha; null otherwise.
Visual* host_visual() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Visual* found = nullptr;
    if (XGetWindowProperty(s.dpy, s.manager, s.tray_visual, 0, 1, False, XA_VISUALID, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1) {
        XVisualInfo want{};
        want.visualid = static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data));
        int n = 0;
        XVisualInfo* info = XGetVisualInfo(s.dpy, VisualIDMask, &want, &n);
        if (info && n > 0 && info[0].depth == 32) found = info[0].visual;
        if (info) XFree(info);
    }
    if (data) XFree(data);
    return found;
}

void set_tip() {
    XChangeProperty(s.dpy, s.icon, s.net_wm_name, s.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(s.tip.data()), int(s.tip.size()));
}

void make_icon_window() {
    XSetWindowAttributes a{};
    unsigned long mask = CWEventMask;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    Visual* visual = host_visual();
    if (visual) {
        s.colormap = XCreateColormap(s.dpy, s.root, visual, AllocNone);
        a.colormap = s.colormap;
        a.background_pixel = 0;  // transparent
        a.border_pixel = 0;
        mask |= CWColormap | CWBackPixel | CWBorderPixel;
        s.visual = visual;
        s.depth = 32;
        s.argb = true;
    } else {
        // The host's own background shows where the icon is transparent.
        a.background_pixmap = ParentRelative;
        mask |= CWBackPixmap;
        s.visual = DefaultVisual(s.dpy, DefaultScreen(s.dpy));
        s.depth = DefaultDepth(s.dpy, DefaultScreen(s.dpy));
        s.argb = false;
    }
    s.icon_w = s.icon_h = k_icon_size;
    s.icon = XCreateWindow(s.dpy, s.root, 0, 0, unsigned(k_icon_size), unsigned(k_icon_size), 0, s.depth, InputOutput,
                           s.visual, mask, &a);
    // The host maps the window once it has embedded it.
    const unsigned long info[2] = {0, k_xembed_mapped};
    XChangeProperty(s.dpy, s.icon, s.xembed_info, s.xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    set_tip();
}

void drop_icon() {
    if (s.icon != None) XDestroyWindow(s.dpy, s.icon);
    if (s.colormap != None) XFreeColormap(s.dpy, s.colormap);
    s.icon = None;
    s.colormap = None;
    s.argb = false;
    s.left_down = false;
}

// Asks the host to take the icon.
void dock() {
    if (!s.wanted || s.manager == None) return;
    if (s.icon == None) make_icon_window();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = s.manager;
    e.xclient.message_type = s.opcode;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = k_request_dock;
    e.xclient.data.l[2] = long(s.icon);
    XSendEvent(s.dpy, s.manager, False, NoEventMask, &e);
    XFlush(s.dpy);
}

// Where nothing shows the icon, a window the engine hid to it comes back as for a click
// on the icon: the icon was the player's one way back to it.
void keep_reachable() {
    if (!s.wanted || x11_hosted()) return;
    const int32_t n = s.desc.window;
    if (n < 0 || n >= k_windows || !s_hidden[size_t(n)]) return;
    s_hidden[size_t(n)] = false;
    plat_trace("tray: window %d comes back, nothing shows the icon", n);
    plat_window_post_user(n, s.desc.message, s.desc.id, WM_LBUTTONDOWN);
    std::fputs(k_note_back, stderr);
}

void host_lost() {
    plat_trace("tray: the host went away");
    drop_icon();
    s.manager = None;
    find_manager();  // another host may hold the selection already
    dock();
    keep_reachable();
}

void new_host(Window manager) {
    plat_trace("tray: a new host 0x%lx", static_cast<unsigned long>(manager));
    // Whatever the old host held goes; the new one is asked afresh.
    drop_icon();
    s.manager = manager;
    XSelectInput(s.dpy, manager, StructureNotifyMask);
    dock();
}

// One channel value (0..255) placed in a TrueColor pixel by its mask.
unsigned long channel(unsigned v, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long max = mask >> shift;
    return ((v * max + 127) / 255) << shift;
}

// The picture fitted into the window, never enlarged, averaged down where it is larger:
// premultiplied B, G, R, A.
std::vector<uint32_t> fitted(int* dw, int* dh) {
    const int pw = s.desc.width, ph = s.desc.height;
    const double k = std::min({1.0, double(s.icon_w) / pw, double(s.icon_h) / ph});
    *dw = std::max(1, int(pw * k + 0.5));
    *dh = std::max(1, int(ph * k + 0.5));
    std::vector<uint32_t> out(size_t(*dw) * size_t(*dh));
    for (int y = 0; y < *dh; ++y) {
        const int y0 = y * ph / *dh, y1 = std::max(y0 + 1, (y + 1) * ph / *dh);
        for (int x = 0; x < *dw; ++x) {
            const int x0 = x * pw / *dw, x1 = std::max(x0 + 1, (x + 1) * pw / *dw);
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = s.pixels.data() + (size_t(sy) * size_t(pw) + size_t(sx)) * 4;
                    for (int c = 0; c < 3; ++c) sum[c] += uint64_t(p[c]) * p[3];
                    sum[3] += p[3];
                }
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            const uint32_t a = uint32_t(sum[3] / n);
            uint32_t px = a << 24;
            for (int c = 0; c < 3; ++c) px |= uint32_t(sum[c] / 255 / n) << (8 * c);
            out[size_t(y) * size_t(*dw) + size_t(x)] = px;
        }
    }
    return out;
}

void draw() {
    if (s.icon == None || s.pixels.empty() || s.icon_w < 1 || s.icon_h < 1) return;
    int dw = 0, dh = 0;
    const std::vector<uint32_t> px = fitted(&dw, &dh);
    const int x0 = (s.icon_w - dw) / 2, y0 = (s.icon_h - dh) / 2;
    XImage* img = XCreateImage(s.dpy, s.visual, unsigned(s.depth), ZPixmap, 0, nullptr, unsigned(dw), unsigned(dh), 32, 0);
    if (!img) return;
    img->data = static_cast<char*>(std::malloc(size_t(img->bytes_per_line) * size_t(dh)));
    if (!img->data) {
        XDestroyImage(img);
        return;
    }
    // Without an alpha channel a pixel is drawn or not: the mask keeps those at least half covered.
    const int stride = (dw + 7) / 8;
    std::vector<char> bits(size_t(stride) * size_t(dh), 0);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const uint32_t p = px[size_t(y) * size_t(dw) + size_t(x)];
            unsigned a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (!s.argb && a > 0) {
                r = std::min(255u, r * 255 / a);
                g = std::min(255u, g * 255 / a);
                b = std::min(255u, b * 255 / a);
            }
            unsigned long v = channel(r, s.visual->red_mask) | channel(g, s.visual->green_mask) |
                              channel(b, s.visual->blue_mask);
            if (s.argb) v |= static_cast<unsigned long>(a) << 24;
            XPutPixel(img, x, y, v);
            if (a >= 128) bits[size_t(y) * size_t(stride) + size_t(x / 8)] |= char(1 << (x % 8));
        }
    XClearWindow(s.dpy, s.icon);
    GC gc = XCreateGC(s.dpy, s.icon, 0, nullptr);
    Pixmap mask = None;
    if (!s.argb) {
        mask = XCreateBitmapFromData(s.dpy, s.icon, bits.data(), unsigned(dw), unsigned(dh));
        XSetClipMask(s.dpy, gc, mask);
        XSetClipOrigin(s.dpy, gc, x0, y0);
    }
    XPutImage(s.dpy, s.icon, gc, img, 0, 0, x0, y0, unsigned(dw), unsigned(dh));
    XFreeGC(s.dpy, gc);
    if (mask != None) XFreePixmap(s.dpy, mask);
    XDestroyImage(img);
    XFlush(s.dpy);
}

// A click on the icon becomes the engine's message, as the system's notification area
// reports them: the second left press soon after the first is a double click.
void click(const XButtonEvent& e, bool press) {
    uint32_t msg = 0;
    if (e.button == Button1) {
        if (!press) {
            msg = WM_LBUTTONUP;
        } else if (s.left_down && uint32_t(e.time - s.left_time) <= k_double_click_ms) {
            msg = WM_LBUTTONDBLCLK;
            s.left_down = false;
        } else {
            msg = WM_LBUTTONDOWN;
            s.left_down = true;
            s.left_time = e.time;
        }
    } else if (e.button == Button3) {
        msg = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    } else if (e.button == Button2 && press) {
        msg = WM_MBUTTONDOWN;
    }
    if (msg != 0) plat_window_post_user(s.desc.window, s.desc.message, s.desc.id, msg);
}

void handle(const XEvent& e) {
    switch (e.type) {
    case ClientMessage:
        if (e.xclient.window == s.root && e.xclient.message_type == s.manager_msg &&
            Atom(e.xclient.data.l[1]) == s.selection)
            new_host(Window(e.xclient.data.l[2]));
        break;
    case DestroyNotify:
        if (s.manager != None && e.xdestroywindow.window == s.manager) {
            host_lost();
        } else if (s.icon != None && e.xdestroywindow.window == s.icon) {
            s.icon = None;  // the host took it with it
            host_lost();
        }
        break;
    case ReparentNotify:
        // Handed back to the root: the host has let it go.
        if (s.icon != None && e.xreparent.window == s.icon && e.xreparent.parent == s.root) host_lost();
        break;
    case ConfigureNotify:
        if (s.icon != None && e.xconfigure.window == s.icon) {
            s.icon_w = e.xconfigure.width;
            s.icon_h = e.xconfigure.height;
        }
        break;
    case Expose:
        if (s.icon != None && e.xexpose.window == s.icon && e.xexpose.count == 0) draw();
        break;
    case ButtonPress:
    case ButtonRelease:
        if (s.icon != None && e.xbutton.window == s.icon) click(e.xbutton, e.type == ButtonPress);
        break;
    default:
        break;
    }
}

void x11_show(const PlatTrayIcon* icon) {
    s.desc = *icon;
    const size_t bytes = icon->pixels && icon->width > 0 && icon->height > 0
                             ? size_t(icon->width) * size_t(icon->height) * 4
                             : 0;
    s.pixels.assign(icon->pixels, icon->pixels + bytes);
    if (bytes == 0) s.desc.width = s.desc.height = 0;
    s.desc.pixels = nullptr;
    s.desc.tip = nullptr;
    s.tip = plat_cp932_to_utf8(icon->tip ? icon->tip : "");
    s.wanted = true;
    if (open_display(icon->window)) {
        ErrorScope scope;
        if (s.manager == None) find_manager();
        if (s.icon == None) {
            dock();
        } else {
            set_tip();
            draw();
        }
    }
    keep_reachable();
}

void x11_remove() {
    s.wanted = false;
    s.pixels.clear();
    if (!s.dpy) return;
    ErrorScope scope;
    drop_icon();
    XFlush(s.dpy);
}

int x11_may_hide_window() {
    plat_trace("tray: %s", x11_hosted() ? "the window may hide to the icon" : "no host: a minimise instead of the hide");
    if (x11_hosted()) return 1;
    std::fputs(k_note_minimised, stderr);
    return 0;
}

void x11_pump() {
    if (!s.dpy) return;
    ErrorScope scope;
    while (XPending(s.dpy) > 0) {
        XEvent e;
        XNextEvent(s.dpy, &e);
        handle(e);
    }
}

const PlatTrayApi k_x11_tray{x11_show, x11_remove, x11_may_hide_window, x11_pump};
std::atomic<const PlatTrayApi*> g_tray_api{&k_x11_tray};

}  // namespace

const PlatTrayApi* plat_tray() { return g_tray_api.load(std::memory_order_acquire); }
void plat_tray_use(const PlatTrayApi* api) { g_tray_api.store(api ? api : &k_x11_tray, std::memory_order_release); }
const PlatTrayApi* plat_tray_x11() { return &k_x11_tray; }

void plat_tray_x11_visibility(int32_t number, bool visible) {
    if (number >= 0 && number < k_windows) s_hidden[size_t(number)] = !visible;
}

void plat_tray_x11_close() {
    if (s.dpy) {
        ErrorScope scope;
        XCloseDisplay(s.dpy);
    }
    s = Tray{};
    s_hidden = {};
}
