// The error dialog's edit button: open the failing script at its line in the
// user's editor, with the argument form that editor understands.
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "platform/ascii.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {

enum EditorArgs : uint8_t { ARG_LINE, ARG_PATH, ARG_QUOTE };

struct EditorForm {
    const char* program;
    const char* format;
    EditorArgs args[4];
    int nargs;
};

// Tried in order; the first program name that matches (case ignored) wins.
constexpr EditorForm k_editors[] = {
    {"apsaly.exe", " /j%d %s", {ARG_LINE, ARG_PATH}, 2},
    {"EmEditor.exe", " %c%s%c /l %d", {ARG_QUOTE, ARG_PATH, ARG_QUOTE, ARG_LINE}, 4},
    {"Ginnie.exe", " %c%s%c /r%d", {ARG_QUOTE, ARG_PATH, ARG_QUOTE, ARG_LINE}, 4},
    {"GinnieFE.exe", " %c%s%c /r%d", {ARG_QUOTE, ARG_PATH, ARG_QUOTE, ARG_LINE}, 4},
    {"Jcref.exe", " %c%s%c /r%d", {ARG_QUOTE, ARG_PATH, ARG_QUOTE, ARG_LINE}, 4},
    {"JmEdit2.exe", " %c%s%c/%d", {ARG_QUOTE, ARG_PATH, ARG_QUOTE, ARG_LINE}, 4},
    {"K2Editor.exe", " %s /j%d", {ARG_PATH, ARG_LINE}, 2},
    {"MIW.exe", " %c%s+%d%c", {ARG_QUOTE, ARG_PATH, ARG_LINE, ARG_QUOTE}, 4},
    {"oseditor2.exe", " /j%d %s", {ARG_LINE, ARG_PATH}, 2},
    {"otbedit.exe", " %s /r%d", {ARG_PATH, ARG_LINE}, 2},
    {"QXW32.exe", " -J%d %c%s%c", {ARG_LINE, ARG_QUOTE, ARG_PATH, ARG_QUOTE}, 4},
    {"tepa.exe", " /j%d %c%s%c", {ARG_LINE, ARG_QUOTE, ARG_PATH, ARG_QUOTE}, 4},
    {"TeraPad.exe", " /jl=%d %s", {ARG_LINE, ARG_PATH}, 2},
    {"whinny.exe", " %c%s/%d%c", {ARG_QUOTE, ARG_PATH, ARG_LINE, ARG_QUOTE}, 4},
    {"WZEDITOR.exe", " %s /j%d", {ARG_PATH, ARG_LINE}, 2},
    {"sakura.exe", " %c%s%c -Y=%d", {ARG_QUOTE, ARG_PATH, ARG_QUOTE, ARG_LINE}, 4},
    {"hidemaru.exe", " /j%d %c%s%c", {ARG_LINE, ARG_QUOTE, ARG_PATH, ARG_QUOTE}, 4},
};
// Any other editor gets the path alone, quoted: the argument text is split at
// blanks, and game folders often have blanks in their names.
constexpr EditorForm k_other_editor = {nullptr, " %c%s%c", {ARG_QUOTE, ARG_PATH, ARG_QUOTE}, 3};

}  // namespace

std::string err_editor_args(const char* program_name, const char* path, int32_t line) {
    const EditorForm* form = &k_other_editor;
    for (const EditorForm& e : k_editors) {
        if (program_name && plat_ascii_iequal(program_name, e.program)) {
            form = &e;
            break;
        }
    }
    ErrArg args[4];
    for (int k = 0; k < form->nargs; ++k) {
        switch (form->args[k]) {
        case ARG_LINE: args[k] = err_arg(line); break;
        case ARG_PATH: args[k] = err_arg(path ? path : ""); break;
        case ARG_QUOTE: args[k] = err_arg('"'); break;
        }
    }
    char out[4096];
    const size_t n = err_format(out, sizeof out, form->format, std::span<const ErrArg>(args, form->nargs));
    return std::string(out, n);
}

int util_path_file_name(char* out, size_t out_size, const char* path) {
    if (!out || out_size == 0) return 0;
    out[0] = '\0';
    if (!path) return 0;
    const char* name = nullptr;
    for (const char* p = path; *p; p += sjis_char_len(p))
        if (*p == '\\' || *p == '/') name = p + 1;
    if (!name || !*name) return 0;
    const size_t n = err_cut_length(name, std::strlen(name), out_size - 1);
    std::memcpy(out, name, n);
    out[n] = '\0';
    return 1;
}

// Called from the error dialog for its edit button (the dialog stays open).
void err_edit_script(const char* file, int32_t line) {
    const PlatUi* ui = plat_ui();
    const std::string engine_path = std::string(g_game_dir) + file;
    std::string path;
    // The editor starts in the working folder, the game folder: when the folder's real
    // name has no CP932 form, the script's name below it is enough.
    if (!plat_utf8_to_cp932_exact(plat_map_path(engine_path), &path)) path = plat_utf8_to_cp932(plat_map_path(file));
    char program[264] = {};
    if (!ui->find_editor(path.c_str(), program, sizeof program) || !program[0]) return;
    // A bare program name ("vim") has no separator: it is its own file name.
    char name[264];
    if (!util_path_file_name(name, sizeof name, program)) std::memcpy(name, program, sizeof name);
    const std::string args = err_editor_args(name, path.c_str(), line);
    ui->start_program(program, args.c_str());
}
