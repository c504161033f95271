#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/ui_box_keys.h"

namespace {

std::atomic<const PlatUi*> g_ui{nullptr};
// SDL keeps per-box state (cursor, keyboard focus) in globals: one box at a time.
std::mutex g_box_mutex;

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

constexpr const char* k_box_mode = "--kavrin-message-box";

// The box in a process of its own, this program started afresh: SDL shows a box from a
// fork of the process that asks, and a fork of this process, whose other threads pump
// events, mix sound and draw, can copy a lock (an allocator's, Xlib's) that one of them
// holds at that moment, and the box's process then waits on it for ever. A process
// started anew has only the thread that shows the box. Each button goes as its id, its
// flags, its access key ("-" none) and its label. The pressed button's id, or -1 when no
// box could be shown.
int show_apart(const SDL_MessageBoxData& box, const int32_t* keys) {
    std::vector<std::string> argv = {"/proc/self/exe", k_box_mode, std::to_string(box.flags), box.title,
                                     box.message};
    for (int k = 0; k < box.numbuttons; ++k) {
        argv.push_back(std::to_string(box.buttons[k].buttonid));
        argv.push_back(std::to_string(box.buttons[k].flags));
        argv.push_back(keys[k] ? std::string(1, char(keys[k])) : "-");
        argv.push_back(box.buttons[k].text);
    }
    std::string out;
    std::lock_guard<std::mutex> g(g_box_mutex);
    plat_run_capture(argv, &out);  // its exit code is not the answer: its line is
    int pressed = -1;
    if (std::sscanf(out.c_str(), "pressed %d", &pressed) == 1) return pressed;
    return out.rfind("closed", 0) == 0 ? -2 : -1;
}

// Shows the box; returns the answer of the pressed button, -1 when no box could be
// shown, -2 when it was closed without a button.
int show(const char* caption, const std::string& text, Uint32 flags, const Button* buttons, int count,
         int default_index, int escape_index) {
    if (headless()) return -1;
    std::string title = plat_cp932_to_utf8(caption ? caption : "");
    std::string labels[3];
    int32_t keys[3] = {};
    SDL_MessageBoxButtonData data[3] = {};
    for (int k = 0; k < count; ++k) {
        labels[k] = shown_label(buttons[k].label);
        keys[k] = plat_caption_key(buttons[k].label ? buttons[k].label : "");
        data[k].buttonid = buttons[k].answer;
        data[k].text = labels[k].c_str();
        if (k == default_index) data[k].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (k == escape_index) data[k].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    }
    SDL_MessageBoxData box = {};
    box.flags = flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.title = title.c_str();
    box.message = text.c_str();
    box.numbuttons = count;
    box.buttons = data;
    return show_apart(box, keys);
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
    if (pressed == -2) return escape >= 0 ? buttons[escape].answer : box->buttons == PLAT_UI_YES_NO ? PLAT_UI_ANSWER_NO : buttons[def].answer;
    if (pressed == -1) {
        // The desktop could not show it: the engine draws its own, so that no question
        // is answered without the player.
        PlatBoxView view{};
        view.caption = caption;
        view.text = box->text ? box->text : "";
        view.icon = box->icon;
        view.count = count;
        for (int k = 0; k < count; ++k) view.labels[k] = buttons[k].label, view.answers[k] = buttons[k].answer;
        view.escape = escape;
        view.focus = def;
        const int drawn = plat_ui_drawn_box(&view);
        if (drawn >= 0) return drawn;
        write_fallback(caption, text);
    }
    return buttons[def].answer;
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
    // Never answer "edit" here: the engine would start an editor and ask again forever.
    if (pressed == -1) write_fallback(dialog->caption, text);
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

int plat_ui_box_process(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], k_box_mode) != 0) return -1;
    constexpr int k_per_button = 4;
    if (argc < 5 || (argc - 5) % k_per_button != 0 || argc - 5 > 3 * k_per_button) return 1;
    SDL_MessageBoxButtonData buttons[3] = {};
    PlatBoxKey keys[3] = {};
    const int count = (argc - 5) / k_per_button;
    for (int k = 0; k < count; ++k) {
        char** b = argv + 5 + k_per_button * k;
        buttons[k].buttonid = std::atoi(b[0]);
        buttons[k].flags = Uint32(std::strtoul(b[1], nullptr, 10));
        keys[k] = {b[2][0] && !b[2][1] ? plat_caption_key(std::string("&") + b[2]) : 0, buttons[k].buttonid};
        buttons[k].text = b[3];
    }
    SDL_MessageBoxData box = {};
    box.flags = Uint32(std::strtoul(argv[2], nullptr, 10));
    box.title = argv[3];
    box.message = argv[4];
    box.numbuttons = count;
    box.buttons = buttons;
    int pressed = -1;
    // Watching from before the box is asked for, so that none of its windows is missed.
    PlatBoxKeys* watch = plat_box_keys_start(box.title, keys, count);
    const int rc = SDL_ShowMessageBox(&box, &pressed);
    // One answer: the box's own button if it had one, else the key that closed it.
    const int by_key = plat_box_keys_stop(watch);
    if (rc == 0 && pressed < 0) pressed = by_key;
    if (rc == 0 && pressed >= 0) std::printf("pressed %d\n", pressed);
    else if (rc == 0) std::printf("closed\n");
    std::fflush(stdout);
    SDL_Quit();
    return rc == 0 ? 0 : 1;
}
