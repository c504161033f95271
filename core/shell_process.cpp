// Close requests and starting other programs (this one again, or a file the script names).
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/folders.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"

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
    plat_spawn(argv, nullptr);
}

int app_shell_run(const char* file, const char* parameters, int wait) {
    if (!file || !*file) return -1;
    std::string path = plat_map_path(file);
    // A bare name is a file in the current folder, as the checks below take it, never a
    // program looked up in PATH.
    if (path.find('/') == std::string::npos) path = "./" + path;
    std::vector<std::string> argv{path};
    if (parameters) {
        // Parameters are split at spaces; there is no shell to interpret them.
        std::string params = plat_cp932_to_utf8(parameters);
        size_t i = 0;
        while (i < params.size()) {
            size_t j = params.find(' ', i);
            if (j == std::string::npos) j = params.size();
            if (j > i) argv.push_back(params.substr(i, j - i));
            i = j + 1;
        }
    }
    long pid = 0;
    // A program that is not there, or cannot run here (the settings program is a
    // Windows program), is reported instead of failing silently.
    if (plat_path_kind(path) != PLAT_PATH_FILE || plat_spawn(argv, &pid) != 0) {
        err_msgbox("", "%s を起動できませんでした。", file);
        return -1;
    }
    if (wait) plat_wait(pid);
    return -1;
}
