#include "tests/support/xvfb.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

// A line the child writes to the read end of `fd` before the end of the pipe, waited for
// until the hang guard runs out; empty when none came.
std::string read_line(int fd) {
    std::string line;
    bool whole = false;
    wait_until([&] {
        pollfd pf{fd, POLLIN, 0};
        char c;
        while (::poll(&pf, 1, 0) > 0) {
            if (::read(fd, &c, 1) != 1) return true;  // closed: failed
            if (c == '\n') return whole = true;
            line += c;
        }
        return false;
    });
    return whole ? line : std::string();
}

const char* const k_bus_variable = "DBUS_SESSION_BUS_ADDRESS";

}  // namespace

bool Xvfb::start(int width, int height, bool core_fonts) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return false;
    char tmpl[] = "/tmp/kavrin-xvfb-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir = tmpl;
    // The server takes a free display number itself and writes it to the pipe once it
    // accepts connections: tests run in parallel, and a number chosen here could be
    // taken by another test's server between the look and the start, leaving this test
    // on the other's screen.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset", "-wr"};
    if (!core_fonts) {
        std::filesystem::create_directories(dir + "/no-fonts");
        args.insert(args.end(), {"-fp", dir + "/no-fonts"});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // without close-on-exec
    pid_t p;
    const int r = posix_spawn(&p, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (r != 0) {
        ::close(fds[0]);
        return false;
    }
    pid = p;
    // The number, a line; the end of the pipe without it is a server that failed.
    const std::string line = read_line(fds[0]);
    ::close(fds[0]);
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
        stop();
        return false;
    }
    display = ":" + line;
    start_bus();
    return true;
}

void Xvfb::start_bus() {
    const char* before = std::getenv(k_bus_variable);
    bus_before = before ? before : "";
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
        std::fprintf(stderr, "no dbus-daemon: the programs on X server %s run without a session bus\n",
                     display.c_str());
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string log = dir + "/bus.log";
    std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + dir + "/bus", "--print-address=3"};
    // The services it starts on demand (the accessibility bus, a window manager's settings
    // store) take its environment: this display, and no bus of the user's.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("DISPLAY=", 0) != 0 && v.rfind(std::string(k_bus_variable) + "=", 0) != 0) env.push_back(v);
    }
    env.push_back("DISPLAY=" + display);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // without close-on-exec
    // A group of its own, which the services it starts join: the bus ends with all of them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t p;
    const int r = posix_spawn(&p, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (r != 0) {
        ::close(fds[0]);
        return;
    }
    bus_pid = p;
    // Written once it takes connections.
    const std::string address = read_line(fds[0]);
    ::close(fds[0]);
    if (address.empty()) {
        std::fprintf(stderr, "the session bus for X server %s did not start; the programs on it run without one: %s\n",
                     display.c_str(), read_file_bytes(log).c_str());
        stop_bus();
        return;
    }
    bus = address;
    setenv(k_bus_variable, bus.c_str(), 1);
}

void Xvfb::stop_bus() {
    if (bus_pid > 0) {
        // The group outlives its leader while a service of it runs; the leader, not yet
        // reaped, keeps the group's number from being given to another.
        ::kill(-bus_pid, SIGTERM);
        std::vector<long> left;
        if (!wait_until([&] { return (left = group_processes(bus_pid)).empty(); })) {
            std::string names;
            for (long id : left) names += "\n  " + std::to_string(id) + " " + process_command(id);
            std::fprintf(stderr,
                         "the session bus of X server %s and what it started did not end on SIGTERM within %d s; "
                         "killed:%s\n",
                         display.c_str(), hang_guard_seconds(), names.c_str());
            ::kill(-bus_pid, SIGKILL);
        }
        int st;
        ::waitpid(bus_pid, &st, 0);
        bus_pid = -1;
    }
    // Given back unless a later server's bus has taken the variable since.
    const char* now = std::getenv(k_bus_variable);
    if (!bus.empty() && now && bus == now) {
        if (bus_before.empty()) unsetenv(k_bus_variable);
        else setenv(k_bus_variable, bus_before.c_str(), 1);
    }
    bus.clear();
}

