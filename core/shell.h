// Program path and folders, settings files, executable trailer, named mutexes,
// starting other programs, the screen-saver command line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int PATH_BUF = 261;

// Engine paths are CP932 with "\" separators. The base folders are stand-in roots that the
// platform maps to the real folders (any name, any length): "g:" the game folder, "p:"
// the program's folder, "a:" application data, "d:" documents (platform/path.h).
extern char g_exe_path[PATH_BUF];        // the real program file: "p:\" and its name
extern char g_instance_name[PATH_BUF];   // per-game mutex: a key of the program path in the game folder
extern char g_game_dir[PATH_BUF];        // the game folder (GAME_DIR or the program's folder): "g:\"
extern char g_folder_mutex_name[PATH_BUF];  // per-folder mutex: a key of the real game folder
extern char g_project_dir[PATH_BUF];
extern char g_appdata_dir[PATH_BUF];     // "a:"
extern char g_documents_dir[PATH_BUF];   // "d:"
extern char g_save_dir[PATH_BUF];

extern uint8_t g_release_mode;
extern uint8_t g_embedded_data;
extern uint8_t g_saver_build;
extern uint8_t g_folder_read_only;
extern uint32_t g_data_base;
extern uint32_t g_exe_plain_size;  // S: where appended data begins
extern uint64_t g_exe_total_size;  // T: the program file's size
extern int32_t g_argc;             // game arguments kept, at most 8
extern char** g_argv;              // 9 slots: program path, then the game arguments ("" when missing)
// Where the game's data comes from as the process starts: no release, no appended data,
// no screen-saver build, a writable folder, no trailer read. The folders and the command
// line are what the process was started with.
void shell_reset_state();

constexpr int MUTEX_SLOT_COUNT = 3;
extern int g_mutex_slots[MUTEX_SLOT_COUNT];  // held lock handles, -1 when empty
// Start-up mutex name (slot 0).
inline constexpr const char* APP_STARTUP_MUTEX = "bfziow7";

// The Linux command line: `kavrin [GAME_DIR] [game arguments...]`. The first argument is
// GAME_DIR when it names an existing folder; GAME_DIR then stands for the program's folder.
void app_set_command_line(int argc, char** argv);
// The first argument when it looks like a path (a "/" after its first character) but
// names no folder: start-up refuses it. nullptr otherwise.
const char* shell_bad_game_dir_arg();

// Fills the folders: 0, or -1 after a message when the program file's name cannot be
// carried in CP932.
int app_init_paths();
int cfg_load();
int cfg_load_save_path();
int app_check_exe_trailer();
uint32_t app_read_exe_size();
uint64_t app_read_trailer();
int app_trailer_present();
void app_copy_args();
int app_saver_cmdline();
int app_create_named_mutex(int slot, const char* name);
// Takes the start-up mutex into slot 0, waiting a few seconds while another program's
// start-up holds it: 0 taken, 1 still held when the wait ran out, -1 failed.
int app_take_startup_mutex();
void app_release_mutex(int slot);
void app_release_mutexes();
// Shows why the last app_create_named_mutex failed (-1): the lock file and the reason.
void app_report_mutex_failure();
// Shows that the start-up mutex stayed held for the whole wait.
void app_report_startup_busy();
int app_notify_running_instance(const char* class_name);
void app_request_close();
void app_run_program(const char* command_line);
// Opens an engine path the way a shell would: a program is started with the parameters
// (split at blanks, double quotes grouping) and, with wait, waited for; anything else,
// and an address with a scheme ("http:", "mailto:" ...), opens through xdg-open. 0
// started; -1 when nothing is there or it could not be started (shown to nobody: a line
// on standard error).
int app_shell_run(const char* file, const char* parameters, int wait);
int app_probe_writable();
int app_check_bin_resource();

// The window module sets this: close window 0 without asking (close mode 2). Until
// then a close request only raises the quit byte.
extern void (*g_request_close_window)();

// The screen-saver preview bitmap: a BMP (24 bits per pixel, 40-byte information header,
// pixels from byte 54) stored after the trailer.
struct SaverPreview {
    uint8_t info[40];             // the BMP information header, the drawing header
    int32_t width;
    int32_t height;               // rows as stored (negative height: top-down)
    std::vector<uint8_t> pixels;  // |height| rows of the BMP row stride
};
// Parses a preview bitmap: 0, or -1 when the header or the pixels do not fit the bytes.
int app_saver_parse_preview(const uint8_t* data, size_t size, SaverPreview* out);
// Reads the preview bitmap from the program file (size at S + 8, bytes from S + 16): 0 or -1.
int app_saver_load_bitmap(SaverPreview* out);
// Parses trailer bytes read at S (may be short): 1 with the magic (fills base and saver
// size), 0 without.
int app_parse_trailer(const uint8_t* data, size_t size, uint32_t* base, uint32_t* saver_size);
