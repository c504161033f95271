#include "tests/support/window_manager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

Display* dpy_of(void* d) { return static_cast<Display*>(d); }

// One property of `count` 32-bit items (XA_CARDINAL, XA_WINDOW or XA_ATOM), as longs.
std::vector<long> long_property(Display* d, Window w, const char* name, Atom type, long count = 1024) {
    std::vector<long> out;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, count, False, type, &actual, &format, &items, &after,
                           &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    if (data) XFree(data);
    return out;
}

bool managed(Display* d) {
    if (XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) == None) return false;
    const std::vector<long> check = long_property(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.size() != 1) return false;
    // The check window names itself: the property on the root is not a leftover. A
    // leftover of a manager that ended names a window that is gone, which is no error.
    const XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::vector<long> self = long_property(d, Window(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    XSetErrorHandler(old);
    return self.size() == 1 && self[0] == check[0];
}

void send_root_message(Display* d, Window w, const char* type, long a, long b = 0, long c = 0, long e = 0,
                       long f = 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = a;
    ev.xclient.data.l[1] = b;
    ev.xclient.data.l[2] = c;
    ev.xclient.data.l[3] = e;
    ev.xclient.data.l[4] = f;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(d, False);
}

// XTest's calls, from its library (its development files are not needed).
struct XTest {
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*button)(Display*, unsigned, int, unsigned long) = nullptr;
    int (*key)(Display*, unsigned, int, unsigned long) = nullptr;
    bool ok(Display* d) const {
        int opcode = 0, event = 0, error = 0;
        return motion && button && key && XQueryExtension(d, "XTEST", &opcode, &event, &error);
    }
};

const XTest& xtest() {
    static const XTest t = [] {
        XTest r;
        if (void* lib = dlopen("libXtst.so.6", RTLD_NOW)) {
            r.motion = reinterpret_cast<decltype(r.motion)>(dlsym(lib, "XTestFakeMotionEvent"));
            r.button = reinterpret_cast<decltype(r.button)>(dlsym(lib, "XTestFakeButtonEvent"));
            r.key = reinterpret_cast<decltype(r.key)>(dlsym(lib, "XTestFakeKeyEvent"));
        }
        return r;
    }();
    return t;
}

}  // namespace

const char* wm_name(WmKind kind) { return kind == WmKind::XFWM4 ? "xfwm4" : "openbox"; }