bool Xvfb::screenshot(XvfbScreen* out) const {
    // Asked of the server, not read from its framebuffer file: the server draws the
    // pointer's cursor into that file (it has no cursor plane), so a probe where the
    // pointer rests, as after a click, read the cursor instead of the window below it.
    std::lock_guard<std::mutex> lock(shot_m);
    if (!shot_display) shot_display = XOpenDisplay(display.c_str());
    Display* d = static_cast<Display*>(shot_display);
    if (!d) return false;
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return false;
    const bool ok = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                    img->blue_mask == 0xFF;
    if (ok) {
        out->width = w;
        out->height = h;
        out->pixels.resize(size_t(w) * size_t(h));
        uint32_t* to = out->pixels.data();
        for (int y = 0; y < h; ++y) {
            const auto* p = reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * size_t(img->bytes_per_line);
            for (int x = 0; x < w; ++x, p += 4)
                *to++ = img->byte_order == LSBFirst ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                                    : uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        }
    }
    XDestroyImage(img);
    return ok;
}

int Xvfb::dialogs() const {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return -1;
    // A window may go between the listing and the look at it: that error is no failure.
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
            Atom actual = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* prop = nullptr;
            if (XGetWindowProperty(d, kids[i], type, 0, 1, False, XA_ATOM, &actual, &format, &items, &after, &prop) ==
                    Success &&
                prop) {
                if (items == 1 && format == 32 && *reinterpret_cast<Atom*>(prop) == dialog) ++count;
                XFree(prop);
            }
        }
        if (kids) XFree(kids);
    }
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return count;
}

bool Xvfb::wait_white() const {
    XvfbScreen shot;
    return wait_until([&] { return screenshot(&shot) && shot.at(5, 5) == 0xFFFFFF; });
}

void Xvfb::stop() {
    {
        // Closed while the server still answers: Xlib ends the process on a lost server.
        std::lock_guard<std::mutex> lock(shot_m);
        if (shot_display) XCloseDisplay(static_cast<Display*>(shot_display));
        shot_display = nullptr;
    }
    stop_bus();
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int st;
        ::waitpid(pid, &st, 0);
        pid = -1;
    }
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        dir.clear();
    }
}

namespace {
Display* dpy_of(void* d) { return static_cast<Display*>(d); }
}  // namespace

bool xvfb_near(uint32_t got, uint32_t want, int within) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (a - b > within || b - a > within) return false;
    }
    return true;
}

bool xvfb_all_seen(const XvfbScreen& shot, const std::vector<XvfbProbe>& probes) {
    for (const XvfbProbe& p : probes)
        if (p.x < 0 || p.y < 0 || p.x >= shot.width || p.y >= shot.height || !xvfb_near(shot.at(p.x, p.y), p.rgb))
            return false;
    return true;
}

std::string xvfb_describe(const XvfbScreen& shot, const std::vector<XvfbProbe>& probes) {
    std::ostringstream out;
    for (const XvfbProbe& p : probes) {
        out << "\n  " << p.what << " (" << p.x << ", " << p.y << "): ";
        if (p.x < 0 || p.y < 0 || p.x >= shot.width || p.y >= shot.height)
            out << "off the screen";
        else
            out << std::hex << shot.at(p.x, p.y) << " want " << p.rgb << std::dec;
    }
    return out.str();
}

bool xvfb_wait_for(const Xvfb& x, ProgramHandle* h, const std::vector<XvfbProbe>& probes, XvfbScreen* shot) {
    // Seen, and still seen 100 ms on: a window that moves or grows shows its old contents
    // for a moment before the next picture, and such a moment is not the state asked for.
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> since;
    return program_poll(h, [&] {
        if (!x.screenshot(shot) || !xvfb_all_seen(*shot, probes)) {
            since.reset();
            return false;
        }
        if (!since) since = clock::now();
        return clock::now() - *since >= std::chrono::milliseconds(100);
    });
}

bool XvfbClient::open(const std::string& name) {
    // A window that went away between a look and a request is an answer, not the end
    // of the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display = XOpenDisplay(name.c_str());
    return display != nullptr;
}

XvfbClient::~XvfbClient() {
    if (display) XCloseDisplay(dpy_of(display));
}

unsigned long XvfbClient::wait_window(ProgramHandle* h) {
    Display* d = dpy_of(display);
    Window found = 0;
    program_poll(h, [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.c_class == InputOutput)
                found = children[i];
        }
        if (children) XFree(children);
        return found != 0;
    });
    return found;
}

bool XvfbClient::geometry(unsigned long window, int* x, int* y, int* w, int* h) {
    Display* d = dpy_of(display);
    XWindowAttributes a;
    Window child = 0;
    if (!XGetWindowAttributes(d, window, &a) ||
        !XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child))
        return false;
    *w = a.width;
    *h = a.height;
    return true;
}

