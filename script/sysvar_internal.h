// Helpers shared by the system-variable readers, writers and their default sources.
#pragma once
#include <cstdint>

#include "script/sched.h"
#include "script/sysvar.h"
#include "script/task.h"
#include "script/vars.h"

inline bool sysvar_elem_in(int64_t e, int64_t lo, int64_t hi) { return e >= lo && e <= hi; }

// The running task's current call frame: its parameters and the results of the call
// it made last; null without a task or at a depth outside the stack.
inline CallFrame* sysvar_frame() {
    TaskCtx* t = g_cur_task;
    if (!t || t->call_depth < 0 || t->call_depth >= BLOCK_STACK_CAP) return nullptr;
    return t->calls[t->call_depth];
}

// Key slots of the joystick variables: direction k of joystick e, or button e % 32 of
// joystick e / 32; -1 when the joystick is outside 0-15.
inline int64_t sysvar_joy_dir_slot(int64_t e, int k) {
    return sysvar_elem_in(e, 0, SYSVAR_JOY_COUNT - 1) ? SYSVAR_JOY_BASE + SYSVAR_JOY_KEYS * e + k : -1;
}
inline int64_t sysvar_joy_button_slot(int64_t e) {
    return sysvar_elem_in(e, 0, SYSVAR_JOY_COUNT * 32 - 1) ? SYSVAR_JOY_BASE + 4 + SYSVAR_JOY_KEYS * (e / 32) + e % 32
                                                           : -1;
}

// The user variable an indirect element names (high half the id, low half its element)
// with that id and element; null for system variables, ids beyond 0xFFFF and ids
// without a record.
inline ScriptVar* sysvar_indirect(int64_t element, int* id, int32_t* e) {
    const uint64_t u = static_cast<uint64_t>(element);
    *e = static_cast<int32_t>(u & 0xFFFFFFFFu);
    if ((u >> 32) < SYSVAR_ID_END || (u >> 32) > 0xFFFF) return nullptr;
    *id = static_cast<int>(u >> 32);
    return var_at(*id);
}

// Copies `text` (null reads as empty) into `out` of `cap` bytes, cut on a character
// boundary, with a NUL; returns the length.
int32_t sysvar_copy_text(char* out, int32_t cap, const char* text);
// System variables 112, 113 and 121, which come from the settings files.
int64_t sysvar_cfg_value(int id);
