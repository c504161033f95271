// The message box and input dialog command, and the clipboard commands.
#include <string>

#include "core/err.h"
#include "core/input.h"
#include "core/sjis.h"
#include "imaging/edit_box.h"
#include "platform/clipboard.h"
#include "platform/host_files.h"
#include "platform/main_queue.h"
#include "platform/ui.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/vars.h"

namespace {

constexpr size_t INPUT_TEXT_CAP = 4096 - 1;  // the input dialog's result text
constexpr size_t CLIP_READ_CAP = 1024;       // what a clipboard read takes at most

// The longest start of s within cap bytes that ends on a character boundary.
size_t char_boundary(const std::string& s, size_t cap) {
    size_t at = 0;
    while (at < s.size()) {
        const size_t n = sjis_is_lead(uint8_t(s[at])) && at + 1 < s.size() ? 2 : 1;
        if (at + n > cap) break;
        at += n;
    }
    return at;
}

// A numeric result: int64 or double elements; another type reports 101140.
void result_number(uint8_t id, int64_t value) {
    if (!arg_has(id)) return;
    const ArgVar a = arg_var(id);
    const ScriptVar* v = var_at(a.id);
    if (!v || a.index < 0 || a.index >= v->count) return;
    if (v->type == VAR_INT) var_set_int(a.id, int32_t(a.index), value);
    else if (v->type == VAR_REAL) var_set_fp(a.id, int32_t(a.index), double(value));
    else vm_report_at(ERR_VAR_WRONG_TYPE);
}

// Runs f() on the main thread, which owns the desktop's windows and so its clipboard;
// here when no main thread serves the queue (a script run without the program).
template <class F>
void on_main(F f) {
    if (plat_run_on_main_call(f) != 0) f();
}

void show_cursor_now() {
    input_cursor_show_request();
    input_cursor_apply();
}

int input_dialog() {
    show_cursor_now();
    std::string text = arg_str(9);
    PlatEditBox box{};
    box.caption = arg_str(0);
    box.prompt = arg_str(1);
    box.text = text.c_str();
    const uint32_t limit = uint32_t(arg_int(17));
    box.limit = limit > 0 ? limit : uint32_t(INPUT_TEXT_CAP);
    box.ok_label = "OK";
    std::string typed = text;
    // The box has only OK: whatever way it is closed, its text is the answer.
    if (edit_box_ask(box, &typed) == PLAT_EDIT_CANNOT_SHOW) return -1;
    typed.resize(char_boundary(typed, INPUT_TEXT_CAP));
    result_number(11, 1);
    if (arg_has(10)) {
        const ArgVar a = arg_var(10);
        var_set_string_checked(a.id, a.index, typed.data(), int32_t(typed.size()));
    }
    return 0;
}

}  // namespace

int32_t cmd_message_box() {
    if (arg_fetch(SLOT_MESSAGE_BOX) != 0) return -1;
    if (arg_has(20)) return 0;
    if (arg_has(16)) return input_dialog();
    PlatMsgBox box{};
    box.caption = arg_str(0);
    box.text = arg_str(1);
    box.buttons = arg_has(15)   ? PLAT_UI_YES_NO_CANCEL
                  : arg_has(14) ? PLAT_UI_YES_NO
                  : arg_has(13) ? PLAT_UI_OK_CANCEL
                                : PLAT_UI_OK;
    const int64_t def = arg_int(18);
    box.default_button = def == 2 ? 1 : def == 3 ? 2 : 0;
    const int64_t icon = arg_int(19);
    box.icon = icon >= 1 && icon <= 4 ? PlatUiIcon(icon) : PLAT_UI_ICON_NONE;
    show_cursor_now();
    const int answer = plat_ui()->message_box(&box);
    const bool yes_no = box.buttons == PLAT_UI_YES_NO || box.buttons == PLAT_UI_YES_NO_CANCEL;
    int64_t pressed = 1;
    if (yes_no) pressed = answer == PLAT_UI_ANSWER_YES ? 1 : answer == PLAT_UI_ANSWER_NO ? 2 : 3;
    else pressed = answer == PLAT_UI_ANSWER_CANCEL ? 2 : 1;
    result_number(11, pressed);
    return 0;
}

int32_t cmd_clipboard_set() {
    if (arg_fetch(SLOT_CLIPBOARD_SET) != 0) return -1;
    if (!arg_has(0)) return 0;
    std::string why;
    const char* text = arg_str(1);
    int set = 0;
    on_main([&] { set = plat_clipboard()->set_text(text, &why); });
    // The command has no result: a refused text is worth a line on standard error only.
    // The debug log is the scripts' own.
    if (set != 0) plat_note("the clipboard did not take the text (" + why + ")");
    return 0;
}

int32_t cmd_clipboard_get() {
    if (arg_fetch(SLOT_CLIPBOARD_GET) != 0) return -1;
    if (!arg_has(0)) return 0;
    std::string text;
    int got = 0;
    on_main([&] { got = plat_clipboard()->get_text(&text); });
    if (got != 1) return -1;
    text.resize(char_boundary(text, CLIP_READ_CAP));
    std::string kept;
    for (size_t i = 0; i < text.size();) {
        const size_t n = sjis_is_lead(uint8_t(text[i])) && i + 1 < text.size() ? 2 : 1;
        if (n == 2 || uint8_t(text[i]) >= 32) kept.append(text, i, n);
        i += n;
    }
    if (arg_has(1)) {
        const ArgVar a = arg_var(1);
        var_set_string_checked(a.id, a.index, kept.data(), int32_t(kept.size()));
    }
    return 0;
}
