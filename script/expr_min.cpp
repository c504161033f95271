// The small evaluator behind expr.h: literals, plain variable operands, negation and
// the separator. The full evaluator takes this file's place; every token read here is
// bounded by the expression length, and the stack and string slots by their sizes.
#include <cstring>

#include "core/err.h"
#include "core/sjis.h"
#include "platform/arith.h"
#include "platform/bytes.h"
#include "script/expr.h"
#include "script/vars.h"
#include "script/vm.h"

// Walks an expression stored as length-prefixed tokens and pushes operands on one static stack,
// holding an integer and a real form of a number, or a slot for a text. An evaluator sets g_mode,
// calls expr_run, which empties the stack and feeds the tokens to run_token, and then reads the
// bottom entry in the form it answers with. The evaluators ignore expr_run's status, so a value
// pushed before a failing token still counts. Stack, slots and mode are shared, and the next run
// overwrites them. The variable globals tell the caller which variable a token named.
uint64_t g_expr_var_id;
int64_t g_expr_var_index;
uint8_t g_expr_var_target;
// Set when a variable token is refused; unlike g_expr_var_target, expr_run does not clear it.
uint8_t g_expr_var_seen;

// Odd entries evaluate in integer context and even ones in real context; entry 0 is null and must
// not be called.
ExprIntEval g_expr_int_evals[5] = {nullptr, expr_eval_int, expr_eval_fp_to_int, expr_eval_int, expr_eval_fp_to_int};
ExprFpEval g_expr_fp_evals[5] = {nullptr, expr_eval_int_to_fp, expr_eval_fp, expr_eval_int_to_fp, expr_eval_fp};
// Real context at every index: a literal 2.5 stays 2.5 here, while entries 1 and 3 of
// g_expr_fp_evals pass it through an integer first.
ExprFpEval g_expr_real_evals[5] = {nullptr, expr_eval_fp, expr_eval_fp, expr_eval_fp, expr_eval_fp};
ExprStrEval g_expr_str_evals[5] = {nullptr, expr_eval_string, expr_eval_string, expr_eval_string,
                                   expr_eval_string_fp};

namespace {
constexpr uint32_t k_err_invalid_op = 900030;
constexpr uint32_t k_err_no_variable = 108010;
constexpr int k_stack_cap = 1024;
constexpr int k_slot_cap = 16;

struct Entry {
    int64_t i;
    double f;
    int slot;  // string slot + 1, 0 for a number
};
Entry g_stack[k_stack_cap];
int g_top;
char g_slots[k_slot_cap][EXPR_STR_CAP];
int g_next_slot;
uint8_t g_mode;
uint8_t g_vars_allowed = 1;

bool real_context() { return g_mode == 2 || g_mode == 4; }

bool push(int64_t i, double f, int slot) {
    if (g_top >= k_stack_cap) return false;
    g_stack[g_top++] = Entry{i, f, slot};
    return true;
}
// In real context a literal's integer form is stored as 0, so a reader in modes 2 and 4 must take
// `f`.
bool push_number(int64_t i, double f) {
    return real_context() ? push(0, f, 0) : push(i, static_cast<double>(i), 0);
}
// A new string slot holding `n` bytes of `text`; the slot number + 1, or 0 when full.
int new_slot(const char* text, size_t n) {
    if (g_next_slot >= k_slot_cap) return 0;
    if (n > EXPR_STR_CAP - 1) n = EXPR_STR_CAP - 1;
    std::memcpy(g_slots[g_next_slot], text, n);
    g_slots[g_next_slot][n] = '\0';
    // The increment comes first, so the text in g_slots[0] is known as 1 and 0 stays free to mean
    // a number or a failure.
    return ++g_next_slot;
}

// "M": delimiter, text, delimiter; backslash escapes; a lead byte takes its trail byte.
int op_string(const uint8_t* p, uint16_t n) {
    char text[EXPR_STR_CAP];
    size_t out = 0;
    if (n < 1) return -1;
    uint8_t delim = p[0];
    // A text without its closing delimiter ends with the payload, and one that is too long is cut
    // to leave room for the terminator.
    for (uint16_t k = 1; k < n && p[k] != delim && out < EXPR_STR_CAP - 1; ++k) {
        uint8_t c = p[k];
        if (c == '\\' && k + 1 < n) {
            // The escaped byte is consumed here, so an escaped delimiter does not end the text;
            // bytes other than n and t stand for themselves.
            uint8_t e = p[++k];
            text[out++] = e == 'n' ? '\n' : e == 't' ? '\t' : static_cast<char>(e);
        } else if (sjis_is_lead(c) && k + 1 < n &&
                   out + 1 < EXPR_STR_CAP - 1) {
            text[out++] = static_cast<char>(c);
            // A Shift-JIS trail byte can have the value of a backslash, as in 0x95 0x5C, so it is
            // copied without being tested as an escape or delimiter.
            text[out++] = static_cast<char>(p[++k]);
        } else {
            text[out++] = static_cast<char>(c);
        }
    }
    int slot = new_slot(text, out);
    return slot && push(0, 0, slot) ? 0 : -1;
}

int op_variable(uint8_t op, const uint8_t* p, uint16_t n) {
    if (!g_vars_allowed) {
        g_expr_var_seen = 1;
        return -1;
    }
    if (n < 3) return -1;
    // The id is little-endian in payload bytes 1 and 2; it is published before the check below, so
    // it is set even when the variable does not exist.
    uint16_t id = le_load16(p + 1);
    g_expr_var_id = id;
    g_expr_var_index = 0;
    if (id >= g_var_count || !g_vars[id]) {
        vm_report_at(k_err_no_variable);
        return -1;
    }
    if (op == 'v') {
        // 'v' names a variable without reading it: the caller gets the id and index, and the entry
        // is a numeric 0 as placeholder.
        g_expr_var_target = 1;
        return push(0, 0, 0) ? 0 : -1;
    }
    const ScriptVar* v = g_vars[id];
    if (v->type == VAR_STR) {
        const char* s = var_get_string(id, 0);
        int slot = new_slot(s ? s : "", s ? std::strlen(s) : 0);
        return slot && push(0, 0, slot) ? 0 : -1;
    }
    if (v->type == VAR_REAL) {
        double f = var_get_fp(id, 0);
        // Variables fill both forms whatever the mode, unlike literals.
        return push(arith_f2i(f), f, 0) ? 0 : -1;
    }
    int64_t i = var_get_int(id, 0);
    return push(i, static_cast<double>(i), 0) ? 0 : -1;
}

int run_token(uint8_t op, const uint8_t* p, uint16_t n) {
    switch (op) {
        // The casts to signed types extend the sign: byte 0xFF is -1, not 255.
        case 'B': return n >= 1 && push_number(static_cast<int8_t>(p[0]), static_cast<int8_t>(p[0])) ? 0 : -1;
        case 'W': {
            if (n < 2) return -1;
            int16_t v = static_cast<int16_t>(le_load16(p));
            return push_number(v, v) ? 0 : -1;
        }
        case 'I': {
            if (n < 4) return -1;
            int32_t v = static_cast<int32_t>(le_load32(p));
            return push_number(v, v) ? 0 : -1;
        }
        case 'L': {
            if (n < 8) return -1;
            int64_t v = static_cast<int64_t>(le_load64(p));
            return push_number(v, static_cast<double>(v)) ? 0 : -1;
        }
        case 'F': {
            if (n < 8) return -1;
            uint64_t bits = le_load64(p);
            double d;
            // The eight bytes are the bit pattern of a double, so they are copied rather than
            // converted.
            std::memcpy(&d, &bits, sizeof d);
            return push_number(arith_f2i(d), d) ? 0 : -1;
        }
        case 'M': return op_string(p, n);
        case 'H':
        case 'v': return op_variable(op, p, n);
        case 'R':
            if (g_top < 1) return -1;
            // Both forms are negated, so the entry reads correctly in either context.
            g_stack[g_top - 1].i = arith_neg(g_stack[g_top - 1].i);
            g_stack[g_top - 1].f = -g_stack[g_top - 1].f;
            return 0;
        // Nothing is popped, so operands on both sides of a separator stay on the stack and the
        // first one is the result.
        case ',': return 0;
        default: vm_report_at(k_err_invalid_op); return -1;
    }
}

const Entry* result() { return g_top > 0 ? &g_stack[0] : nullptr; }

int32_t eval_string(char* buffer, const uint8_t* data, uint32_t length, uint8_t mode) {
    g_mode = mode;
    expr_run(data, length);
    const Entry* e = result();
    buffer[0] = '\0';
    if (!e || !e->slot) return 0;
    const char* s = g_slots[e->slot - 1];
    size_t n = std::strlen(s);
    // The caller's buffer must hold EXPR_STR_CAP bytes, the longest slot text with its terminator.
    // A numeric result has already returned as an empty text.
    std::memcpy(buffer, s, n + 1);
    return static_cast<int32_t>(n);
}
}  // namespace

