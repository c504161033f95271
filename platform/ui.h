// The user-interface service: message boxes, the error dialog, the mouse cursor
// request, the editor that the error dialog's edit button starts, the save-as and
// folder dialogs and the modal edit box. Texts are CP932 (the engine's own); the
// implementation converts at its boundary. Every entry may be called from any thread;
// the edit box runs its loop on the main thread (through the run-on-main queue).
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

// A save-as dialog with one file filter.
struct PlatSaveDialog {
    const char* title;
    const char* filter_name;     // "PNG File(*.png)"
    const char* filter_pattern;  // "*.png"
    const char* initial;         // the name or engine path it starts with; may be empty
};

// A folder browser.
struct PlatFolderDialog {
    const char* title;
    const char* initial;  // engine path of the folder it starts in; may be empty
};

struct PlatEditBox;

// What an edit box shows now, handed to its painter on every pass of the box's loop.
struct PlatEditView {
    const PlatEditBox* box;
    std::string text;     // CP932
    size_t caret;         // CP932 bytes before the caret
    std::string preedit;  // CP932 text the input method is composing at the caret
    uint8_t focus;        // 0 the field, 1 OK, 2 cancel
    uint8_t caret_on;     // the caret blinks
    // Filled by the painter: where the field and the buttons lie in window 0's client
    // area (x, y, w, h), so that clicks find them; w = 0 for one not drawn.
    int32_t field_rect[4], ok_rect[4], cancel_rect[4];
};

// Draws the box over window 0's picture and shows it; 0, or -1 when window 0 has no
// picture to draw on (the box then cannot be shown).
using PlatEditPaintFn = int (*)(void* ctx, PlatEditView* view);

// A modal edit box drawn by the engine over window 0: a text field with OK and
// optionally a cancel button. The engine supplies the painter; the platform runs the
// loop (typing with the input method, editing keys, Tab between field and buttons,
// clicks, Enter for OK, Escape for cancel) and keeps presenting until it is answered.
struct PlatEditBox {
    const char* caption;       // may be null
    const char* prompt;        // a line above the field; may be null
    const char* text;          // the text it starts with
    uint32_t limit;            // CP932 bytes that typing fills at most
    uint8_t multi_line;        // Enter starts a new line (Ctrl+Enter still answers OK)
    uint8_t cancel_button;     // a cancel button beside OK
    const char* ok_label;
    const char* cancel_label;
    PlatEditPaintFn paint;     // null: the box cannot be shown
    void* paint_ctx;
    // A bare field at this place of window 0's picture (x, y, w, h) with no panel and no
    // buttons, as an edit control on the window: Enter, Escape or a click outside it
    // ends the typing and answers OK. w = 0: the box described above.
    int32_t at[4];
};

// Answers of the edit box.
enum PlatEditAnswer : int { PLAT_EDIT_CANNOT_SHOW = -1, PLAT_EDIT_CANCELLED = 0, PLAT_EDIT_OK = 1 };

// What the engine-drawn message box shows now, handed to its painter whenever it
// changes. The box is drawn where the desktop cannot show one (SDL's own box fails, as
// on an X server without core fonts) and there is a display.
struct PlatBoxView {
    const char* caption;      // CP932
    const char* text;         // CP932; lines end with CR LF or LF
    PlatUiIcon icon;
    int32_t count;            // buttons, 1 to 3, from the left
    const char* labels[3];    // CP932 captions, access keys marked with '&'
    int answers[3];           // what each button answers (PlatUiAnswer)
    int32_t escape;           // the button that Escape and closing press; -1 none (then
                              // the box cannot be closed, only answered)
    int32_t focus;            // the button that Enter presses: the default one at first
    // Filled by the painter: where the buttons and the caption's close box lie in
    // window 0's client area (x, y, w, h), so that clicks find them.
    int32_t button_rect[3][4];
    int32_t close_rect[4];
};

