/*
 * Watches another program's processes from outside through /proc and names the desktops the box
 * tests run on. A snapshot of the box process and its children is taken first, each with its start
 * time; the later wait compares those times to tell the same process from a newer one that got its
 * id. The remaining functions read single facts about a process or filter its output, and keep no
 * state.
 */
#include "tests/support/desktop_box.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/zenity_path.h"

namespace {

// The start time of a process (field 22 of its stat line), 0 when it is gone; its state
// in *state.
long long start_time(long pid, char* state = nullptr) {
    const std::string stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program name in brackets and may itself hold spaces or brackets, so
    // fields are counted from after the last ')'. Skipping it and the space puts the state, field
    // 3, first in the stream.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long long value = 0;
    for (int k = 3; k <= 22 && in >> field; ++k) {
        if (k == 3 && state) *state = field.empty() ? 0 : field[0];
        if (k == 22) value = std::atoll(field.c_str());
    }
    return value;
}

bool ended(const DesktopBoxProcess& p) {
    char state = 0;
    const long long started = start_time(p.pid, &state);
    // Gone, replaced by another process under the same id, or dead and only waiting to be reaped:
    // each counts as ended.
    return started == 0 || started != p.started || state == 'Z' || state == 'X';
}

std::string exe_of(long pid) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : target.string();
}

}  // namespace

DesktopBoxProcesses desktop_box_processes(long game_pid) {
    DesktopBoxProcesses out;
    const std::string exe = exe_of(game_pid);
    for (long child : child_processes(game_pid)) {
        // An unreadable image gives an empty name; without the first check it would match a child
        // whose image cannot be read either.
        if (exe.empty() || exe_of(child) != exe) continue;
        out.box = {child, start_time(child)};
        out.all.push_back(out.box);
        for (long grandchild : child_processes(child)) out.all.push_back({grandchild, start_time(grandchild)});
        break;
    }
    return out;
}

std::string desktop_box_still_running(const DesktopBoxProcesses& p) {
    const auto all_ended = [&] {
        for (const DesktopBoxProcess& q : p.all)
            if (!ended(q)) return false;
        return true;
    };
    if (wait_until(all_ended)) return "";
    std::string running;
    for (const DesktopBoxProcess& q : p.all)
        if (!ended(q)) running += (running.empty() ? "" : ", ") + std::to_string(q.pid) + " " + exe_of(q.pid);
    return running;
}

int thread_count(long pid) {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

std::string error_output_of(long pid) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", ec);
    return ec ? std::string() : target.string();
}

std::string sanitizer_lines(const std::string& output) {
    std::istringstream in(output);
    std::string found;
    for (std::string line; std::getline(in, line);)
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
            found += line + "\n";
    return found;
}

std::vector<BoxDesktop> box_desktops() {
    std::vector<BoxDesktop> out;
    for (bool zenity : {true, false}) {
        // Without a manager the wm value is only a filler. Each zenity choice gives three
        // desktops, six in all.
        out.push_back({false, WmKind::OPENBOX, zenity});
        for (WmKind wm : {WmKind::OPENBOX, WmKind::XFWM4}) out.push_back({true, wm, zenity});
    }
    return out;
}

std::string box_desktop_name(const BoxDesktop& d) {
    const char* wm = !d.manager ? "NoWindowManager" : d.wm == WmKind::XFWM4 ? "UnderXfwm4" : "UnderOpenbox";
    return std::string(wm) + "_" + zenity_path_name(d.zenity);
}