// Runs in whatever mode was set last, so evaluators set g_mode first. An empty expression succeeds
// with nothing pushed.
int expr_run(const uint8_t* data, uint32_t length) {
    g_top = 0;
    g_next_slot = 0;
    g_expr_var_target = 0;
    // 64 bits wide, so adding a token's size cannot wrap when length is near the 32-bit limit.
    uint64_t off = 0;
    while (off < length) {
        // A token whose header or payload runs past the expression is not run.
        if (length - off < 3) return -1;
        const uint8_t* t = data + off;
        uint16_t n = le_load16(t + 1);
        if (n > length - off - 3) return -1;
        if (run_token(t[0], t + 3, n) != 0) return -1;
        // A token is an op byte, a 16-bit length and the payload: 'W' 02 00 05 00 has n = 2 and
        // moves off from 0 to 5. Payload bytes that the operator does not use are skipped.
        off += 3u + n;
    }
    return 0;
}

int64_t expr_eval_int(const uint8_t* data, uint32_t length) {
    g_mode = 1;
    expr_run(data, length);
    const Entry* e = result();
    return e ? e->i : 0;
}

int64_t expr_eval_fp_to_int(const uint8_t* data, uint32_t length) {
    g_mode = 2;
    expr_run(data, length);
    const Entry* e = result();
    // Reads `f`, since real context leaves a literal's integer form at 0.
    return e ? arith_f2i(e->f) : 0;
}

double expr_eval_int_to_fp(const uint8_t* data, uint32_t length) {
    return static_cast<double>(expr_eval_int(data, length));
}

double expr_eval_fp(const uint8_t* data, uint32_t length) {
    g_mode = 2;
    expr_run(data, length);
    const Entry* e = result();
    return e ? e->f : 0.0;
}

int32_t expr_eval_string(char* buffer, const uint8_t* data, uint32_t length) {
    return eval_string(buffer, data, length, 3);
}
int32_t expr_eval_string_fp(char* buffer, const uint8_t* data, uint32_t length) {
    return eval_string(buffer, data, length, 4);
}

// The setting holds for all later runs until the next call.
void expr_init_op_table(uint8_t variables_allowed) { g_vars_allowed = variables_allowed; }
