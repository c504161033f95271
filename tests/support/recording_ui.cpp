/*
 * Replaces the platform's dialogs with functions that return at once with an answer and leave a
 * UiCall in one shared record. Message boxes and error dialogs take scripted answers or a default,
 * while the others answer from fields the test sets. Calls may come from several threads, so the
 * functions here lock the record's mutex while they use it. RecordingUiScope installs the table
 * between two clearings.
 */
#include "tests/support/recording_ui.h"

#include <cstring>

namespace {

int default_answer(const PlatMsgBox* box) {
    static const int ok[] = {PLAT_UI_ANSWER_OK};
    static const int ok_cancel[] = {PLAT_UI_ANSWER_OK, PLAT_UI_ANSWER_CANCEL};
    static const int yes_no[] = {PLAT_UI_ANSWER_YES, PLAT_UI_ANSWER_NO};
    static const int yes_no_cancel[] = {PLAT_UI_ANSWER_YES, PLAT_UI_ANSWER_NO, PLAT_UI_ANSWER_CANCEL};
    const int* set = ok;
    int n = 1;
    switch (box->buttons) {
    case PLAT_UI_OK_CANCEL: set = ok_cancel, n = 2; break;
    case PLAT_UI_YES_NO: set = yes_no, n = 2; break;
    case PLAT_UI_YES_NO_CANCEL: set = yes_no_cancel, n = 3; break;
    default: break;
    }
    // A default past the last button falls back to the last one: a yes/no box with default_button
    // 1 or 2 answers no, with 0 yes.
    return set[box->default_button < n ? box->default_button : n - 1];
}

// Message boxes and error dialogs draw on this one queue, so answers must be scripted in the order
// the boxes appear. The caller must hold the mutex.
int next_answer(RecordingUi& ui, int fallback) {
    if (ui.answers.empty()) return fallback;
    const int a = ui.answers.front();
    ui.answers.pop_front();
    return a;
}

std::string str(const char* s) { return s ? s : ""; }

UiCall make_call(UiCallKind kind) {
    UiCall c;
    c.kind = kind;
    return c;
}

int rec_message_box(const PlatMsgBox* box) {
    RecordingUi& ui = recording_ui();
    std::lock_guard<std::mutex> g(ui.mutex);
    UiCall c = make_call(UI_MESSAGE_BOX);
    c.has_caption = box->caption != nullptr;
    c.caption = str(box->caption);
    c.text = str(box->text);
    c.buttons = box->buttons;
    c.icon = box->icon;
    c.default_button = box->default_button;
    c.system_modal = box->system_modal != 0;
    c.answer = next_answer(ui, default_answer(box));
    ui.calls.push_back(c);
    return c.answer;
}

int rec_error_dialog(const PlatErrDialog* d) {
    RecordingUi& ui = recording_ui();
    std::function<void()> hold;
    int answer = PLAT_ERR_EXIT;
    {
        std::lock_guard<std::mutex> g(ui.mutex);
        UiCall c = make_call(UI_ERROR_DIALOG);
        c.has_caption = d->caption != nullptr;
        c.caption = str(d->caption);
        c.text = str(d->text);
        c.edit_label = str(d->edit_label);
        c.exit_label = str(d->exit_label);
        c.edit_shown = d->edit_shown;
        c.edit_enabled = d->edit_enabled;
        c.edit_default = d->edit_default;
        c.answer = answer = next_answer(ui, PLAT_ERR_EXIT);
        ui.calls.push_back(c);
        // Copied under the lock so it can run after the lock is gone. The call is already in the
        // record by then, so the hook can find it with calls_of, which takes the same mutex and
        // would hang if it were still held.
        hold = ui.while_dialog_open;
    }
    if (hold) hold();  // outside the record's lock: other threads keep reporting
    return answer;
}

void rec_show_cursor() {
    RecordingUi& ui = recording_ui();
    std::lock_guard<std::mutex> g(ui.mutex);
    ui.calls.push_back(make_call(UI_SHOW_CURSOR));
}

int rec_find_editor(const char* path, char* out, size_t out_size) {
    RecordingUi& ui = recording_ui();
    std::lock_guard<std::mutex> g(ui.mutex);
    UiCall c = make_call(UI_FIND_EDITOR);
    c.path = str(path);
    ui.calls.push_back(c);
    if (out_size == 0) return 0;
    out[0] = '\0';
    // The name needs room for its terminating zero: 9 characters fit in 10 bytes but not in 9.
    // When it does not fit, the answer is "none found" with an empty out, never a cut name.
    if (ui.editor.empty() || ui.editor.size() >= out_size) return 0;
    std::memcpy(out, ui.editor.c_str(), ui.editor.size() + 1);
    return 1;
}

int rec_start_program(const char* program, const char* args) {
    RecordingUi& ui = recording_ui();
    std::lock_guard<std::mutex> g(ui.mutex);
    UiCall c = make_call(UI_START_PROGRAM);
    c.program = str(program);
    c.args = str(args);
    ui.calls.push_back(c);
    return ui.start_result;
}

// Save and folder dialogs share this ending: an empty chosen_path means cancelled, answers 0 and
// leaves out untouched. The call is filled in before the lock is taken, as it is still the
// caller's own.
int answer_path(UiCall c, std::string* out) {
    RecordingUi& ui = recording_ui();
    std::lock_guard<std::mutex> g(ui.mutex);
    c.answer = ui.chosen_path.empty() ? 0 : 1;
    if (c.answer && out) *out = ui.chosen_path;
    ui.calls.push_back(c);
    return c.answer;
}

int rec_save_dialog(const PlatSaveDialog* d, std::string* out) {
    UiCall c = make_call(UI_SAVE_DIALOG);
    c.caption = str(d->title);
    c.filter_name = str(d->filter_name);
    c.filter_pattern = str(d->filter_pattern);
    c.text = str(d->initial);
    return answer_path(c, out);
}

int rec_folder_dialog(const PlatFolderDialog* d, std::string* out) {
    UiCall c = make_call(UI_FOLDER_DIALOG);
    c.caption = str(d->title);
    c.text = str(d->initial);
    return answer_path(c, out);
}

int rec_edit_box(const PlatEditBox* box, std::string* text) {
    RecordingUi& ui = recording_ui();
    std::lock_guard<std::mutex> g(ui.mutex);
    UiCall c = make_call(UI_EDIT_BOX);
    c.has_caption = box->caption != nullptr;
    c.caption = str(box->caption);
    c.prompt = str(box->prompt);
    c.text = str(box->text);
    c.limit = box->limit;
    c.multi_line = box->multi_line != 0;
    c.cancel_button = box->cancel_button != 0;
    c.ok_label = str(box->ok_label);
    c.cancel_label = str(box->cancel_label);
    c.has_painter = box->paint != nullptr;
    for (int k = 0; k < 4; ++k) c.at[k] = box->at[k];
    // The painter runs only when the test asks for it, on a view of the box's starting text with
    // the caret at its end. The mutex is held meanwhile, so a painter must not call back into
    // these functions or calls_of.
    if (ui.paint_box && box->paint) {
        PlatEditView view{};
        view.box = box;
        view.text = c.text;
        view.caret = c.text.size();
        c.paint_result = box->paint(box->paint_ctx, &view);
    }
    c.answer = ui.edit_answer;
    // The caller's text changes only on OK; with any other answer it stays as it was.
    if (c.answer == PLAT_EDIT_OK && text) *text = ui.edit_text;
    ui.calls.push_back(c);
    return c.answer;
}

}  // namespace

