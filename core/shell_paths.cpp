// The program's folders and the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/sjis.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/exe.h"
#include "platform/folders.h"
#include "platform/path.h"
#include "platform/text.h"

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
uint8_t g_folder_read_only;
uint32_t g_data_base;
uint32_t g_exe_plain_size;
uint64_t g_exe_total_size;
int32_t g_argc;
char** g_argv;

namespace {

constexpr int ARG_SLOTS = 9;

int g_raw_argc;
char** g_raw_argv;
bool g_has_game_dir_arg;
bool g_bad_game_dir_arg;

// The stand-in roots of the engine's folders.
constexpr char ROOT_GAME = 'g';
constexpr char ROOT_PROGRAM = 'p';
constexpr char ROOT_APPDATA = 'a';
constexpr char ROOT_DOCUMENTS = 'd';

// A short key for a native path of any length: 64-bit FNV-1a of its bytes, in hex.
std::string key_of(std::string_view native) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : native) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Does the string end with "\" as a whole character (a trail byte 0x5C does not count)?
bool ends_with_separator(const char* s) {
    bool last_sep = false;
    for (const char* p = s; *p;) {
        int n = sjis_char_len(p);
        last_sep = n == 1 && *p == '\\';
        p += n;
    }
    return last_sep;
}

std::string parent_folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool shell_copy_path(char* dst, std::string_view text) {
    if (text.size() >= size_t(PATH_BUF) || text.find('\0') != std::string_view::npos) {
        dst[0] = '\0';
        return false;
    }
    std::memcpy(dst, text.data(), text.size());
    dst[text.size()] = '\0';
    return true;
}

std::string shell_engine_path(std::string_view real_path) {
    std::string p = plat_utf8_to_cp932(real_path);
    // "/" is never a CP932 trail byte, so this cannot split a character.
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

std::string shell_game_file(std::string_view name) {
    std::string p = g_game_dir;
    if (!p.empty() && !ends_with_separator(p.c_str())) p += '\\';
    p += name;
    return plat_map_path(p);
}

void app_set_command_line(int argc, char** argv) {
    g_raw_argc = argv ? argc : 0;
    g_raw_argv = argv;
    g_has_game_dir_arg = g_raw_argc > 1 && argv[1] && plat_path_kind(argv[1]) == PLAT_PATH_DIR;
    // Switches ("/kscfg", "/info", the screen-saver "/s") and script arguments hold no
    // "/" after their first character; a path that names no folder is a mistyped
    // GAME_DIR, which must not run the game beside the program instead.
    g_bad_game_dir_arg = g_raw_argc > 1 && argv[1] && !g_has_game_dir_arg && argv[1][0] &&
                         std::strchr(argv[1] + 1, '/') != nullptr;
}

void shell_reset_state() {
    g_release_mode = 0;
    g_embedded_data = 0;
    g_saver_build = 0;
    g_folder_read_only = 0;
    g_data_base = 0;
    g_exe_plain_size = 0;
    g_exe_total_size = 0;
}

const char* shell_bad_game_dir_arg() { return g_bad_game_dir_arg ? g_raw_argv[1] : nullptr; }

const char* shell_game_dir_arg() { return g_has_game_dir_arg ? g_raw_argv[1] : nullptr; }

int shell_game_arg_count() {
    if (g_raw_argc <= 0) return 1;
    return g_raw_argc - (g_has_game_dir_arg ? 1 : 0);
}

const char* shell_game_arg(int i) {
    if (i < 0 || i >= shell_game_arg_count()) return "";
    if (g_raw_argc <= 0) return "";
    const char* a = g_raw_argv[i == 0 ? 0 : i + (g_has_game_dir_arg ? 1 : 0)];
    return a ? a : "";
}

int app_init_paths() {
    const std::string exe = plat_exe_path();
    const std::string program_folder = parent_folder(exe);
    std::string folder;
    if (const char* dir = shell_game_dir_arg()) folder = plat_real_path(dir);
    if (folder.empty()) folder = program_folder;
    const std::string exe_name = exe.substr(exe.rfind('/') + 1);

    // The engine sees its folders only as stand-in roots, whatever their real names.
    std::string game = plat_root_set(ROOT_GAME, folder) + "\\";
    shell_copy_path(g_game_dir, game);
    shell_copy_path(g_appdata_dir, plat_root_set(ROOT_APPDATA, plat_appdata_dir()));
    shell_copy_path(g_documents_dir, plat_root_set(ROOT_DOCUMENTS, plat_documents_dir()));
    std::string name;
    if (!plat_utf8_to_cp932_exact(exe_name, &name) || name.size() + 3 >= size_t(PATH_BUF)) {
        g_exe_path[0] = '\0';
        err_msgbox("", "プログラムファイル名 [%s] を扱えません。", plat_utf8_to_cp932(exe).c_str());
        return -1;
    }
    shell_copy_path(g_exe_path, plat_root_set(ROOT_PROGRAM, program_folder) + "\\" + name);

    // The keys name the real folders, which the roots do not: one lock per game folder,
    // and per game the program as if it lay in its folder, so one binary can run several
    // games side by side.
    shell_copy_path(g_folder_mutex_name, "folder:" + key_of(folder));
    shell_copy_path(g_instance_name, "game:" + key_of(folder + "/" + exe_name));
    return 0;
}

void app_copy_args() {
    if (!g_argv) {
        g_argv = static_cast<char**>(std::calloc(ARG_SLOTS, sizeof(char*)));
        if (!g_argv) return;
    }
    const int given = shell_game_arg_count() - 1;
    g_argc = given < 0 ? 0 : (given > 8 ? 8 : given);
    for (int i = 0; i < ARG_SLOTS; ++i) {
        std::free(g_argv[i]);
        const std::string text = i <= g_argc ? plat_utf8_to_cp932(shell_game_arg(i)) : std::string();
        g_argv[i] = static_cast<char*>(std::malloc(text.size() + 1));
        if (g_argv[i]) std::memcpy(g_argv[i], text.c_str(), text.size() + 1);
    }
}

int app_probe_writable() {
    if (!plat_probe_writable(plat_map_path(g_project_dir), "ini")) g_folder_read_only = 1;
    return 0;
}
