// What happened, in order, when an end-to-end test under X fails: the test's own steps
// (what it sent and when), the top-level windows' life on the server as a window manager
// sees it (created, mapped, moved, sized, unmapped), and the program's own trace (the
// lines KAVRIN_TRACE makes it write: events it took, windows shown, menus opened), all on
// the monotonic clock in milliseconds, so a failure tells which of them went wrong.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct XTimeline {
    // Watches the server's top-level windows from now on; false when it cannot connect.
    bool start(const std::string& display);
    ~XTimeline();
    // One step of the test's own.
    void note(const std::string& what);
    // Takes the program's trace lines out of its output, once it has ended.
    void take(const std::string& program_output);
    // Every line so far in order of time, the first line's time as 0.
    std::string text() const;

    mutable std::mutex m;
    std::vector<std::pair<long long, std::string>> lines;
    std::atomic<bool> stop{false};
    std::thread watcher;
};

// The environment entry that makes the program write its trace.
inline const char* const k_program_trace = "KAVRIN_TRACE=1";
