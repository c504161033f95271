// Stand-ins until the settings and process-shell module lands: a game runs from the
// folder given on the command line and every check passes.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/quit.h"
#include "core/shell.h"

// Supplies the shell's globals and calls in their simplest form, so that a game runs from a plain
// folder. The command line must be stored before the paths are built, since the folder comes from
// its argument 1, and the settings check then looks inside that folder. The remaining calls do
// nothing or return a constant, apart from the close request, which raises the quit flag.
char g_exe_path[PATH_BUF];
char g_instance_name[PATH_BUF];
char g_game_dir[PATH_BUF];
char g_folder_mutex_name[PATH_BUF];
char g_project_dir[PATH_BUF];
char g_appdata_dir[PATH_BUF];
char g_documents_dir[PATH_BUF];
char g_save_dir[PATH_BUF];
uint8_t g_release_mode;
uint8_t g_embedded_data;
uint8_t g_saver_build;
uint32_t g_data_base;
int32_t g_argc;
char** g_argv;

void app_set_command_line(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
}
void app_init_paths() {
    std::string dir = g_argc > 1 ? g_argv[1] : ".";
    // The slash lets file names be appended directly: "game" becomes "game/", while "game/" stays
    // as it is.
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::snprintf(g_game_dir, sizeof g_game_dir, "%s", dir.c_str());
    std::snprintf(g_project_dir, sizeof g_project_dir, "%s", dir.c_str());
}
int cfg_load() {
    std::string p = std::string(g_game_dir) + "kscfg.dat";
    // Opening is the whole test; the handle is closed at once and nothing is read from it.
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        std::fclose(f);
        return 0;
    }
    std::fprintf(stderr, "kavrin: settings file kscfg.dat could not be read\n");
    return -1;
}
int cfg_load_save_path() { return 0; }
int app_check_exe_trailer() { return 0; }
void app_copy_args() {}
int app_saver_cmdline() { return 0; }
int app_create_named_mutex(int, const char*) { return 0; }
void app_release_mutex(int) {}
void app_release_mutexes() {}
int app_notify_running_instance(const char*) { return 0; }
void app_request_close() { g_quit.store(1); }
void app_run_program(const char*) {}
int app_shell_run(const char*, const char*, int) { return -1; }
int app_probe_writable() { return 0; }
int app_check_bin_resource() { return 0; }
