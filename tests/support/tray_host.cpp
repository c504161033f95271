/*
 * Plays the tray manager's side of the system-tray protocol over one Xlib connection. start() must
 * succeed first; after it poll() has to be called repeatedly, because dock requests wait in the
 * connection's queue until it reads them. The window that poll() stores in icon is the one
 * send_icon() and click_icon() aim at. Input is synthetic: events are built by hand around the
 * real pointer position, and XSync makes the server process them before the call returns.
 */
#include "tests/support/tray_host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The icon window may go while the host still looks at it.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool TrayHost::start(const std::string& display, uint32_t background, bool alpha_visual) {
    // Xlib keeps one handler for the whole process. The default one exits the program on an error
    // such as a request for a destroyed window.
    XSetErrorHandler(ignore_x_errors);
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // Stored before the later failure returns, so stop() can still close the connection after a
    // failed start.
    display_ = d;
    root = DefaultRootWindow(d);
    selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    xembed = XInternAtom(d, "_XEMBED", False);
    XSetWindowAttributes a{};
    a.background_pixel = background;
    // Keeps a window manager from moving or framing the window, which has to stay at (0, 0).
    a.override_redirect = True;
    tray = XCreateWindow(d, root, 0, 0, 64, 32, 0, CopyFromParent, InputOutput, nullptr, CWBackPixel | CWOverrideRedirect,
                         &a);
    // Published before the selection is taken, so a client that finds the owner can already read
    // the visual.
    if (alpha_visual) {
        XVisualInfo info{};
        if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &info)) return false;
        // Xlib takes format 32 data as an array of long, even where long has 64 bits.
        const unsigned long id = info.visualid;
        XChangeProperty(d, tray, XInternAtom(d, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
    }
    XMapWindow(d, tray);
    XSetSelectionOwner(d, selection, tray, CurrentTime);
    // XSetSelectionOwner reports no result, so the owner is read back.
    if (XGetSelectionOwner(d, selection) != tray) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = root;
    e.xclient.message_type = XInternAtom(d, "MANAGER", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = long(selection);
    e.xclient.data.l[2] = long(tray);
    XSendEvent(d, root, False, StructureNotifyMask, &e);
    XSync(d, False);
    return true;
}

void TrayHost::poll() {
    auto* d = static_cast<Display*>(display_);
    while (d && XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        // data.l[1] holds the opcode, 0 being a dock request, and data.l[2] the window that wants
        // to dock.
        if (e.type != ClientMessage || e.xclient.message_type != opcode || e.xclient.data.l[1] != 0) continue;
        icon = Window(e.xclient.data.l[2]);
        // As a real host does: the icon outlives the host, handed back to the root.
        XAddToSaveSet(d, icon);
        // The position is relative to the tray window at the root's origin, so the icon covers
        // root pixels 8 to 23 on both axes.
        XReparentWindow(d, icon, tray, TRAY_HOST_ICON_X, TRAY_HOST_ICON_Y);
        XResizeWindow(d, icon, TRAY_HOST_ICON_SIZE, TRAY_HOST_ICON_SIZE);
        XMapWindow(d, icon);
        XEvent n{};
        n.xclient.type = ClientMessage;
        n.xclient.window = icon;
        n.xclient.message_type = xembed;
        n.xclient.format = 32;
        n.xclient.data.l[0] = CurrentTime;
        n.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
        n.xclient.data.l[3] = long(tray);
        // With an empty event mask the event goes to the client that created the icon window.
        XSendEvent(d, icon, False, NoEventMask, &n);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, icon, XInternAtom(d, "_NET_WM_NAME", False), 0, 64, False,
                               XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
            data)
            icon_name.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        XSync(d, False);
    }
}

void TrayHost::pointer_to(int x, int y) {
    auto* d = static_cast<Display*>(display_);
    XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);
    XSync(d, False);
}

void TrayHost::send_button(unsigned long window, unsigned button, bool press, unsigned long time) {
    auto* d = static_cast<Display*>(display_);
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask);
    int x = 0, y = 0;
    // Turns the root position into one inside the target: with the pointer at (16, 16) and the
    // icon at (8, 8), x and y become 8.
    XTranslateCoordinates(d, root, window, rx, ry, &x, &y, &child);
    XEvent e{};
    e.xbutton.type = press ? ButtonPress : ButtonRelease;
    e.xbutton.window = window;
    e.xbutton.root = root;
    e.xbutton.time = time;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.x_root = rx;
    e.xbutton.y_root = ry;
    e.xbutton.same_screen = True;
    e.xbutton.button = button;
    // The state describes the buttons just before the event, so a release still shows its own
    // button held: button 3 gives Button1Mask << 2, which is Button3Mask.
    e.xbutton.state = press ? 0 : (Button1Mask << (button - 1));
    XSendEvent(d, window, False, press ? ButtonPressMask : ButtonReleaseMask, &e);
    XSync(d, False);
}

void TrayHost::send_icon(unsigned button, bool press, unsigned long time) { send_button(icon, button, press, time); }

void TrayHost::click_icon(unsigned button) {
    send_icon(button, true, 1000);
    send_icon(button, false, 1000);
}

void TrayHost::click_under_pointer(unsigned button) {
    auto* d = static_cast<Display*>(display_);
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // child is the direct child of the root under the pointer. Over the embedded icon that is the
    // tray window, not the icon.
    XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask);
    send_button(child, button, true, 1000);
    send_button(child, button, false, 1000);
}

void TrayHost::stop() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
    display_ = nullptr;
    icon = 0;
}
