// A UI double: records every call with its texts and flags and answers from a
// script of answers. Install it for a test with RecordingUiScope.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"

enum UiCallKind : uint8_t {
    UI_MESSAGE_BOX,
    UI_ERROR_DIALOG,
    UI_SHOW_CURSOR,
    UI_FIND_EDITOR,
    UI_START_PROGRAM,
    UI_SAVE_DIALOG,
    UI_FOLDER_DIALOG,
    UI_EDIT_BOX
};

struct UiCall {
    UiCallKind kind = UI_MESSAGE_BOX;
    bool has_caption = false;  // false: a null caption
    std::string caption;
    std::string text;
    PlatUiButtons buttons = PLAT_UI_OK;
    PlatUiIcon icon = PLAT_UI_ICON_NONE;
    int default_button = 0;
    bool system_modal = false;
    std::string edit_label, exit_label;
    bool edit_shown = false, edit_enabled = false, edit_default = false;
    std::string path;     // find_editor
    std::string program;  // start_program
    std::string args;
    // save_dialog, folder_dialog and edit_box (title in caption, initial text in text)
    std::string filter_name, filter_pattern, prompt, ok_label, cancel_label;
    uint32_t limit = 0;
    bool multi_line = false, cancel_button = false, has_painter = false;
    int32_t at[4] = {};     // edit_box: a bare field's place
    int paint_result = -2;  // edit_box with paint_box set: what its painter returned
    int answer = 0;       // what the double answered
};

struct RecordingUi {
    std::mutex mutex;
    std::vector<UiCall> calls;
    // Answers for message boxes and error dialogs, in order; when empty, a box
    // answers its default button and the error dialog answers exit.
    std::deque<int> answers;
    std::string editor;  // find_editor's answer (empty: no editor)
    int start_result = 0;
    // Runs inside error_dialog before it answers (e.g. to hold the dialog open).
    std::function<void()> while_dialog_open;
    // The save-as and folder dialogs answer this engine path; empty: cancelled.
    std::string chosen_path;
    // The edit box answers edit_answer (a PlatEditAnswer) and, after OK, edit_text.
    int edit_answer = PLAT_EDIT_CANCELLED;
    std::string edit_text;
    // The edit box draws itself once through its painter before it answers.
    bool paint_box = false;

    std::vector<UiCall> calls_of(UiCallKind kind);
};

RecordingUi& recording_ui();
extern const PlatUi g_recording_ui;

// Installs the double with a clean record for one scope, and restores the SDL
// service afterwards.
struct RecordingUiScope {
    RecordingUiScope();
    ~RecordingUiScope();
    RecordingUiScope(const RecordingUiScope&) = delete;
    RecordingUiScope& operator=(const RecordingUiScope&) = delete;
    RecordingUi& ui() { return recording_ui(); }
};
