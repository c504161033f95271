// The user-interface service: message boxes, the error dialog, the mouse cursor
// request and the editor that the error dialog's edit button starts. Texts are
// CP932 (the engine's own); the implementation converts at its boundary.
// Every entry may be called from any thread and never needs the main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum PlatUiButtons : uint8_t { PLAT_UI_OK, PLAT_UI_OK_CANCEL, PLAT_UI_YES_NO, PLAT_UI_YES_NO_CANCEL };
enum PlatUiIcon : uint8_t {
    PLAT_UI_ICON_NONE,
    PLAT_UI_ICON_INFORMATION,
    PLAT_UI_ICON_QUESTION,
    PLAT_UI_ICON_WARNING,
    PLAT_UI_ICON_ERROR
};
// Pressed buttons, numbered as scripts see them.
enum PlatUiAnswer : int { PLAT_UI_ANSWER_OK = 1, PLAT_UI_ANSWER_CANCEL = 2, PLAT_UI_ANSWER_YES = 6, PLAT_UI_ANSWER_NO = 7 };
// The error dialog's two buttons.
enum PlatErrAnswer : int { PLAT_ERR_EDIT = 1033, PLAT_ERR_EXIT = 1034 };

struct PlatMsgBox {
    const char* caption;     // null: the system's default caption
    const char* text;
    PlatUiButtons buttons;
    PlatUiIcon icon;
    uint8_t default_button;  // 0 first, 1 second, 2 third (lowered to the last button)
    uint8_t system_modal;
};

struct PlatErrDialog {
    const char* caption;
    const char* text;        // line breaks are CR LF
    const char* edit_label;  // "編集(&E)"; '&' marks the access key
    const char* exit_label;  // "終了(&X)"
    uint8_t edit_shown;      // the edit button exists (debug mode)
    uint8_t edit_enabled;    // ...and can be pressed (a script location is known)
    uint8_t edit_default;    // the edit button, not the exit button, is the default
};

struct PlatUi {
    // Shows a box and returns the pressed button (a PlatUiAnswer); when no box can
    // be shown the text goes to standard error and the default button is answered.
    int (*message_box)(const PlatMsgBox* box);
    // Shows the error dialog and returns PLAT_ERR_EDIT or PLAT_ERR_EXIT; the engine
    // calls it again after handling an edit. Without a display the answer is exit.
    int (*error_dialog)(const PlatErrDialog* dialog);
    // Asks for the mouse cursor to be visible while a dialog is up.
    void (*show_cursor)();
    // The program that edits the file at path: 1 with its command in out (CP932,
    // NUL-terminated, cut to out_size), or 0 with an empty out. The SDL service
    // answers $VISUAL, else $EDITOR (a program name or path, optionally followed by
    // its own options); without either no editor is known.
    int (*find_editor)(const char* path, char* out, size_t out_size);
    // Starts program with the argument text (words split at blanks, double quotes
    // group); does not wait for it. Returns 0, or -1 when it could not start.
    int (*start_program)(const char* program, const char* args);
};

// The service in use: the SDL one unless a double was installed.
const PlatUi* plat_ui();
// Installs ui (a test double); null restores the SDL implementation.
void plat_ui_set(const PlatUi* ui);

// A Yes / No box; returns true for Yes.
bool plat_ui_ask_yes_no(const char* caption, const char* text, PlatUiIcon icon, bool default_no);

extern const PlatUi g_plat_ui_sdl;
// The real editor entries of g_plat_ui_sdl (see PlatUi).
int plat_ui_find_editor(const char* path, char* out, size_t out_size);
int plat_ui_start_program(const char* program, const char* args);

// Splits a command text at blanks (space, tab); double quotes group words and are
// removed; a pair of quotes gives an empty word.
std::vector<std::string> plat_split_command(std::string_view text);
