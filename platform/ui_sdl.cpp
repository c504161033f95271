#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui.h"
#include "platform/ui_box_apart.h"

namespace {

std::atomic<const PlatUi*> g_ui{nullptr};

// Window dialogs use CR LF; the message box wants LF only.
std::string to_utf8_lines(const char* cp932) {
    std::string s = plat_cp932_to_utf8(cp932 ? cp932 : "");
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

// "編集(&E)" -> "編集(E)": SDL boxes draw no access keys.
std::string shown_label(const char* cp932) { return plat_cp932_to_utf8(plat_caption_parse(cp932 ? cp932 : "").text); }

// SDL's dummy video driver cannot show a box; some SDL builds would still try X11
// when a display happens to be set, so a headless run never gets that far.
//
// Asked only once video is up: before that SDL would record an error in storage of the
// asking thread (a reader thread, say) that nothing ever frees.
bool headless() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver) driver = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && SDL_strcasecmp(driver, "dummy") == 0) return true;
    return !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY");
}

// The text on standard error, in one write so that reports from threads stay whole.
void write_fallback(const char* caption, const std::string& text) {
    std::string line = "kavrin: ";
    if (caption && *caption) line += plat_cp932_to_utf8(caption) + ": ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

struct Button {
    int answer;
    const char* label;  // CP932
};

// Shows the box as the desktop's own, in a process of its own: the pressed button's
// answer, or one of PLAT_BOX_NOT_SHOWN, PLAT_BOX_CLOSED, PLAT_BOX_ENDED.
int show(const char* caption, const std::string& text, Uint32 flags, const Button* buttons, int count,
         int default_index, int escape_index) {
    if (headless()) return PLAT_BOX_NOT_SHOWN;
    PlatBoxRequest request;
    request.flags = flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    request.title = plat_cp932_to_utf8(caption ? caption : "");
    request.text = text;
    for (int k = 0; k < count; ++k) {
        PlatBoxButton b;
        b.id = buttons[k].answer;
        b.label = shown_label(buttons[k].label);
        b.key = plat_caption_key(buttons[k].label ? buttons[k].label : "");
        if (k == default_index) b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (k == escape_index) b.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        request.buttons.push_back(std::move(b));
    }
    return plat_box_show_apart(request);
}

// Where no desktop box can show: the engine's own over window 0, else standard error. The
// answer, or -1 when only standard error had it.
int drawn_or_written(const char* caption, const char* text_cp932, const std::string& text_utf8, PlatUiIcon icon,
                     const Button* buttons, int count, int focus, int escape) {
    PlatBoxView view{};
    view.caption = caption;
    view.text = text_cp932 ? text_cp932 : "";
    view.icon = icon;
    view.count = count;
    for (int k = 0; k < count; ++k) view.labels[k] = buttons[k].label, view.answers[k] = buttons[k].answer;
    view.escape = escape;
    view.focus = focus;
    const int drawn = plat_ui_drawn_box(&view);
    if (drawn >= 0) return drawn;
    write_fallback(caption, text_utf8);
    return -1;
}

int sdl_message_box(const PlatMsgBox* box) {
    static const Button ok[] = {{PLAT_UI_ANSWER_OK, "OK"}};
    static const Button ok_cancel[] = {{PLAT_UI_ANSWER_OK, "OK"}, {PLAT_UI_ANSWER_CANCEL, "キャンセル"}};
    static const Button yes_no[] = {{PLAT_UI_ANSWER_YES, "はい(&Y)"}, {PLAT_UI_ANSWER_NO, "いいえ(&N)"}};
    static const Button yes_no_cancel[] = {
        {PLAT_UI_ANSWER_YES, "はい(&Y)"}, {PLAT_UI_ANSWER_NO, "いいえ(&N)"}, {PLAT_UI_ANSWER_CANCEL, "キャンセル"}};
    const Button* buttons = ok;
    int count = 1;
    int escape = 0;
    switch (box->buttons) {
    case PLAT_UI_OK_CANCEL: buttons = ok_cancel, count = 2, escape = 1; break;
    case PLAT_UI_YES_NO: buttons = yes_no, count = 2, escape = -1; break;
    case PLAT_UI_YES_NO_CANCEL: buttons = yes_no_cancel, count = 3, escape = 2; break;
    default: break;
    }
    const int def = box->default_button < count ? box->default_button : count - 1;
    Uint32 flags = 0;
    switch (box->icon) {
    case PLAT_UI_ICON_ERROR: flags = SDL_MESSAGEBOX_ERROR; break;
    case PLAT_UI_ICON_WARNING: flags = SDL_MESSAGEBOX_WARNING; break;
    case PLAT_UI_ICON_INFORMATION:
    case PLAT_UI_ICON_QUESTION: flags = SDL_MESSAGEBOX_INFORMATION; break;
    default: break;
    }
    // The system's default caption for a box given none.
    const char* caption = box->caption ? box->caption : "エラー";
    const std::string text = to_utf8_lines(box->text);
    const int pressed = show(caption, text, flags, buttons, count, def, escape);
    if (pressed >= 0) return pressed;
    // Closed without an answer (the window manager's close): the escape button's answer,
    // and for a yes/no question the one that changes nothing, No. The player has not said
    // yes to it.
    if (pressed == PLAT_BOX_CLOSED)
        return escape >= 0 ? buttons[escape].answer
                           : box->buttons == PLAT_UI_YES_NO ? PLAT_UI_ANSWER_NO : buttons[def].answer;
    // The program is asked to end: what closing answers where the box has an escape
    // button, else its default button, as the drawn box answers.
    if (pressed == PLAT_BOX_ENDED) return buttons[escape >= 0 ? escape : def].answer;
    // The desktop could not show it: the engine draws its own, so that no question is
    // answered without the player.
    const int drawn = drawn_or_written(caption, box->text, text, box->icon, buttons, count, def, escape);
    return drawn >= 0 ? drawn : buttons[def].answer;
}

int sdl_error_dialog(const PlatErrDialog* dialog) {
    // A disabled button cannot be pressed, so the box simply leaves it out.
    const bool edit = dialog->edit_shown && dialog->edit_enabled;
    Button buttons[2];
    int count = 0;
    if (edit) buttons[count++] = {PLAT_ERR_EDIT, dialog->edit_label ? dialog->edit_label : ""};
    buttons[count++] = {PLAT_ERR_EXIT, dialog->exit_label ? dialog->exit_label : ""};
    const int def = (edit && dialog->edit_default) ? 0 : count - 1;
    const std::string text = to_utf8_lines(dialog->text);
    const int pressed = show(dialog->caption, text, SDL_MESSAGEBOX_ERROR, buttons, count, def, count - 1);
    if (pressed == PLAT_ERR_EDIT || pressed == PLAT_ERR_EXIT) return pressed;
    if (pressed == PLAT_BOX_NOT_SHOWN) {
        // Drawn by the engine where the desktop cannot show it, else written out: its text
        // is never lost.
        const int drawn = drawn_or_written(dialog->caption ? dialog->caption : "", dialog->text, text, PLAT_UI_ICON_ERROR, buttons, count, def,
                                           count - 1);
        if (drawn == PLAT_ERR_EDIT || drawn == PLAT_ERR_EXIT) return drawn;
    }
    // Never answer "edit" otherwise: the engine would start an editor and ask again forever.
    return PLAT_ERR_EXIT;
}

void sdl_show_cursor() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_ENABLE);
}

}  // namespace

const PlatUi g_plat_ui_sdl = {sdl_message_box,       sdl_error_dialog,        sdl_show_cursor,
                              plat_ui_find_editor,   plat_ui_start_program,   plat_ui_save_dialog,
                              plat_ui_folder_dialog, plat_ui_edit_box};

bool plat_ui_can_show() { return !headless(); }

const PlatUi* plat_ui() {
    const PlatUi* ui = g_ui.load();
    return ui ? ui : &g_plat_ui_sdl;
}

void plat_ui_set(const PlatUi* ui) { g_ui.store(ui); }

bool plat_ui_ask_yes_no(const char* caption, const char* text, PlatUiIcon icon, bool default_no) {
    PlatMsgBox box{caption, text, PLAT_UI_YES_NO, icon, static_cast<uint8_t>(default_no ? 1 : 0), 0};
    return plat_ui()->message_box(&box) == PLAT_UI_ANSWER_YES;
}
