/*
 * Merges window events from an X server, notes from the test and trace lines from a program's
 * output into one log. A background thread collects the events while other calls append from their
 * callers' threads, so a mutex guards the shared list. Entries are stored as they arrive and
 * sorted only when the text is made.
 */
#include "tests/support/x_timeline.h"

#include <poll.h>
#include <time.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000LL + ts.tv_nsec / 1000000LL;
}

std::string describe(const XEvent& e) {
    std::ostringstream out;
    // The stream keeps its base, so the cases with coordinates switch back to decimal after the
    // window id.
    out << "server: window 0x" << std::hex;
    switch (e.type) {
    case CreateNotify:
        out << e.xcreatewindow.window << std::dec << " created at " << e.xcreatewindow.x << " " << e.xcreatewindow.y
            << ", " << e.xcreatewindow.width << " x " << e.xcreatewindow.height;
        break;
    case MapNotify: out << e.xmap.window << " mapped"; break;
    case UnmapNotify: out << e.xunmap.window << " unmapped"; break;
    case DestroyNotify: out << e.xdestroywindow.window << " destroyed"; break;
    case ReparentNotify: out << e.xreparent.window << " reparented to 0x" << e.xreparent.parent; break;
    case ConfigureNotify:
        out << e.xconfigure.window << std::dec << " at " << e.xconfigure.x << " " << e.xconfigure.y << ", "
            << e.xconfigure.width << " x " << e.xconfigure.height;
        break;
    default: return "";
    }
    return out.str();
}

}  // namespace

bool XTimeline::start(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return false;
    // Selected before the thread starts: nothing that comes after this call is missed.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    note("watching the server's top-level windows");
    watcher = std::thread([this, d] {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        while (!stop.load()) {
            // Xlib may hold events already read from the socket, which poll would not see, so its
            // queue is emptied before each sleep. The 20 ms limit lets the loop notice the stop
            // flag when no event comes.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                const std::string what = describe(e);
                if (what.empty()) continue;
                std::lock_guard<std::mutex> g(m);
                lines.emplace_back(now_ms(), what);
            }
            ::poll(&p, 1, 20);
        }
        XCloseDisplay(d);
    });
    return true;
}

XTimeline::~XTimeline() {
    stop.store(true);
    if (watcher.joinable()) watcher.join();
}

void XTimeline::note(const std::string& what) {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(now_ms(), "test: " + what);
}

void XTimeline::take(const std::string& program_output) {
    std::istringstream in(program_output);
    std::lock_guard<std::mutex> g(m);
    for (std::string line; std::getline(in, line);) {
        long long at = 0;
        char rest[512] = {};
        // Both fields must match, so other output is skipped. The program's own time is kept,
        // which lines up with now_ms only if both read the same clock.
        if (std::sscanf(line.c_str(), "kavrin-trace %lld %511[^\n]", &at, rest) == 2)
            lines.emplace_back(at, std::string("program: ") + rest);
    }
}

std::string XTimeline::text() const {
    std::vector<std::pair<long long, std::string>> all;
    {
        std::lock_guard<std::mutex> g(m);
        all = lines;
    }
    // Stable, so entries of the same millisecond keep their stored order. Times then count from
    // the earliest: 5000 and 5012 print as 0 ms and 12 ms.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::ostringstream out;
    const long long t0 = all.empty() ? 0 : all.front().first;
    for (const auto& [at, what] : all) out << "\n  " << (at - t0) << " ms  " << what;
    return out.str();
}
