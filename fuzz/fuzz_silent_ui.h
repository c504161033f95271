// A user interface that answers every box at once, so a fuzz run never waits on a
// dialog and never starts a program.
#pragma once
#include <cstddef>
#include <string>

#include "platform/ui.h"

namespace fuzz_ui {
inline int silent_box(const PlatMsgBox*) { return PLAT_UI_ANSWER_OK; }
inline int silent_dialog(const PlatErrDialog*) { return PLAT_ERR_EXIT; }
inline void no_cursor() {}
inline int no_editor(const char*, char* out, size_t size) {
    if (size) out[0] = '\0';
    return 0;
}
inline int no_program(const char*, const char*) { return -1; }
inline int cancel_save(const PlatSaveDialog*, std::string*) { return 0; }
inline int cancel_folder(const PlatFolderDialog*, std::string*) { return 0; }
inline int no_edit_box(const PlatEditBox*, std::string*) { return PLAT_EDIT_CANNOT_SHOW; }
}  // namespace fuzz_ui

inline const PlatUi g_fuzz_silent_ui = {fuzz_ui::silent_box,  fuzz_ui::silent_dialog, fuzz_ui::no_cursor,
                                        fuzz_ui::no_editor,   fuzz_ui::no_program,    fuzz_ui::cancel_save,
                                        fuzz_ui::cancel_folder, fuzz_ui::no_edit_box};
