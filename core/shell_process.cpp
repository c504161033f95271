// Named mutexes, close requests, starting other programs, the writability probe and the
// program's own resources.
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/folders.h"
#include "platform/lockfile.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/text.h"

int g_mutex_slots[MUTEX_SLOT_COUNT] = {-1, -1, -1};
void (*g_request_close_window)() = nullptr;

int app_create_named_mutex(int slot, const char* name) {
    if (slot < 0 || slot >= MUTEX_SLOT_COUNT || !name) return -1;
    app_release_mutex(slot);
    int handle = -1;
    int rc = plat_lock_take(name, &handle);
    if (rc != 0) return rc;  // 1: it already existed, the slot stays empty; -1: failed
    g_mutex_slots[slot] = handle;
    return 0;
}

void app_release_mutex(int slot) {
    if (slot < 0 || slot >= MUTEX_SLOT_COUNT) return;
    plat_lock_drop(g_mutex_slots[slot]);
    g_mutex_slots[slot] = -1;
}

void app_release_mutexes() {
    for (int i = 0; i < MUTEX_SLOT_COUNT; ++i) app_release_mutex(i);
}

void app_report_mutex_failure() {
    err_msgbox("", "ロックファイルを作成できませんでした。\n\n%s", plat_utf8_to_cp932(plat_lock_error()).c_str());
}

// Another process's windows cannot be looked up by class here. The callers reach this
// only after a game mutex turned out to be held, which already proves that a copy of
// the game runs, so the notice is always shown.
int app_notify_running_instance(const char*) {
    err_msgbox("", "ソフトウェアが起動中です。");
    return 1;
}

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

int app_probe_writable() {
    if (!plat_probe_writable(plat_map_path(g_project_dir), "ini")) g_folder_read_only = 1;
    return 0;
}

int app_check_bin_resource() {
    bool found = false;
    std::span<const uint8_t> res = plat_resource("KS_BIN", 148, &found);
    return found ? int(res.size()) : -1;
}