const PlatUi g_recording_ui = {rec_message_box, rec_error_dialog,  rec_show_cursor, rec_find_editor,
                               rec_start_program, rec_save_dialog, rec_folder_dialog, rec_edit_box};

RecordingUi& recording_ui() {
    static RecordingUi ui;
    return ui;
}

// Returns copies, so the caller can go through them without the lock while other threads add
// calls.
std::vector<UiCall> RecordingUi::calls_of(UiCallKind kind) {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<UiCall> out;
    for (const UiCall& c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

// The record holds a mutex and cannot be assigned afresh, so fields are reset one by one; a field
// added to RecordingUi needs its line here too, or its value carries over into the next test.
static void clear_record() {
    RecordingUi& ui = recording_ui();
    std::lock_guard<std::mutex> g(ui.mutex);
    ui.calls.clear();
    ui.answers.clear();
    ui.editor.clear();
    ui.start_result = 0;
    ui.while_dialog_open = nullptr;
    ui.chosen_path.clear();
    ui.edit_answer = PLAT_EDIT_CANCELLED;
    ui.edit_text.clear();
    ui.paint_box = false;
}

RecordingUiScope::RecordingUiScope() {
    clear_record();
    plat_ui_set(&g_recording_ui);
}

RecordingUiScope::~RecordingUiScope() {
    // The table is taken out before the record is cleared, so no call through it lands in the
    // emptied record.
    plat_ui_set(nullptr);
    clear_record();
}
