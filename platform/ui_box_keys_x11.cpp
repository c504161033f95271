// The desktop box's access keys on X11. SDL's box takes only Enter and Escape, and its
// window is made by a process SDL forks for it. The watcher is a process of its own,
// forked from the box process before the box is asked for, so the box process has one
// thread when SDL forks and no lock another thread held is copied into the box.
//
// It reads the keyboard's raw events (XInput 2) on the root window: they come whichever
// window has the focus, selected before the box is asked for. A selection on the box's own
// window could reach the server only after the box was made, by which time the box may be
// up and the player's key already gone to it. A window is the box's only when the server
// names its maker (the X-Resource extension) as the box process or a child it forked
// since the watch began, each of which tells the watcher its id; where the server cannot
// name the maker, no key is taken for the box. Nothing is ever sent to another program's
// window.
//
// A button's key, typed with the focus on the box and without Ctrl, records the button
// and asks the box to close (WM_DELETE_WINDOW), which it does at once with no button of
// its own; the box process then reports the recorded one.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/ui_box_keys.h"

struct PlatBoxKeys {
    pid_t pid = -1;   // the watcher
    int stop = -1;    // a byte written here stops it
    int answer = -1;  // it writes a byte once it watches, then the pressed button's id
};

namespace {

constexpr int k_max_keys = 3;
constexpr char k_ready = 'r';

// Where a child the box process forks tells the watcher its id; -1 before a watch.
int g_forked_write = -1;

struct Watch {
    Display* d = nullptr;
    int xi_opcode = 0;
    struct Key {
        KeyCode code;
        int32_t answer;
    } keys[k_max_keys] = {};
    int count = 0;
    KeyCode ctrl[2] = {};
    bool ctrl_held[2] = {};
    Atom protocols = 0, delete_window = 0;
    std::vector<pid_t> makers;  // the box process and the children it forked
    int forked = -1;            // read end of their ids
    int answer = -1;            // write end of the answer
    bool answered = false;
};

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n, size -= size_t(n);
    }
    return true;
}

void read_forked(Watch* w) {
    pid_t pid = 0;
    while (w->forked >= 0 && ::read(w->forked, &pid, sizeof pid) == ssize_t(sizeof pid)) w->makers.push_back(pid);
}

// The id of the process that made the window, as the server knows its connection; -1
// when it does not know it.
pid_t maker_of(Display* d, Window win) {
    XResClientIdSpec spec{win, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &count, &ids) != Success) return -1;
    pid_t pid = -1;
    for (long i = 0; i < count; ++i)
        if (ids[i].spec.mask == XRES_CLIENT_ID_PID_MASK) pid = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(count, ids);
    return pid;
}

bool is_box(Watch* w, Window win) {
    if (win == None) return false;
    read_forked(w);  // a child that made a window told its id before it connected
    const pid_t maker = maker_of(w->d, win);
    return maker > 0 && std::find(w->makers.begin(), w->makers.end(), maker) != w->makers.end();
}

// The box when it is what the keys go to: the focus window, or with the focus following
// the pointer the window under it.
Window focused_box(Watch* w) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(w->d, &focus, &revert);
    const Window root = DefaultRootWindow(w->d);
    if (focus == None) return None;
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

void close_box(const Watch* w, Window box) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = box;
    e.xclient.message_type = w->protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(w->delete_window);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(w->d, box, False, NoEventMask, &e);
    XSync(w->d, False);
}

void on_raw_key(Watch* w, bool press, KeyCode code) {
    for (int k = 0; k < 2; ++k)
        if (code == w->ctrl[k]) w->ctrl_held[k] = press;
    if (!press || w->ctrl_held[0] || w->ctrl_held[1] || w->answered) return;
    for (int k = 0; k < w->count; ++k) {
        if (w->keys[k].code != code) continue;
        const Window box = focused_box(w);
        if (box == None) return;
        // The answer is the box process's before the box closes and it asks for it.
        w->answered = true;
        write_all(w->answer, &w->keys[k].answer, sizeof w->keys[k].answer);
        close_box(w, box);
        return;
    }
}

void on_event(Watch* w, XEvent* ev) {
    if (ev->type != GenericEvent || ev->xcookie.extension != w->xi_opcode || !XGetEventData(w->d, &ev->xcookie)) return;
    const int type = ev->xcookie.evtype;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(ev->xcookie.data);
        on_raw_key(w, type == XI_RawKeyPress, KeyCode(raw->detail));
    }
    XFreeEventData(w->d, &ev->xcookie);
}

void drain(Watch* w) {
    while (XPending(w->d)) {
        XEvent ev;
        XNextEvent(w->d, &ev);
        on_event(w, &ev);
    }
}

