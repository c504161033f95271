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
