// The desktop box's access keys on X11. SDL's box takes only Enter and Escape, and its
// window belongs to a process SDL forks for it, so here it is known only as a dialog
// made after the watch began and carrying the box's title. The watcher has a connection
// of its own and reads the keyboard's raw events (XInput 2) on the root window: they
// come whichever window has the focus, selected once before the box is asked for. A
// selection on the box's own window could reach the server only after the box was
// made, by which time the box may be up and the player's key already gone to it.
//
// A button's key, typed with the focus on the box and without Ctrl, records the button
// and asks the box to close (WM_DELETE_WINDOW), which it does at once with no button of
// its own; the box's process then reports the recorded one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/ui_box_keys.h"

namespace {

constexpr int k_max_keys = 3;
constexpr size_t k_max_made = 256;  // new top-level windows remembered while the box is up

// Errors on the watcher's connection (a window gone between the focus and a look at
// it) are answers; any other connection's go where they went before.
std::atomic<Display*> g_watch_display{nullptr};
XErrorHandler g_prev_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    if (d == g_watch_display.load()) return 0;
    return g_prev_handler ? g_prev_handler(d, e) : 0;
}

}  // namespace

struct PlatBoxKeys {
    Display* d = nullptr;
    int xi_opcode = 0;
    std::string title;
    struct Key {
        KeyCode code;
        int32_t answer;
    } keys[k_max_keys] = {};
    int count = 0;
    KeyCode ctrl[2] = {};
    bool ctrl_held[2] = {};
    std::vector<Window> made;
    Atom protocols = 0, delete_window = 0, type = 0, dialog = 0, net_name = 0, utf8 = 0;
    int wake[2] = {-1, -1};
    std::atomic<int> answer{-1};
    PlatThread thread;
};

namespace {

std::string property(Display* d, Window w, Atom prop, Atom want) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    if (XGetWindowProperty(d, w, prop, 0, 256, False, want, &actual, &format, &items, &after, &data) == Success &&
        data) {
        if (actual == want && format == 8) bytes.assign(reinterpret_cast<char*>(data), items);
        if (actual == want && format == 32 && items > 0) bytes.assign(reinterpret_cast<char*>(data), sizeof(long));
        XFree(data);
    }
    return bytes;
}

bool is_box(const PlatBoxKeys* w, Window win) {
    if (win == None || std::find(w->made.begin(), w->made.end(), win) == w->made.end()) return false;
    const std::string type = property(w->d, win, w->type, XA_ATOM);
    if (type.size() != sizeof(long) || Atom(*reinterpret_cast<const long*>(type.data())) != w->dialog) return false;
    std::string name = property(w->d, win, w->net_name, w->utf8);
    if (name.empty()) name = property(w->d, win, XA_WM_NAME, XA_STRING);
    return name == w->title;
}

// The box when it is what the keys go to: the focus window, or with the focus following
// the pointer the window under it.
Window focused_box(const PlatBoxKeys* w) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(w->d, &focus, &revert);
    const Window root = DefaultRootWindow(w->d);
    if (focus != PointerRoot && focus != root) return is_box(w, focus) ? focus : None;
    Window at = root;
    for (int depth = 0; depth < 8; ++depth) {
        Window r = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(w->d, at, &r, &child, &rx, &ry, &wx, &wy, &mask) || child == None) break;
        at = child;
        if (is_box(w, at)) return at;
    }
    return None;
}

void close_box(const PlatBoxKeys* w, Window box) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = box;
    e.xclient.message_type = w->protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(w->delete_window);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(w->d, box, False, NoEventMask, &e);
    XFlush(w->d);
}

void on_raw_key(PlatBoxKeys* w, bool press, KeyCode code) {
    for (int k = 0; k < 2; ++k)
        if (code == w->ctrl[k]) w->ctrl_held[k] = press;
    if (!press || w->ctrl_held[0] || w->ctrl_held[1] || w->answer.load() >= 0) return;
    for (int k = 0; k < w->count; ++k) {
        if (w->keys[k].code != code) continue;
        const Window box = focused_box(w);
        if (box == None) return;
        int none = -1;
        if (w->answer.compare_exchange_strong(none, w->keys[k].answer)) close_box(w, box);
        return;
    }
}

