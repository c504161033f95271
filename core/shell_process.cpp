// Close requests and starting other programs (this one again, or a file the script names).
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/folders.h"
#include "platform/host_files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"

void (*g_request_close_window)() = nullptr;

void app_request_close() {
    g_quit.store(1);
    if (g_request_close_window) g_request_close_window();
}

void app_run_program(const char* command_line) {
    if (!command_line || !*command_line) return;
    std::vector<std::string> argv{plat_map_path(command_line)};
    // Starting this program again: it must find the same game folder.
    const char* dir = shell_game_dir_arg();
    if (dir && std::strcmp(command_line, g_exe_path) == 0) argv.emplace_back(dir);
    long pid = 0;
    if (plat_spawn(argv, &pid) == 0) plat_process_release(pid);
}

int app_shell_run(const char* file, const char* parameters, int wait) {
    if (!file || !*file) return -1;
    std::string path = plat_map_path(file);
    // A bare name is a file in the current folder, as the checks below take it, never a
    // program looked up in PATH.
    if (path.find('/') == std::string::npos) path = "./" + path;
    const int kind = plat_path_kind(path);
    std::vector<std::string> argv;
    long pid = 0;
    int started = -1;
    if (kind == PLAT_PATH_NONE) {
        // Nothing there to start or open: said here, since xdg-open would only fail
        // out of sight.
    } else if (plat_is_program(path)) {
        argv.push_back(path);
        // There is no shell to interpret the parameters: blanks separate them and double
        // quotes group words.
        if (parameters)
            for (std::string& w : plat_split_command(plat_cp932_to_utf8(parameters))) argv.push_back(std::move(w));
        started = plat_spawn(argv, &pid);
    } else {
        // A document or folder opens in the desktop's program for it. That program is not
        // our child, so there is nothing to wait for.
        started = plat_open_with_desktop(path);
        wait = 0;
    }
    if (started != 0) {
        err_msgbox("", "%s を起動できませんでした。", file);
        return -1;
    }
    // A program nobody waits for is still reaped when it ends, not only when we exit.
    if (wait) plat_wait(pid);
    else plat_process_release(pid);
    return 0;
}
