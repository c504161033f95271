// The save-as and folder dialogs: the desktop's dialog program (zenity) started without
// a shell, its answer read from its output. Without a display, or without the program,
// the dialog answers as cancelled.
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {

const char* k_dialog_program = "zenity";

std::string utf8(const char* cp932) { return plat_cp932_to_utf8(cp932 ? cp932 : ""); }

// Runs the dialog; 1 with the chosen path's engine form, 0 for anything else.
int ask(std::vector<std::string> argv, std::string* out) {
    if (!plat_ui_can_show()) return 0;
    std::string answer;
    if (plat_run_capture(argv, &answer) != 0) return 0;  // cancelled, or no such program
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    // One path is asked for; a name the engine's text cannot carry is no answer it can use.
    std::string engine;
    if (answer.empty() || answer.find('\n') != std::string::npos || !plat_engine_path(answer, &engine)) return 0;
    if (out) *out = std::move(engine);
    return 1;
}

}  // namespace

int plat_ui_save_dialog(const PlatSaveDialog* d, std::string* out) {
    if (!d) return 0;
    std::vector<std::string> argv{k_dialog_program, "--file-selection", "--save", "--confirm-overwrite",
                                  "--title=" + utf8(d->title)};
    if (d->filter_pattern && *d->filter_pattern)
        argv.push_back("--file-filter=" + utf8(d->filter_name) + " | " + utf8(d->filter_pattern));
    if (d->initial && *d->initial) argv.push_back("--filename=" + plat_map_path(d->initial));
    return ask(std::move(argv), out);
}

int plat_ui_folder_dialog(const PlatFolderDialog* d, std::string* out) {
    if (!d) return 0;
    std::vector<std::string> argv{k_dialog_program, "--file-selection", "--directory", "--title=" + utf8(d->title)};
    // A trailing "/" opens the folder itself rather than selecting it in its parent.
    if (d->initial && *d->initial) {
        std::string folder = plat_map_path(d->initial);
        if (folder.empty() || folder.back() != '/') folder += '/';
        argv.push_back("--filename=" + folder);
    }
    return ask(std::move(argv), out);
}