void on_event(PlatBoxKeys* w, XEvent* ev) {
    if (ev->type == CreateNotify) {
        if (w->made.size() < k_max_made) w->made.push_back(ev->xcreatewindow.window);
        return;
    }
    if (ev->type != GenericEvent || ev->xcookie.extension != w->xi_opcode || !XGetEventData(w->d, &ev->xcookie)) return;
    const int type = ev->xcookie.evtype;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(ev->xcookie.data);
        on_raw_key(w, type == XI_RawKeyPress, KeyCode(raw->detail));
    }
    XFreeEventData(w->d, &ev->xcookie);
}

void watch(void* arg) {
    auto* w = static_cast<PlatBoxKeys*>(arg);
    for (;;) {
        while (XPending(w->d)) {
            XEvent ev;
            XNextEvent(w->d, &ev);
            on_event(w, &ev);
        }
        pollfd fds[2] = {{ConnectionNumber(w->d), POLLIN, 0}, {w->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
    }
}

KeySym keysym_of(int32_t key) {
    if (key >= 'A' && key <= 'Z') return XK_a + KeySym(key - 'A');
    if (key >= '0' && key <= '9') return XK_0 + KeySym(key - '0');
    return NoSymbol;
}

// Connects and selects what the watcher reads; false when the server cannot give it.
bool connect(PlatBoxKeys* w) {
    w->d = XOpenDisplay(nullptr);
    if (!w->d) return false;
    g_watch_display.store(w->d);
    g_prev_handler = XSetErrorHandler(on_x_error);
    int event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(w->d, "XInputExtension", &w->xi_opcode, &event, &error) ||
        XIQueryVersion(w->d, &major, &minor) != Success || major < 2)
        return false;
    const Window root = DefaultRootWindow(w->d);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(w->d, root, &mask, 1);
    XSelectInput(w->d, root, SubstructureNotifyMask);
    w->protocols = XInternAtom(w->d, "WM_PROTOCOLS", False);
    w->delete_window = XInternAtom(w->d, "WM_DELETE_WINDOW", False);
    w->type = XInternAtom(w->d, "_NET_WM_WINDOW_TYPE", False);
    w->dialog = XInternAtom(w->d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    w->net_name = XInternAtom(w->d, "_NET_WM_NAME", False);
    w->utf8 = XInternAtom(w->d, "UTF8_STRING", False);
    w->ctrl[0] = XKeysymToKeycode(w->d, XK_Control_L);
    w->ctrl[1] = XKeysymToKeycode(w->d, XK_Control_R);
    // The server has the selections before the box is asked for.
    XSync(w->d, False);
    return true;
}

void release(PlatBoxKeys* w) {
    if (w->d) {
        XCloseDisplay(w->d);
        XSetErrorHandler(g_prev_handler);
        g_watch_display.store(nullptr);
    }
    for (int fd : w->wake)
        if (fd >= 0) close(fd);
    delete w;
}

}  // namespace

PlatBoxKeys* plat_box_keys_start(const char* title, const PlatBoxKey* keys, int count) {
    auto* w = new PlatBoxKeys;
    w->title = title ? title : "";
    if (pipe2(w->wake, O_CLOEXEC) != 0 || !connect(w)) {
        release(w);
        return nullptr;
    }
    for (int k = 0; k < count && w->count < k_max_keys; ++k) {
        const KeySym sym = keysym_of(keys[k].key);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(w->d, sym);
        if (code != 0) w->keys[w->count++] = {code, keys[k].answer};
    }
    if (w->count == 0 || plat_thread_start(&w->thread, watch, w) != 0) {
        release(w);
        return nullptr;
    }
    return w;
}

int plat_box_keys_stop(PlatBoxKeys* w) {
    if (!w) return -1;
    const char stop = 1;
    while (write(w->wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    plat_thread_join(&w->thread);
    const int answer = w->answer.load();
    release(w);
    return answer;
}
