// Expression byte code: tokens of one operator byte, a u16 payload length and the
// payload, in postfix order.
//
// For now this is the small evaluator that argument decoding and loading need:
// number and string literals, plain variable operands ("H" and "v"), negation and
// the separator. The full evaluator (operators, index lists, conversions, reference
// values) replaces expr_min.cpp behind these same names.
#pragma once
#include <cstdint>

constexpr int EXPR_STR_CAP = 4096;  // every output buffer of a string evaluation

using ExprIntEval = int64_t (*)(const uint8_t* data, uint32_t length);
using ExprFpEval = double (*)(const uint8_t* data, uint32_t length);
// Writes at most EXPR_STR_CAP - 1 bytes and a NUL; returns the length.
using ExprStrEval = int32_t (*)(char* buffer, const uint8_t* data, uint32_t length);

extern ExprIntEval g_expr_int_evals[5];
extern ExprFpEval g_expr_fp_evals[5];
extern ExprFpEval g_expr_real_evals[5];
extern ExprStrEval g_expr_str_evals[5];

// The last variable operand of the last evaluation.
extern uint64_t g_expr_var_id;
extern int64_t g_expr_var_index;
extern uint8_t g_expr_var_target;
// Set when a variable operator ran while variables were not allowed (load time).
extern uint8_t g_expr_var_seen;

int64_t expr_eval_int(const uint8_t* data, uint32_t length);
int64_t expr_eval_fp_to_int(const uint8_t* data, uint32_t length);
double expr_eval_int_to_fp(const uint8_t* data, uint32_t length);
double expr_eval_fp(const uint8_t* data, uint32_t length);
int32_t expr_eval_string(char* buffer, const uint8_t* data, uint32_t length);
int32_t expr_eval_string_fp(char* buffer, const uint8_t* data, uint32_t length);
// 0, or -1 when an operator failed.
int expr_run(const uint8_t* data, uint32_t length);
// 1: variables read normally; 0: load time, variable operators only mark g_expr_var_seen.
void expr_init_op_table(uint8_t variables_allowed);
