// Program path and folders, settings files, executable trailer, named mutexes,
// starting other programs, the screen-saver command line.
#pragma once
#include <cstdint>

constexpr int PATH_BUF = 261;

extern char g_exe_path[PATH_BUF];
extern char g_instance_name[PATH_BUF];
extern char g_game_dir[PATH_BUF];
extern char g_folder_mutex_name[PATH_BUF];
extern char g_project_dir[PATH_BUF];
extern char g_appdata_dir[PATH_BUF];
extern char g_documents_dir[PATH_BUF];
extern char g_save_dir[PATH_BUF];

extern uint8_t g_release_mode;
extern uint8_t g_embedded_data;
extern uint8_t g_saver_build;
extern uint32_t g_data_base;
extern int32_t g_argc;
extern char** g_argv;

// The Linux command line: `kavrin [GAME_DIR]`; GAME_DIR stands for the program's folder.
void app_set_command_line(int argc, char** argv);

void app_init_paths();
int cfg_load();
int cfg_load_save_path();
int app_check_exe_trailer();
void app_copy_args();
int app_saver_cmdline();
int app_create_named_mutex(int slot, const char* name);
void app_release_mutex(int slot);
void app_release_mutexes();
int app_notify_running_instance(const char* class_name);
void app_request_close();
void app_run_program(const char* command_line);
int app_shell_run(const char* file, const char* parameters, int wait);
int app_probe_writable();
int app_check_bin_resource();
