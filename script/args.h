// Decoded arguments of the running instruction, and the operator family that
// applies an argument's set/add/subtract/multiply/divide code to a value.
#pragma once
#include <cstdint>

#include "script/vm.h"

constexpr int ARG_STR_CAP = 4096;

extern uint8_t g_arg_count;
extern uint8_t g_arg_pos[256];
extern int32_t g_arg_id[ARG_POS_CAP + 1];
extern int32_t g_arg_kind[ARG_POS_CAP + 1];
extern int32_t g_arg_op[ARG_POS_CAP + 1];
extern uint32_t g_arg_len[ARG_POS_CAP + 1];
extern uint32_t g_arg_off[ARG_POS_CAP + 1];
extern int64_t g_arg_int[ARG_POS_CAP + 1];
extern char* g_arg_str[ARG_POS_CAP + 1];
extern const uint8_t* g_arg_raw[ARG_POS_CAP + 1];
extern int32_t g_arg_var_id[ARG_POS_CAP + 1];
extern int64_t g_arg_var_index[ARG_POS_CAP + 1];
extern uint8_t g_arg_var_flag[ARG_POS_CAP + 1];

// The running instruction's arguments by id, after arg_fetch. Handlers read them
// through these, never through the position arrays above.
inline bool arg_has(uint8_t id) { return g_arg_pos[id] != 0; }
// The number of an integer argument, 0 when absent.
inline int64_t arg_int(uint8_t id) { return arg_has(id) ? g_arg_int[g_arg_pos[id]] : 0; }
// The text of a string argument, "" when absent.
inline const char* arg_str(uint8_t id) {
    const char* s = arg_has(id) ? g_arg_str[g_arg_pos[id]] : nullptr;
    return s ? s : "";
}
// The operator code (0 set, 1 add, 2 subtract, 3 multiply, 4 divide), 0 when absent.
inline int arg_op(uint8_t id) { return arg_has(id) ? g_arg_op[g_arg_pos[id]] : 0; }
// The variable an argument's expression named: its id, the element, and whether it is
// the whole variable (the "[*]" target). Zeroes when absent.
struct ArgVar {
    int32_t id;
    int64_t index;
    bool whole;
};
inline ArgVar arg_var(uint8_t id) {
    const uint8_t p = g_arg_pos[id];
    return p ? ArgVar{g_arg_var_id[p], g_arg_var_index[p], g_arg_var_flag[p] != 0} : ArgVar{0, 0, false};
}
// The record of an argument in the running instruction (its expression's place in
// the data section, its evaluator kind), null when absent.
const ArgRec* arg_record(uint8_t id);

// A command's name and one of its argument names from the command table ("" when the
// table has none), for error reports.
const char* vm_cmd_name(uint8_t slot);
const char* vm_arg_name(uint8_t slot, uint8_t id);

int arg_fetch(uint8_t slot);
int arg_fetch_call(uint8_t slot);

// 0 when `value` passes check `code` of argument `id` of command `slot`; otherwise the
// error has been reported (fatal) and the result is -1.
int arg_check(uint8_t slot, uint8_t id, uint8_t code, int64_t value);

int64_t arg_apply_op(int op, int64_t current, int64_t operand);
int64_t arg_apply_op_clamped(int op, int64_t current, int64_t operand, int64_t min, int64_t max);
int64_t arg_apply_op_floor(int op, int64_t current, int64_t operand, int64_t min);

// Releases the per-position string buffers.
void arg_free_buffers();