bool XvfbClient::wait_size(ProgramHandle* h, unsigned long window, int w, int hh) {
    return program_poll(h, [&] {
        int x = 0, y = 0, cw = 0, ch = 0;
        return geometry(window, &x, &y, &cw, &ch) && cw == w && ch == hh;
    });
}

void XvfbClient::resize(unsigned long window, int w, int h) {
    XResizeWindow(dpy_of(display), window, unsigned(w), unsigned(h));
    XSync(dpy_of(display), False);
}

namespace {

// The XTest extension's entries, from its library without its development files; null
// when the library, an entry or the server's extension is missing.
struct XTest {
    int (*motion)(Display*, int, int, int, unsigned long);
    int (*button)(Display*, unsigned, int, unsigned long);
    int (*key)(Display*, unsigned, int, unsigned long);
};
const XTest* xtest(Display* d) {
    static void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib) return nullptr;
    static const XTest entries{
        reinterpret_cast<decltype(XTest::motion)>(dlsym(lib, "XTestFakeMotionEvent")),
        reinterpret_cast<decltype(XTest::button)>(dlsym(lib, "XTestFakeButtonEvent")),
        reinterpret_cast<decltype(XTest::key)>(dlsym(lib, "XTestFakeKeyEvent"))};
    if (!entries.motion || !entries.button || !entries.key) return nullptr;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(d, "XTEST", &opcode, &event, &error) ? &entries : nullptr;
}

}  // namespace

bool XvfbClient::click(int x, int y) {
    Display* d = dpy_of(display);
    if (!move(x, y)) return false;
    const XTest* t = xtest(d);
    t->button(d, 1, True, 0);
    t->button(d, 1, False, 0);
    XSync(d, False);
    return true;
}

bool XvfbClient::move(int x, int y) {
    Display* d = dpy_of(display);
    const XTest* t = xtest(d);
    if (!t) return false;
    t->motion(d, -1, x, y, 0);
    XSync(d, False);
    return true;
}

bool XvfbClient::key(unsigned long keysym) {
    Display* d = dpy_of(display);
    const XTest* t = xtest(d);
    const KeyCode code = XKeysymToKeycode(d, KeySym(keysym));
    if (!t || code == 0) return false;
    t->key(d, code, True, 0);
    t->key(d, code, False, 0);
    XSync(d, False);
    return true;
}

unsigned long XvfbClient::dialog(std::string* caption) {
    Display* d = dpy_of(display);
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // One property's bytes, empty when the window has none (or is gone).
    const auto property = [&](Window w, Atom prop, Atom want, int* format) {
        Atom actual = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string bytes;
        if (XGetWindowProperty(d, w, prop, 0, 1024, False, want, &actual, format, &items, &after, &data) == Success &&
            data) {
            const size_t size = *format == 32 ? items * sizeof(long) : items;
            if (actual == want) bytes.assign(reinterpret_cast<char*>(data), size);
            XFree(data);
        }
        return bytes;
    };
    // Top-level windows, or the windows inside a window manager's frames.
    std::function<Window(Window, int)> search = [&](Window w, int depth) -> Window {
        Window root = 0, parent = 0, *kids = nullptr, found = 0;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
            int format = 0;
            const std::string t = property(kids[i], type, XA_ATOM, &format);
            if (t.size() >= sizeof(long) && Atom(*reinterpret_cast<const long*>(t.data())) == dialog_type) {
                found = kids[i];
                if (caption) *caption = property(kids[i], name, utf8, &format);
            } else if (depth < 2) {
                found = search(kids[i], depth + 1);
            }
        }
        if (kids) XFree(kids);
        return found;
    };
    return search(DefaultRootWindow(d), 0);
}

unsigned long XvfbClient::window_at(int x, int y) {
    Display* d = dpy_of(display);
    Window from = DefaultRootWindow(d), child = 0, at = 0;
    int wx = x, wy = y;
    while (XTranslateCoordinates(d, DefaultRootWindow(d), from, x, y, &wx, &wy, &child) && child) at = from = child;
    return at;
}

void XvfbClient::close_request(unsigned long window) {
    Display* d = dpy_of(display);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, Window(window), False, NoEventMask, &e);
    XSync(d, False);
}

void XvfbClient::focus(unsigned long window) {
    Display* d = dpy_of(display);
    XSetInputFocus(d, Window(window), RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}
