// The desktop's message box of a program a test runs: the box process (the program's
// child running the program's own image) and what it started (the key watcher, SDL's
// process that shows the box), looked at from outside as a player's system sees them.
#pragma once
#include <string>
#include <vector>

#include "tests/support/window_manager.h"

struct ProgramHandle;

// A player's desktop as the box tests meet it: no window manager or one of those players
// run, with zenity on the PATH or without.
struct BoxDesktop {
    bool manager;
    WmKind wm;  // when manager
    bool zenity;
};
// Every such desktop.
std::vector<BoxDesktop> box_desktops();
// "NoWindowManager_WithZenity", "UnderXfwm4_WithoutZenity" and the like, for test names.
std::string box_desktop_name(const BoxDesktop& d);

struct DesktopBoxProcess {
    long pid = -1;
    long long started = 0;  // its start time, so that a reused id is not taken for it
};

struct DesktopBoxProcesses {
    DesktopBoxProcess box;                 // pid -1: none found
    std::vector<DesktopBoxProcess> all;    // the box process and the processes it started
};

// The box process of the program running as `game_pid` and its children, as they are now
// (asked once the box shows: SDL's process exists then).
DesktopBoxProcesses desktop_box_processes(long game_pid);
// Waits until every one of them has ended (or is a zombie waiting to be reaped); the ids
// still running when the hang guard ran out, as text, empty when all ended.
std::string desktop_box_still_running(const DesktopBoxProcesses& p);
// The threads of process `pid` now; 0 when it is gone.
int thread_count(long pid);
// Where the process's standard error goes (the target of its descriptor 2), empty when it
// cannot be read.
std::string error_output_of(long pid);
// The lines of a program's output that a sanitizer wrote (its reports and its summary),
// empty when there are none.
std::string sanitizer_lines(const std::string& output);