// Draws the box over window 0's picture and shows it; 0, or -1 when window 0 has no
// picture to draw on (the box then cannot be shown).
using PlatBoxPaintFn = int (*)(PlatBoxView* view);

// The painter of the engine-drawn message box, which the program installs; without
// one a box the desktop cannot show goes to standard error as before.
void plat_ui_set_box_painter(PlatBoxPaintFn paint);
// The engine-drawn box's loop over window 0's messages (mouse, Enter, Escape, Tab and
// the arrows, the buttons' access keys, closing window 0): the pressed button's answer
// (a request to end the program answers as closing it, else with the default button),
// or -1 when it cannot be shown (no painter, headless, no picture on window 0, or asked
// from a thread that neither owns the windows nor runs the frames, whose text drawing
// the painter shares).
int plat_ui_drawn_box(PlatBoxView* view);

struct PlatUi {
    // Shows a box and returns the pressed button (a PlatUiAnswer). Where the desktop
    // cannot show one but there is a display, the engine draws it (plat_ui_drawn_box);
    // when no box can be shown at all (headless) the text goes to standard error and
    // the default button is answered.
    int (*message_box)(const PlatMsgBox* box);
    // Shows the error dialog and returns PLAT_ERR_EDIT or PLAT_ERR_EXIT; the engine
    // calls it again after handling an edit. Where the desktop cannot show it the engine
    // draws it as a message box; when it cannot be shown at all its text goes to
    // standard error and the answer is exit.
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
    // A save-as dialog: 1 with the chosen file's engine path in *out, or 0 (out untouched)
    // when cancelled or when no dialog can be shown (no display, no dialog program).
    int (*save_dialog)(const PlatSaveDialog* dialog, std::string* out);
    // A folder browser: 1 with the chosen folder's engine path in *out, or 0 as above.
    int (*folder_dialog)(const PlatFolderDialog* dialog, std::string* out);
    // The modal edit box: a PlatEditAnswer, with the text in *text after OK.
    int (*edit_box)(const PlatEditBox* box, std::string* text);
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
// The real dialog entries of g_plat_ui_sdl: the save-as and folder dialogs through the
// desktop's dialog program (zenity, found in PATH), the edit box's loop over SDL events.
int plat_ui_save_dialog(const PlatSaveDialog* dialog, std::string* out);
int plat_ui_folder_dialog(const PlatFolderDialog* dialog, std::string* out);
int plat_ui_edit_box(const PlatEditBox* box, std::string* text);
// Whether a dialog can be shown: false under SDL's dummy video driver or without a display.
bool plat_ui_can_show();
// The program started as the desktop's message box for another copy of itself (its
// arguments say so): reads the box from its standard input, shows it and writes the
// answer; the exit code. -1 when the arguments are a game's, not a box's.
int plat_ui_box_process(int argc, char** argv);
// The system asks the program to end (a signal, a logout): the window system's pump says
// so. A desktop box that is up goes, and one asked for later is not shown: each answers
// as the engine-drawn box answers that request (what closing it answers, else its default
// button), and the request then takes its course. Any thread; once made, it stays.
void plat_ui_end_requested();

// A caption as menus and buttons show it: "&X" marks X as the access key (drawn
// underlined, the '&' not drawn), "&&" is one '&', a lone '&' at the end is dropped, and
// the text after the first tab is the shortcut, shown apart from the caption.
struct PlatCaption {
    std::string text;      // CP932, as shown
    int32_t key_at = -1;   // bytes of text before the access key's character; -1 none
    int32_t key_len = 0;   // that character's bytes
    std::string shortcut;  // CP932, as shown; empty without a tab
};
PlatCaption plat_caption_parse(std::string_view cp932);
// The key that chooses the caption: its access key as an upper-case ASCII letter or a
// digit (the virtual key of that character), 0 when it has none or another character.
int32_t plat_caption_key(std::string_view cp932);

// Splits a command text at blanks (space, tab); double quotes group words and are
// removed; a pair of quotes gives an empty word.
std::vector<std::string> plat_split_command(std::string_view text);
