// Expression byte code: tokens of one operator byte, a u16 payload length and the
// payload, in postfix order, run on a stack machine in one of four modes (1 integer,
// 2 real, 3 text with integer arithmetic, 4 text with real arithmetic).
//
// The evaluator is one global state, reset at the start of every run; nothing it
// calls evaluates another expression. Every token, index list and string slot is
// checked against its bound, so byte code from a game file can stop an evaluation
// (reported) but never reach past its arrays.
#pragma once
#include <cstdint>

constexpr int EXPR_STR_CAP = 4096;      // every string slot and every output buffer
constexpr int EXPR_STACK_CAP = 1024;    // stack entries
constexpr int EXPR_SLOT_CAP = 1024;     // string slots 1-1023 (0 marks a number)
constexpr int EXPR_DEPTH_CAP = 128;     // open index lists
constexpr int EXPR_INDEX_CAP = 8;       // indexes in one list

using ExprIntEval = int64_t (*)(const uint8_t* data, uint32_t length);
using ExprFpEval = double (*)(const uint8_t* data, uint32_t length);
// `buffer` holds EXPR_STR_CAP bytes: at most EXPR_STR_CAP - 1 are written, then a NUL;
// returns the length.
using ExprStrEval = int32_t (*)(char* buffer, const uint8_t* data, uint32_t length);

// Indexed by evaluator kind 1-4; entry 0 is null (callers check the kind first).
extern ExprIntEval g_expr_int_evals[5];
extern ExprFpEval g_expr_fp_evals[5];
extern ExprFpEval g_expr_real_evals[5];
extern ExprStrEval g_expr_str_evals[5];
// True when `kind` indexes the evaluator tables.
inline bool expr_kind_ok(uint32_t kind) { return kind >= 1 && kind <= 4; }

extern uint8_t g_expr_mode;
// The last variable operand of the last evaluation (the id is not reset between runs).
extern uint64_t g_expr_var_id;
extern int64_t g_expr_var_index;
extern uint8_t g_expr_var_sigil;   // 0 value, 1 "`", 2 "#"
extern uint8_t g_expr_var_target;  // 1 when it was a whole-variable target ("v")
// Definition mode (the define statements): variable operands outside index lists
// only record themselves, and the outermost ")" leaves its indexes for the definer.
extern uint8_t g_expr_def_mode;
// Set when a variable operator ran while variables were not allowed (load time).
extern uint8_t g_expr_var_seen;
// Result of the last run (0, or -1 when an operator failed), for statements that must
// not write what a failed evaluation left.
extern int8_t g_expr_last_rc;
// The indexes of the last ")".
extern uint8_t g_expr_index_count;
extern int64_t g_expr_index_list[EXPR_INDEX_CAP];

int64_t expr_eval_int(const uint8_t* data, uint32_t length);
int64_t expr_eval_fp_to_int(const uint8_t* data, uint32_t length);
double expr_eval_int_to_fp(const uint8_t* data, uint32_t length);
double expr_eval_fp(const uint8_t* data, uint32_t length);
int32_t expr_eval_string(char* buffer, const uint8_t* data, uint32_t length);
int32_t expr_eval_string_fp(char* buffer, const uint8_t* data, uint32_t length);
// Runs in the current g_expr_mode: 0, or -1 when an operator failed (entry 0 then
// holds whatever the run left there; a run that pushed nothing leaves 0).
int expr_run(const uint8_t* data, uint32_t length);
// 1: variables read normally; 0: load time, variable operators only mark g_expr_var_seen.
void expr_init_op_table(uint8_t variables_allowed);

// Stores a copy of `text` (at most EXPR_STR_CAP - 1 bytes, cut on a character
// boundary) in the next string slot and makes it stack entry `position`; 0 or -1.
int expr_push_string(int position, const char* text);
// Writes variable `id`'s element (or, with a sigil, its reference number) into stack
// entry `position` as an integer or a real; 0 or -1 after reporting.
int expr_push_var_int(int id, int position, uint8_t sigil, int64_t element);
int expr_push_var_fp(int id, int position, uint8_t sigil, int64_t element);

// For a text beginning "0x": writes the decimal form of the hexadecimal digits after
// it into `out` (at least 21 bytes) and returns the position after the last digit;
// -1 when there are no digits or more than 16.
int32_t expr_hex_to_decimal(char* out, const char* text);
// Hexadecimal digits (0-9, A-F) up to "h", "H" or the end: the value, or -1 at any
// other character. The _upper form upper-cases a copy first and refuses texts of 1024
// bytes or more.
int64_t expr_parse_hex(const char* text);
int64_t expr_parse_hex_upper(const char* text);

// A variable reference number: (id + high half of the element) x 2^32 + low half.
inline int64_t expr_reference(int id, int64_t element) {
    uint64_t e = static_cast<uint64_t>(element);
    return static_cast<int64_t>(((static_cast<uint64_t>(id) + (e >> 32)) << 32) | (e & 0xFFFFFFFFu));
}
