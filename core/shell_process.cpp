// Close requests and starting other programs (this one again, or a file the script names).
#include <cstring>
#include <string>
#include <vector>

#include "core/quit.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "core/sjis.h"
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

namespace {
// The length of the "scheme:" an address starts with (a letter, then letters, digits, "+",
// "-" or "."), 0 for anything else. One letter is a drive ("c:\..."), not a scheme.
size_t scheme_length(const char* s) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(s[0])) return 0;
    size_t n = 1;
    while (letter(s[n]) || (s[n] >= '0' && s[n] <= '9') || s[n] == '+' || s[n] == '-' || s[n] == '.') ++n;
    return n >= 2 && s[n] == ':' ? n + 1 : 0;
}

// An address as the script wrote it, as far as that can be told: the file command turned
// every single-byte "/" into "\" (an address holds no "\" of its own) and lower-cased the
// letters, which leaves the scheme as an address writes it.
std::string address_of(const char* file) {
    std::string a = file;
    for (size_t i = 0; i < a.size(); i += size_t(sjis_char_len(a.c_str() + i)))
        if (a[i] == '\\') a[i] = '/';
    return a;
}

// The shell's answer is shown to nobody; a line on standard error says what failed.
void note_not_opened(const char* file) { plat_note(plat_cp932_to_utf8(file) + " could not be opened"); }
}  // namespace

int app_shell_run(const char* file, const char* parameters, int wait) {
    if (!file || !*file) return -1;
    // A web or mail address goes to the desktop's opener: it names no file here.
    if (scheme_length(file) > 0) {
        if (plat_open_with_desktop(plat_cp932_to_utf8(address_of(file))) == 0) return 0;
        note_not_opened(file);
        return -1;
    }
    std::string path = plat_map_path(file);
    // A bare name is a file in the current folder, as the checks below take it, never a
    // program looked up in PATH.
    if (path.find('/') == std::string::npos) path = "./" + path;
    const int kind = plat_path_kind(path);
    std::vector<std::string> argv;
    long pid = 0;
    int started = -1;
    if (kind == PLAT_PATH_NONE) {
        // Nothing there to start or open.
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
        note_not_opened(file);
        return -1;
    }
    // A program nobody waits for is still reaped when it ends, not only when we exit.
    if (wait) plat_wait(pid);
    else plat_process_release(pid);
    return 0;
}
