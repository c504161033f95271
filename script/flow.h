// Control flow: labels, goto, call and return, IF blocks, loops and the end command.
//
// Each task keeps three block stacks in its TaskCtx (IF blocks, call frames, loops),
// each a depth byte and up to 64 entries; the entry of the innermost open block is
// entry depth - 1. Jump targets of block statements are instruction indexes that the
// compiler stored in the argument records' length fields.
//
// Call parameters and return results live in CallFrame: frame k holds the parameters
// of the call that entered depth k, and the return information and results of the
// call made from depth k. The "given" byte of parameter or result k (1-16) is
// `..._set[k - 1]`.
#pragma once
#include <cstdint>

#include "script/cmd_list.h"
#include "script/task.h"

constexpr int FLOW_PARAM_MAX = 16;  // parameters and results of each type

// Parameter or result counts of a call or return instruction's operand word: integers
// in bits 3-7, reals in bits 0-2 (high part) and 14-15 (low part), texts in bits 9-13.
// Five bits reach 31; the frames hold 16 of each, so the counts are clamped to 16.
struct FlowCounts {
    uint8_t ints, reals, strs;
};
FlowCounts flow_operand_counts(int16_t operand);

// Copies `text` into a frame-owned string slot, growing the buffer only when the text
// is longer than the string it holds (a buffer always holds its string's length + 1).
// A null text empties an existing buffer. 0, or -1 after reporting 100010.
int vm_str_assign(char** slot, const char* text);

int32_t cmd_goto();
int32_t cmd_call();
int32_t cmd_return();
int32_t cmd_if();
int32_t cmd_else();
int32_t cmd_if_branch_end();
int32_t cmd_if_leave();
int32_t cmd_if_retest();
int32_t cmd_endif();
int32_t cmd_label_line();
int32_t cmd_label_exists();
int32_t cmd_loop();
int32_t cmd_loop_break();
int32_t cmd_loop_continue();
int32_t cmd_loop_end();
int32_t cmd_end();