namespace {

// The test's own environment less the variables named in `drop`, with `extra` added.
std::vector<std::string> environment_with(const std::vector<std::string>& drop, const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const bool dropped = std::any_of(drop.begin(), drop.end(), [&](const std::string& name) {
            return v.size() > name.size() && v.compare(0, name.size(), name) == 0 && v[name.size()] == '=';
        });
        if (!dropped) out.push_back(v);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// Starts a program of the desktop with its output thrown away and, when fd3 >= 0, that
// descriptor as its descriptor 3; its process id, or -1.
int spawn_quiet(std::vector<std::string> args, std::vector<std::string> env, int fd3 = -1) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);  // without close-on-exec
    pid_t p;
    const int r = posix_spawn(&p, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return r == 0 ? int(p) : -1;
}

// Ends a process this test started and waits for it (nothing here reaps an orphan).
void end_process(int* pid) {
    if (*pid <= 0) return;
    ::kill(*pid, SIGTERM);
    int st;
    ::waitpid(*pid, &st, 0);
    *pid = -1;
}

bool ended(int* pid) {
    int st = 0;
    if (*pid > 0 && ::waitpid(*pid, &st, WNOHANG) == *pid) *pid = -1;
    return *pid <= 0;
}

// The D-Bus client library's calls, opened at run time as XTest's are.
struct DBusErrorRecord {  // DBusError's public layout
    const char* name;
    const char* message;
    unsigned bits;
    void* padding;
};
struct LibDBus {
    void (*error_init)(DBusErrorRecord*) = nullptr;
    void (*error_free)(DBusErrorRecord*) = nullptr;
    void* (*open_private)(const char*, DBusErrorRecord*) = nullptr;
    unsigned (*bus_register)(void*, DBusErrorRecord*) = nullptr;
    unsigned (*name_has_owner)(void*, const char*, DBusErrorRecord*) = nullptr;
    void (*close)(void*) = nullptr;
    void (*unref)(void*) = nullptr;
    bool ok() const { return error_init && error_free && open_private && bus_register && name_has_owner && close && unref; }
};

const LibDBus& libdbus() {
    static const LibDBus lib = [] {
        LibDBus r;
        if (void* so = dlopen("libdbus-1.so.3", RTLD_NOW)) {
            r.error_init = reinterpret_cast<decltype(r.error_init)>(dlsym(so, "dbus_error_init"));
            r.error_free = reinterpret_cast<decltype(r.error_free)>(dlsym(so, "dbus_error_free"));
            r.open_private = reinterpret_cast<decltype(r.open_private)>(dlsym(so, "dbus_connection_open_private"));
            r.bus_register = reinterpret_cast<decltype(r.bus_register)>(dlsym(so, "dbus_bus_register"));
            r.name_has_owner = reinterpret_cast<decltype(r.name_has_owner)>(dlsym(so, "dbus_bus_name_has_owner"));
            r.close = reinterpret_cast<decltype(r.close)>(dlsym(so, "dbus_connection_close"));
            r.unref = reinterpret_cast<decltype(r.unref)>(dlsym(so, "dbus_connection_unref"));
        }
        return r;
    }();
    return lib;
}

// Waits until `name` has an owner on the bus at `address`, while `alive` holds; false
// when it never had one.
bool wait_bus_name(const std::string& address, const char* name, const std::function<bool()>& alive) {
    const LibDBus& d = libdbus();
    if (!d.ok()) return false;
    DBusErrorRecord err;
    d.error_init(&err);
    void* conn = d.open_private(address.c_str(), &err);
    bool owned = false;
    if (conn && d.bus_register(conn, &err)) {
        wait_until([&] {
            d.error_free(&err);
            owned = d.name_has_owner(conn, name, &err) != 0;
            return owned || !alive();
        }, 0, 5000);
    }
    d.error_free(&err);
    if (conn) {
        d.close(conn);
        d.unref(conn);
    }
    return owned;
}

// xfconf's service program, where Debian puts it for the machine's architecture.
std::string xfconfd_path() {
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator("/usr/lib", ec)) {
        const std::string p = dir.path().string() + "/xfce4/xfconf/xfconfd";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    for (const char* p : {"/usr/lib/xfce4/xfconf/xfconfd", "/usr/libexec/xfconfd"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// A session bus of the window manager's own, that only the programs given its address
// use: it starts nothing on request (a service it started would outlive the test
// unwaited-for), so its programs are started here. Its address, empty when it did not
// come up.
std::string start_private_bus(const std::string& dir, int* pid) {
    const std::string conf = dir + "/bus.conf";
    {
        std::ofstream f(conf);
        f << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:dir=" << dir << "</listen><auth>EXTERNAL</auth>"
             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        if (!f) return "";
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "";
    *pid = spawn_quiet({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + conf, "--print-address=3"},
                       environment_with({}, {}), fds[1]);
    ::close(fds[1]);
    // The address, a line, once the bus listens; the pipe's end without it is a bus that failed.
    std::string line;
    bool done = false;
    if (*pid > 0)
        wait_until([&] {
            pollfd pf{fds[0], POLLIN, 0};
            char c;
            while (::poll(&pf, 1, 0) > 0) {
                if (::read(fds[0], &c, 1) != 1 || c == '\n') return done = true;
                line += c;
            }
            return false;
        });
    ::close(fds[0]);
    return done ? line : "";
}

}  // namespace

bool WindowManager::start(const Xvfb& x, WmKind kind) {
    const char* program = kind == WmKind::XFWM4 ? "/usr/bin/xfwm4" : "/usr/bin/openbox";
    if (::access(program, X_OK) != 0 || x.dir.empty()) return false;
    home = x.dir + "/wm-config";
    std::filesystem::create_directories(home);
    // Its settings, caches and logs stay in its own folder, not the user's.
    const std::vector<std::string> drop = {"DISPLAY", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                           "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> extra = {"DISPLAY=" + x.display, "XDG_CONFIG_HOME=" + home,
                                      "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data"};
    std::vector<std::string> args;
    if (kind == WmKind::OPENBOX) {
        args = {program, "--sm-disable"};
    } else {
        const std::string xfconfd = xfconfd_path();
        if (xfconfd.empty() || ::access("/usr/bin/dbus-daemon", X_OK) != 0) return false;
        const std::string bus = start_private_bus(home, &bus_pid);
        if (bus.empty()) {
            stop();
            return false;
        }
        extra.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        // Nothing else the toolkit would look for on a session bus (the settings store,
        // the accessibility bus) is asked for there.
        extra.insert(extra.end(), {"GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"});
        settings_pid = spawn_quiet({xfconfd}, environment_with(drop, extra));
        if (settings_pid < 0 || !wait_bus_name(bus, "org.xfce.Xfconf", [&] { return !ended(&settings_pid); })) {
            stop();
            return false;
        }
        // The compositor is left off: the window manager's handling of the window is what the
        // tests look at, and a compositor on a server without a screen only adds a delay to
        // every picture.
        args = {program, "--sm-client-disable", "--compositor=off"};
    }
    pid = spawn_quiet(args, environment_with(drop, extra));
    if (pid < 0) {
        stop();
        return false;
    }
    Display* d = XOpenDisplay(x.display.c_str());
    if (!d) {
        stop();
        return false;
    }
    bool died = false;
    const bool up = wait_until([&] {
        if (ended(&pid)) return died = true;
        return managed(d);
    });
    XCloseDisplay(d);
    if (!up || died) {
        stop();
        return false;
    }
    return true;
}

void WindowManager::stop() {
    end_process(&pid);
    end_process(&settings_pid);
    end_process(&bus_pid);
}

bool wait_steady(ProgramHandle* h, const std::function<bool()>& holds) {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> since;
    return program_poll(h, [&] {
        if (!holds()) {
            since.reset();
            return false;
        }
        if (!since) since = clock::now();
        return clock::now() - *since >= std::chrono::milliseconds(100);
    });
}

std::string xvfb_rect_text(const XvfbRect& r) {
    std::ostringstream s;
    s << r.w << " x " << r.h << " at " << r.x << ", " << r.y;
    return s.str();
}

bool WmHand::open(const std::string& name) {
    // A window gone between a look and a request is an answer, not the end of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay(name.c_str());
    return display != nullptr;
}

WmHand::~WmHand() {
    if (display) XCloseDisplay(dpy_of(display));
}

std::vector<unsigned long> WmHand::clients() {
    Display* d = dpy_of(display);
    std::vector<unsigned long> out;
    if (managed(d)) {
        for (long w : long_property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(w);
        return out;
    }
    // No window manager: the root's children that programs named, bottom to top (the
    // first shown is the lowest until something raises another).
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
    for (unsigned k = 0; k < n; ++k) {
        char* name = nullptr;
        if (XFetchName(d, kids[k], &name) && name) out.push_back(kids[k]);
        if (name) XFree(name);
    }
    if (kids) XFree(kids);
    return out;
}

bool WmHand::viewable(unsigned long window) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_of(display), window, &a) && a.map_state == IsViewable;
}

std::vector<unsigned long> WmHand::wait_clients(ProgramHandle* h, size_t count) {
    std::vector<unsigned long> found;
    program_poll(h, [&] {
        found.clear();
        for (unsigned long w : clients())
            if (viewable(w)) found.push_back(w);
        return found.size() >= count;
    });
    if (found.size() < count) found.clear();
    return found;
}

bool WmHand::client_rect(unsigned long window, XvfbRect* out) {
    Display* d = dpy_of(display);
    XWindowAttributes a;
    Window child = 0;
    if (!XGetWindowAttributes(d, window, &a) ||
        !XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &out->x, &out->y, &child))
        return false;
    out->w = a.width;
    out->h = a.height;
    return true;
}

bool WmHand::frame_rect(unsigned long window, XvfbRect* out) {
    Display* d = dpy_of(display);
    // The root's child that holds the window.
    Window w = window;
    for (;;) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return false;
        if (kids) XFree(kids);
        if (parent == root || parent == 0) break;
        w = parent;
    }
    return client_rect(w, out);
}

bool WmHand::work_area(XvfbRect* out) {
    Display* d = dpy_of(display);
    const std::vector<long> a = long_property(d, DefaultRootWindow(d), "_NET_WORKAREA", XA_CARDINAL, 4);
    if (a.size() < 4) return false;
    *out = XvfbRect{int(a[0]), int(a[1]), int(a[2]), int(a[3])};
    return true;
}

bool WmHand::frame_extents(unsigned long window, int* left, int* right, int* top, int* bottom) {
    const std::vector<long> e = long_property(dpy_of(display), window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    if (e.size() < 4) return false;
    *left = int(e[0]), *right = int(e[1]), *top = int(e[2]), *bottom = int(e[3]);
    return true;
}

bool WmHand::has_state(unsigned long window, const char* state) {
    Display* d = dpy_of(display);
    const Atom want = XInternAtom(d, state, False);
    for (long a : long_property(d, window, "_NET_WM_STATE", XA_ATOM))
        if (Atom(a) == want) return true;
    return false;
}

bool WmHand::allows(unsigned long window, const char* action) {
    Display* d = dpy_of(display);
    const Atom want = XInternAtom(d, action, False);
    for (long a : long_property(d, window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM))
        if (Atom(a) == want) return true;
    return false;
}

unsigned long WmHand::active_window() {
    Display* d = dpy_of(display);
    const std::vector<long> a = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return a.empty() ? 0 : static_cast<unsigned long>(a[0]);
}

void WmHand::change_state(unsigned long window, int action, const char* first, const char* second) {
    Display* d = dpy_of(display);
    // Source 2: a pager, which the player's own tools are.
    send_root_message(d, window, "_NET_WM_STATE", action, long(XInternAtom(d, first, False)),
                      second ? long(XInternAtom(d, second, False)) : 0, 2);
}

void WmHand::close(unsigned long window) { send_root_message(dpy_of(display), window, "_NET_CLOSE_WINDOW", 0, 2); }

void WmHand::minimise(unsigned long window) {
    send_root_message(dpy_of(display), window, "WM_CHANGE_STATE", IconicState);
}

void WmHand::activate(unsigned long window) {
    Display* d = dpy_of(display);
    // The server's time now, which a window manager takes for a request made just now (one
    // without it may be taken for a stale request and only marked).
    const Window own = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    XSelectInput(d, own, PropertyChangeMask);
    const Atom stamp = XInternAtom(d, "KAVRIN_TEST_TIME", False);
    XChangeProperty(d, own, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e{};
    XWindowEvent(d, own, PropertyChangeMask, &e);
    XDestroyWindow(d, own);
    send_root_message(d, window, "_NET_ACTIVE_WINDOW", 2, long(e.xproperty.time));
}

bool WmHand::fence(unsigned long window) {
    // "Above" put on and taken off again: the window manager answers each in the window's
    // state list, in order after what came before.
    const char* above = "_NET_WM_STATE_ABOVE";
    change_state(window, 1, above);
    if (!wait_until([&] { return has_state(window, above); })) return false;
    change_state(window, 0, above);
    return wait_until([&] { return !has_state(window, above); });
}

bool WmHand::drag(unsigned long window, int x0, int y0, int x1, int y1, const std::function<bool()>& followed) {
    Display* d = dpy_of(display);
    const XTest& t = xtest();
    if (!t.ok(d)) return false;
    t.motion(d, -1, x0, y0, 0);
    t.button(d, 1, True, 0);
    XSync(d, False);
    if (!fence(window)) return false;
    constexpr int k_steps = 10;
    for (int i = 1; i <= k_steps; ++i) {
        t.motion(d, -1, x0 + (x1 - x0) * i / k_steps, y0 + (y1 - y0) * i / k_steps, 0);
        XSync(d, False);
        if (!fence(window)) return false;
    }
    const bool followed_it = !followed || wait_until(followed);
    t.button(d, 1, False, 0);
    XSync(d, False);
    return fence(window) && followed_it;
}

bool WmHand::key(const char* keysym, bool alt) {
    Display* d = dpy_of(display);
    const XTest& t = xtest();
    if (!t.ok(d)) return false;
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
    const KeyCode alt_code = XKeysymToKeycode(d, XK_Alt_L);
    if (code == 0 || (alt && alt_code == 0)) return false;
    if (alt) t.key(d, alt_code, True, 0);
    t.key(d, code, True, 0);
    t.key(d, code, False, 0);
    if (alt) t.key(d, alt_code, False, 0);
    XSync(d, False);
    return true;
}
