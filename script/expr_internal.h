// The evaluator's state and the helpers its operators share (expr.cpp, expr_ops.cpp).
#pragma once
#include <cstdint>

#include "script/expr.h"

// An operator: the token's payload and its length (already bounded by the run loop).
using ExprOp = int (*)(const uint8_t* payload, uint32_t n);

extern int64_t g_expr_int_stack[EXPR_STACK_CAP];
extern double g_expr_fp_stack[EXPR_STACK_CAP];
extern uint16_t g_expr_slot_stack[EXPR_STACK_CAP];
extern uint16_t g_expr_top;
extern char* g_expr_str_slots[EXPR_SLOT_CAP];
extern uint16_t g_expr_str_len[EXPR_SLOT_CAP];  // slots keep their length
extern uint16_t g_expr_next_slot;
extern uint8_t g_expr_index_depth;

// Integer context: an odd mode, or inside an index list.
inline bool expr_int_context() { return (g_expr_mode & 1) != 0 || g_expr_index_depth != 0; }

// False while a script loads (the load-time table refuses variable operators).
extern uint8_t g_expr_vars_allowed;

// Reports a token the evaluator cannot run (fatal) and returns -1.
int expr_damaged();
// -1 after reporting unless the stack holds `n` operands above the innermost open
// index list's placeholder.
int expr_need(int n);
// -1 after reporting unless a new entry fits on the stack.
inline int expr_room() { return g_expr_top < EXPR_STACK_CAP ? 0 : expr_damaged(); }
// The next free string slot, allocated at first use; 0 after reporting.
uint16_t expr_new_slot();
// Entry `pos` becomes the number v in the current context.
inline void expr_set_number(int pos, int64_t i, double f) {
    g_expr_int_stack[pos] = i;
    g_expr_fp_stack[pos] = f;
    g_expr_slot_stack[pos] = 0;
}
// Entry `pos` holds `n` bytes of text (n < EXPR_STR_CAP) in a new slot; 0 or -1.
int expr_set_text(int pos, const char* text, uint32_t n);

// Operators of expr_ops.cpp.
int expr_op_negate(const uint8_t*, uint32_t);
int expr_op_to_string(const uint8_t*, uint32_t);
int expr_op_to_number(const uint8_t*, uint32_t);
int expr_op_add(const uint8_t*, uint32_t);
int expr_op_sub(const uint8_t*, uint32_t);
int expr_op_mul(const uint8_t*, uint32_t);
int expr_op_div(const uint8_t*, uint32_t);
int expr_op_mod(const uint8_t*, uint32_t);
int expr_op_eq(const uint8_t*, uint32_t);
int expr_op_ne(const uint8_t*, uint32_t);
int expr_op_gt(const uint8_t*, uint32_t);
int expr_op_lt(const uint8_t*, uint32_t);
int expr_op_ge(const uint8_t*, uint32_t);
int expr_op_le(const uint8_t*, uint32_t);
int expr_op_bitand(const uint8_t*, uint32_t);
int expr_op_bitor(const uint8_t*, uint32_t);
int expr_op_bitxor(const uint8_t*, uint32_t);
int expr_op_and(const uint8_t*, uint32_t);
int expr_op_or(const uint8_t*, uint32_t);