// Keys typed before the stop are the player's: they are taken before it.
void run(Watch* w, int stop) {
    for (;;) {
        drain(w);
        pollfd fds[2] = {{ConnectionNumber(w->d), POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) {
            drain(w);
            return;
        }
    }
}

KeySym keysym_of(int32_t key) {
    if (key >= 'A' && key <= 'Z') return XK_a + KeySym(key - 'A');
    if (key >= '0' && key <= '9') return XK_0 + KeySym(key - '0');
    return NoSymbol;
}

int ignore_error(Display*, XErrorEvent*) { return 0; }  // a window gone meanwhile answers nothing
int lost_server(Display*) { ::_exit(0); }

// Connects and selects what the watcher reads; false when the server cannot give it, or
// cannot name the makers of windows.
bool connect(Watch* w, const PlatBoxKey* keys, int count) {
    XSetErrorHandler(ignore_error);
    XSetIOErrorHandler(lost_server);
    w->d = XOpenDisplay(nullptr);
    if (!w->d) return false;
    int event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(w->d, "XInputExtension", &w->xi_opcode, &event, &error) ||
        XIQueryVersion(w->d, &major, &minor) != Success || major < 2)
        return false;
    int res_major = 0, res_minor = 0;
    if (!XResQueryExtension(w->d, &event, &error) || !XResQueryVersion(w->d, &res_major, &res_minor) ||
        (res_major == 1 && res_minor < 2) || res_major < 1)
        return false;
    for (int k = 0; k < count && w->count < k_max_keys; ++k) {
        const KeySym sym = keysym_of(keys[k].key);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(w->d, sym);
        if (code != 0) w->keys[w->count++] = {code, keys[k].answer};
    }
    if (w->count == 0) return false;
    const Window root = DefaultRootWindow(w->d);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(w->d, root, &mask, 1);
    w->protocols = XInternAtom(w->d, "WM_PROTOCOLS", False);
    w->delete_window = XInternAtom(w->d, "WM_DELETE_WINDOW", False);
    w->ctrl[0] = XKeysymToKeycode(w->d, XK_Control_L);
    w->ctrl[1] = XKeysymToKeycode(w->d, XK_Control_R);
    // The server has the selections before the box is asked for.
    XSync(w->d, False);
    return true;
}

// The watcher's process: it ends with _exit, never running the box process's exit code.
[[noreturn]] void watcher(const PlatBoxKey* keys, int count, int stop, int forked, int answer) {
    // The box's answer goes to the game through the box process alone.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    Watch w;
    w.makers.push_back(::getppid());
    w.forked = forked;
    w.answer = answer;
    ::fcntl(forked, F_SETFL, O_NONBLOCK);
    if (!connect(&w, keys, count)) ::_exit(1);
    if (!write_all(answer, &k_ready, 1)) ::_exit(1);
    run(&w, stop);
    XCloseDisplay(w.d);
    ::_exit(0);
}

void close_fds(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

}  // namespace

PlatBoxKeys* plat_box_keys_start(const PlatBoxKey* keys, int count) {
    if (count <= 0) return nullptr;
    int stop[2] = {-1, -1}, forked[2] = {-1, -1}, answer[2] = {-1, -1};
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(forked, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0) {
        close_fds({stop[0], stop[1], forked[0], forked[1], answer[0], answer[1]});
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(stop[1]), ::close(forked[1]), ::close(answer[0]);
        watcher(keys, count, stop[0], forked[0], answer[1]);
    }
    close_fds({stop[0], forked[0], answer[1]});
    char ready = 0;
    ssize_t n;
    while ((n = ::read(answer[0], &ready, 1)) < 0 && errno == EINTR) {
    }
    if (pid < 0 || n != 1 || ready != k_ready) {
        // No watcher: the box shows all the same, without its letters.
        close_fds({stop[1], forked[1], answer[0]});
        while (pid > 0 && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    g_forked_write = forked[1];
    auto* w = new PlatBoxKeys;
    w->pid = pid;
    w->stop = stop[1];
    w->answer = answer[0];
    return w;
}

void plat_box_keys_forked() {
    if (g_forked_write < 0) return;
    const pid_t me = ::getpid();
    write_all(g_forked_write, &me, sizeof me);
    ::close(g_forked_write);
    g_forked_write = -1;
}

int plat_box_keys_stop(PlatBoxKeys* w) {
    if (!w) return -1;
    const char byte = 1;
    write_all(w->stop, &byte, 1);
    int32_t answer = -1, got = -1;
    ssize_t n;
    while ((n = ::read(w->answer, &got, sizeof got)) < 0 && errno == EINTR) {
    }
    if (n == ssize_t(sizeof got)) answer = got;
    while (::waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_fds({w->stop, w->answer, g_forked_write});
    g_forked_write = -1;
    delete w;
    return answer;
}
