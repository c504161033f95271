// The evaluator's run loop and operator table, literals, variable operands and index
// lists. Each token costs one table call; nothing is allocated per evaluation (string
// slots are made once and kept).
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/quit.h"
#include "core/sjis.h"
#include "platform/arith.h"
#include "platform/bytes.h"
#include "script/expr_internal.h"
#include "script/sysvar.h"
#include "script/vars.h"
#include "script/vm.h"

int64_t g_expr_int_stack[EXPR_STACK_CAP];
double g_expr_fp_stack[EXPR_STACK_CAP];
uint16_t g_expr_slot_stack[EXPR_STACK_CAP];
uint16_t g_expr_top;
char* g_expr_str_slots[EXPR_SLOT_CAP];
uint16_t g_expr_str_len[EXPR_SLOT_CAP];
uint16_t g_expr_next_slot;
uint8_t g_expr_index_depth;

uint8_t g_expr_mode = 1;
uint64_t g_expr_var_id;
int64_t g_expr_var_index;
uint8_t g_expr_var_sigil;
uint8_t g_expr_var_target;
uint8_t g_expr_def_mode;
uint8_t g_expr_var_seen;
uint8_t g_expr_index_count;
int8_t g_expr_last_rc;
int64_t g_expr_index_list[EXPR_INDEX_CAP];

ExprIntEval g_expr_int_evals[5] = {nullptr, expr_eval_int, expr_eval_fp_to_int, expr_eval_int, expr_eval_fp_to_int};
ExprFpEval g_expr_fp_evals[5] = {nullptr, expr_eval_int_to_fp, expr_eval_fp, expr_eval_int_to_fp, expr_eval_fp};
ExprFpEval g_expr_real_evals[5] = {nullptr, expr_eval_fp, expr_eval_fp, expr_eval_fp, expr_eval_fp};
ExprStrEval g_expr_str_evals[5] = {nullptr, expr_eval_string, expr_eval_string, expr_eval_string,
                                   expr_eval_string_fp};

namespace {
// For each open index list: stack position of its placeholder, variable id, sigil.
uint16_t g_expr_open_base[EXPR_DEPTH_CAP];
int32_t g_expr_open_var[EXPR_DEPTH_CAP];
uint8_t g_expr_open_sigil[EXPR_DEPTH_CAP];

constexpr int k_sys_int_indirect = 50, k_sys_fp_indirect = 51, k_sys_str_indirect = 52, k_sys_type_indirect = 70;

bool is_indirect(int id) {
    return id == k_sys_int_indirect || id == k_sys_fp_indirect || id == k_sys_str_indirect ||
           id == k_sys_type_indirect;
}

uint8_t sigil_code(uint8_t b) { return b == 0 ? 0 : b == '#' ? 2 : 1; }

int push_number(int64_t i, double f) {
    if (expr_room()) return -1;
    expr_set_number(g_expr_top++, i, f);
    return 0;
}
int push_literal(int64_t v) { return push_number(v, static_cast<double>(v)); }

int expr_op_byte(const uint8_t* p, uint32_t n) {
    return n < 1 ? expr_damaged() : push_literal(static_cast<int8_t>(p[0]));
}
int expr_op_word(const uint8_t* p, uint32_t n) {
    return n < 2 ? expr_damaged() : push_literal(static_cast<int16_t>(le_load16(p)));
}
int expr_op_int32(const uint8_t* p, uint32_t n) {
    return n < 4 ? expr_damaged() : push_literal(static_cast<int32_t>(le_load32(p)));
}
int expr_op_int64(const uint8_t* p, uint32_t n) {
    return n < 8 ? expr_damaged() : push_literal(static_cast<int64_t>(le_load64(p)));
}
int expr_op_double(const uint8_t* p, uint32_t n) {
    if (n < 8) return expr_damaged();
    uint64_t bits = le_load64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return push_number(arith_f2i(d), d);
}

// "M": delimiter, text, delimiter. The text ends at the delimiter or at the end of the
// token, and is cut at the slot size on a character boundary.
int expr_op_string(const uint8_t* p, uint32_t n) {
    if (n < 1) return expr_damaged();
    if (expr_room()) return -1;
    uint16_t slot = expr_new_slot();
    if (!slot) return -1;
    char* out = g_expr_str_slots[slot];
    const uint8_t delim = p[0];
    uint32_t len = 0, k = 1;
    constexpr uint32_t cap = EXPR_STR_CAP - 1;
    while (k < n && p[k] != delim) {
        uint8_t c = p[k];
        if (sjis_is_lead(c) && k + 1 < n) {
            if (len + 2 > cap) break;
            out[len++] = static_cast<char>(c);
            out[len++] = static_cast<char>(p[k + 1]);
            k += 2;
            continue;
        }
        if (c == '\\' && k + 1 < n) {
            uint8_t e = p[k + 1];
            if (e == '\\' || e == 'n' || e == 't') {
                if (len + 1 > cap) break;
                out[len++] = e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
                k += 2;
            } else {
                ++k;  // dropped: the byte after it is read as it stands (a delimiter ends)
            }
            continue;
        }
        if (len + 1 > cap) break;
        out[len++] = static_cast<char>(c);
        ++k;
    }
    out[len] = '\0';
    g_expr_str_len[slot] = static_cast<uint16_t>(len);
    int pos = g_expr_top++;
    g_expr_int_stack[pos] = 0;
    g_expr_fp_stack[pos] = 0.0;
    g_expr_slot_stack[pos] = slot;
    return 0;
}

void record_operand(uint16_t id, uint8_t sigil) {
    g_expr_var_id = id;
    g_expr_var_index = 0;
    g_expr_var_sigil = sigil;
}

// Every variable operand needs its record (its type and shape decide what is read).
int check_record(uint16_t id) {
    if (var_at(id)) return 0;
    vm_report_at(ERR_NO_VARIABLE);
    return -1;
}

int push_var(int id, uint8_t sigil, int64_t element) {
    if (expr_room()) return -1;
    int pos = g_expr_top;
    // The common case, a number element of a user variable, written in both forms.
    const ScriptVar* v = var_at(id);
    if (v && !sigil && id >= SYSVAR_ID_END && element >= 0 && element < v->count) {
        if (v->type == VAR_INT && v->ints) {
            int64_t x = v->ints[element];
            expr_set_number(pos, x, static_cast<double>(x));
            ++g_expr_top;
            return 0;
        }
        if (v->type == VAR_REAL && v->reals) {
            double d = v->reals[element];
            expr_set_number(pos, arith_f2i(d), d);
            ++g_expr_top;
            return 0;
        }
    }
    int rc = expr_int_context() ? expr_push_var_int(id, pos, sigil, element)
                                : expr_push_var_fp(id, pos, sigil, element);
    if (rc != 0) return -1;
    ++g_expr_top;
    return 0;
}

// "H": a variable's element 0, or its reference.
int expr_op_var(const uint8_t* p, uint32_t n) {
    if (n < 3) return expr_damaged();
    uint16_t id = le_load16(p + 1);
    uint8_t sigil = sigil_code(p[0]);
    record_operand(id, sigil);
    if (g_expr_def_mode && g_expr_index_depth == 0) return 0;
    if (check_record(id)) return -1;
    return push_var(id, sigil, 0);
}

// "V": opens an index list on a variable with a placeholder entry.
int expr_op_array(const uint8_t* p, uint32_t n) {
    if (n < 3) return expr_damaged();
    uint16_t id = le_load16(p + 1);
    uint8_t sigil = sigil_code(p[0]);
    record_operand(id, sigil);
    if (!(g_expr_def_mode && g_expr_index_depth == 0) && check_record(id)) return -1;
    int d = g_expr_index_depth;
    if (d >= EXPR_DEPTH_CAP || expr_room()) return expr_damaged();
    g_expr_open_base[d] = g_expr_top;
    g_expr_open_var[d] = id;
    g_expr_open_sigil[d] = sigil;
    expr_set_number(g_expr_top++, 0, 0.0);
    g_expr_index_depth = static_cast<uint8_t>(d + 1);
    return 0;
}

// "v": a whole-variable assignment target.
int expr_op_var_ref(const uint8_t* p, uint32_t n) {
    if (n < 3) return expr_damaged();
    uint16_t id = le_load16(p + 1);
    record_operand(id, sigil_code(p[0]));
    if (check_record(id)) return -1;
    g_expr_var_target = 1;
    return push_number(0, 0.0);
}

int index_error() {
    vm_report_at(EXPR_ERR_INDEX);
    return -1;
}

// Row-major element of `count` indexes over `dims` (D of them). Only the low 32 bits
// of an index take part, so a checked index is below its dimension and the element
// below the product; missing indexes count as 0. Indexes beyond D are compared with
// the record's unused dimension entries, which are 0 and let any index pass, and do
// not enter the element: `scalar[1]` reads the scalar.
int row_major(const int64_t* idx, int count, const int32_t* dims, int D, int64_t* out) {
    int64_t e = 0;
    for (int k = 0; k < D; ++k) {
        uint32_t i = k < count ? static_cast<uint32_t>(idx[k]) : 0;
        int64_t dim = dims[k];
        if (dim <= 0 || i > static_cast<uint64_t>(dim - 1)) return index_error();
        e = e * dim + i;
    }
    for (int k = D; k < count && k < VAR_DIM_CAP; ++k)
        if (static_cast<uint32_t>(idx[k]) > static_cast<uint32_t>(dims[k]) - 1u) return index_error();
    *out = e;
    return 0;
}

// System variables 50, 51, 52 and 70: the first index is a reference; the element
// carries the referenced id in its high half and that variable's element in its low.
int indirect_element(const int64_t* idx, int count, int64_t* out) {
    if (count < 1) {
        vm_report_at(EXPR_ERR_INDEX_COUNT);
        return -1;
    }
    uint64_t hi = static_cast<uint64_t>(idx[0]) >> 32;
    const ScriptVar* t = var_at(static_cast<int64_t>(hi));
    int D = t ? (t->dim_count < VAR_DIM_CAP ? t->dim_count : VAR_DIM_CAP) : 0;
    uint32_t lo;
    if (count == 1) {
        lo = static_cast<uint32_t>(idx[0]);
    } else if (count == 2) {
        // The second index is the element whatever the target's shape. It is compared
        // with a one-dimensional target's size only when the reference itself, as a
        // number, lies below that size; the readers bound every element they are given.
        lo = static_cast<uint32_t>(idx[1]);
        if (D == 1 && idx[0] < t->dims[0] && lo > static_cast<uint32_t>(t->dims[0]) - 1u) return index_error();
    } else {
        if (count - 1 != D) {
            vm_report_at(EXPR_ERR_INDEX_COUNT);
            return -1;
        }
        int64_t e;
        if (row_major(idx + 1, count - 1, t->dims, D, &e) != 0) return -1;
        lo = static_cast<uint32_t>(e);
    }
    *out = static_cast<int64_t>((hi << 32) | lo);
    return 0;
}

// ")": closes the innermost index list and pushes the element it names.
int expr_op_index_close(const uint8_t*, uint32_t) {
    if (g_expr_index_depth == 0) return expr_damaged();
    int d = g_expr_index_depth - 1;
    int base = g_expr_open_base[d];
    int count = g_expr_top - base - 1;
    if (count < 0 || count > EXPR_INDEX_CAP) return expr_damaged();
    for (int k = 0; k < count; ++k) {
        if (g_expr_slot_stack[base + 1 + k] != 0) {
            vm_report_at(EXPR_ERR_MIXED);
            return -1;
        }
        g_expr_index_list[k] = g_expr_int_stack[base + 1 + k];
    }
    if (count == 0) g_expr_index_list[0] = 0;
    g_expr_index_count = static_cast<uint8_t>(count);
    int id = g_expr_open_var[d];
    uint8_t sigil = g_expr_open_sigil[d];
    g_expr_var_id = static_cast<uint64_t>(id);
    g_expr_var_sigil = sigil;
    g_expr_index_depth = static_cast<uint8_t>(d);
    if (d == 0 && g_expr_def_mode) return 0;  // the definer reads the list
    const ScriptVar* v = var_at(id);
    if (!v) return check_record(static_cast<uint16_t>(id));
    int64_t element;
    int rc = is_indirect(id) ? indirect_element(g_expr_index_list, count, &element)
                             : row_major(g_expr_index_list, count, v->dims,
                                         v->dim_count < VAR_DIM_CAP ? v->dim_count : VAR_DIM_CAP, &element);
    if (rc != 0) return -1;
    g_expr_var_index = element;
    g_expr_top = static_cast<uint16_t>(base);
    return push_var(id, sigil, element);
}

int expr_op_separator(const uint8_t*, uint32_t) { return 0; }

int expr_op_invalid(const uint8_t*, uint32_t) {
    vm_report_at(EXPR_ERR_INVALID_OP);
    return -1;
}

// Load time: a label that names a variable is left for run time.
int expr_op_var_refused(const uint8_t*, uint32_t) {
    g_expr_var_seen = 1;
    return -1;
}

int32_t eval_string(char* buffer, const uint8_t* data, uint32_t length, uint8_t mode) {
    g_expr_mode = mode;
    expr_run(data, length);
    buffer[0] = '\0';
    uint16_t slot = g_expr_slot_stack[0];
    if (slot == 0) return 0;
    uint32_t n = g_expr_str_len[slot];
    std::memcpy(buffer, g_expr_str_slots[slot], n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}
}  // namespace

int expr_damaged() {
    vm_report_at(EXPR_ERR_DAMAGED);
    return -1;
}

int expr_need(int n) {
    int floor = g_expr_index_depth ? g_expr_open_base[g_expr_index_depth - 1] + 1 : 0;
    return g_expr_top - floor >= n ? 0 : expr_damaged();
}

uint16_t expr_new_slot() {
    uint16_t s = g_expr_next_slot;
    if (s >= EXPR_SLOT_CAP) {
        expr_damaged();
        return 0;
    }
    if (!g_expr_str_slots[s] && !(g_expr_str_slots[s] = static_cast<char*>(std::malloc(EXPR_STR_CAP)))) {
        vm_report_at(ERR_OUT_OF_MEMORY);
        g_quit.store(1);
        return 0;
    }
    g_expr_next_slot = static_cast<uint16_t>(s + 1);
    return s;
}

int expr_set_text(int pos, const char* text, uint32_t n) {
    uint16_t slot = expr_new_slot();
    if (!slot) return -1;
    if (n > EXPR_STR_CAP - 1) n = EXPR_STR_CAP - 1;
    std::memcpy(g_expr_str_slots[slot], text, n);
    g_expr_str_slots[slot][n] = '\0';
    g_expr_str_len[slot] = static_cast<uint16_t>(n);
    g_expr_int_stack[pos] = 0;
    g_expr_fp_stack[pos] = 0.0;
    g_expr_slot_stack[pos] = slot;
    return 0;
}

int expr_push_string(int position, const char* text) {
    if (position < 0 || position >= EXPR_STACK_CAP) return expr_damaged();
    if (!text) text = "";
    size_t n = strnlen(text, EXPR_STR_CAP);
    if (n > EXPR_STR_CAP - 1) {
        // Cut on a character boundary: never keep a lead byte without its trail byte.
        size_t k = 0;
        while (k < n) {
            size_t step = sjis_is_lead(static_cast<uint8_t>(text[k])) ? 2 : 1;
            if (k + step > EXPR_STR_CAP - 1) break;
            k += step;
        }
        n = k;
    }
    return expr_set_text(position, text, static_cast<uint32_t>(n));
}

int expr_push_var_int(int id, int position, uint8_t sigil, int64_t element) {
    const ScriptVar* v = var_at(id);
    if (!v) return check_record(static_cast<uint16_t>(id));
    if (position < 0 || position >= EXPR_STACK_CAP) return expr_damaged();
    int64_t value = 0;
    if (id >= SYSVAR_ID_END) {
        if (sigil) {
            value = expr_reference(id, element);
        } else {
            bool in = element >= 0 && element < v->count;
            if (v->type == VAR_STR) {
                const char* s = in ? var_get_string(id, element) : nullptr;
                return expr_push_string(position, s ? s : "");
            }
            if (in && v->type == VAR_INT && v->ints) value = v->ints[element];
            if (in && v->type == VAR_REAL && v->reals) value = arith_f2i(v->reals[element]);
        }
    } else if (!sigil) {
        if (v->type == VAR_INT) value = sysvar_read_int(id, element);
        else if (v->type == VAR_REAL) value = arith_f2i(sysvar_read_fp(id, element));
        else if (v->type == VAR_STR) {
            uint16_t slot = expr_new_slot();
            if (!slot) return -1;
            char* buf = g_expr_str_slots[slot];
            buf[0] = '\0';
            sysvar_read_string(id, buf, element);
            buf[EXPR_STR_CAP - 1] = '\0';
            g_expr_str_len[slot] = static_cast<uint16_t>(std::strlen(buf));
            g_expr_int_stack[position] = 0;
            g_expr_fp_stack[position] = 0.0;
            g_expr_slot_stack[position] = slot;
            return 0;
        }
    }
    expr_set_number(position, value, static_cast<double>(value));
    return 0;
}

int expr_push_var_fp(int id, int position, uint8_t sigil, int64_t element) {
    const ScriptVar* v = var_at(id);
    if (!v) return check_record(static_cast<uint16_t>(id));
    if (position < 0 || position >= EXPR_STACK_CAP) return expr_damaged();
    // Strings and references read the same in both forms.
    if (v->type == VAR_STR || sigil) {
        if (expr_push_var_int(id, position, sigil, element) != 0) return -1;
        g_expr_fp_stack[position] = static_cast<double>(g_expr_int_stack[position]);
        return 0;
    }
    double value = 0.0;
    if (id >= SYSVAR_ID_END) {
        bool in = element >= 0 && element < v->count;
        if (in && v->type == VAR_INT && v->ints) value = static_cast<double>(v->ints[element]);
        if (in && v->type == VAR_REAL && v->reals) value = v->reals[element];
    } else if (v->type == VAR_INT) {
        value = static_cast<double>(sysvar_read_int(id, element));
    } else if (v->type == VAR_REAL) {
        value = sysvar_read_fp(id, element);
    }
    expr_set_number(position, arith_f2i(value), value);
    return 0;
}

namespace {
// The operator of each token byte; variable operators differ at load time.
constexpr std::array<ExprOp, 256> make_op_table(bool variables_allowed) {
    std::array<ExprOp, 256> t{};
    for (auto& op : t) op = expr_op_invalid;
    t[uint8_t('M')] = expr_op_string;
    t[uint8_t('H')] = variables_allowed ? expr_op_var : expr_op_var_refused;
    t[uint8_t('V')] = variables_allowed ? expr_op_array : expr_op_var_refused;
    t[uint8_t('v')] = variables_allowed ? expr_op_var_ref : expr_op_var_refused;
    t[uint8_t(')')] = expr_op_index_close;
    t[uint8_t('B')] = expr_op_byte;
    t[uint8_t('W')] = expr_op_word;
    t[uint8_t('I')] = expr_op_int32;
    t[uint8_t('L')] = expr_op_int64;
    t[uint8_t('F')] = expr_op_double;
    t[uint8_t('R')] = expr_op_negate;
    t[uint8_t('s')] = expr_op_to_string;
    t[uint8_t('i')] = expr_op_to_number;
    t[uint8_t('+')] = expr_op_add;
    t[uint8_t('-')] = expr_op_sub;
    t[uint8_t('*')] = expr_op_mul;
    t[uint8_t('/')] = expr_op_div;
    t[uint8_t('%')] = expr_op_mod;
    t[uint8_t('=')] = expr_op_eq;
    t[uint8_t('!')] = expr_op_ne;
    t[uint8_t('>')] = expr_op_gt;
    t[uint8_t('<')] = expr_op_lt;
    t[uint8_t('Z')] = expr_op_ge;
    t[uint8_t('S')] = expr_op_le;
    t[uint8_t('A')] = expr_op_bitand;
    t[uint8_t('O')] = expr_op_bitor;
    t[uint8_t('^')] = expr_op_bitxor;
    t[uint8_t('&')] = expr_op_and;
    t[uint8_t('|')] = expr_op_or;
    t[uint8_t(',')] = expr_op_separator;
    return t;
}
constexpr std::array<ExprOp, 256> k_ops_run = make_op_table(true);
constexpr std::array<ExprOp, 256> k_ops_load = make_op_table(false);
const ExprOp* g_expr_op_table = k_ops_run.data();
}  // namespace

uint8_t g_expr_vars_allowed = 1;

void expr_init_op_table(uint8_t variables_allowed) {
    g_expr_vars_allowed = variables_allowed ? 1 : 0; g_expr_op_table = variables_allowed ? k_ops_run.data() : k_ops_load.data(); }

namespace {
int run(const uint8_t* data, uint32_t length) {
    g_expr_next_slot = 1;
    g_expr_top = 0;
    g_expr_index_depth = 0;
    g_expr_index_count = 0;
    g_expr_index_list[0] = 0;
    g_expr_var_sigil = 0;
    g_expr_var_target = 0;
    expr_set_number(0, 0, 0.0);  // entry 0 is the result even when nothing was pushed
    if (!data) return length ? -1 : 0;
    uint32_t off = 0;
    while (off < length) {
        uint32_t left = length - off;
        const uint8_t* t = data + off;
        // A token whose header or payload would run past the expression is not run.
        if (left < 3) return expr_damaged();
        uint32_t n = le_load16(t + 1);
        if (n > left - 3) return expr_damaged();
        if (g_expr_op_table[t[0]](t + 3, n) != 0) return -1;
        off += 3 + n;
    }
    return 0;
}
}  // namespace

int expr_run(const uint8_t* data, uint32_t length) {
    g_expr_last_rc = static_cast<int8_t>(run(data, length));
    return g_expr_last_rc;
}

int64_t expr_eval_int(const uint8_t* data, uint32_t length) {
    g_expr_mode = 1;
    expr_run(data, length);
    return g_expr_int_stack[0];
}

int64_t expr_eval_fp_to_int(const uint8_t* data, uint32_t length) {
    g_expr_mode = 2;
    expr_run(data, length);
    return arith_f2i(g_expr_fp_stack[0]);
}

double expr_eval_int_to_fp(const uint8_t* data, uint32_t length) {
    return static_cast<double>(expr_eval_int(data, length));
}

double expr_eval_fp(const uint8_t* data, uint32_t length) {
    g_expr_mode = 2;
    expr_run(data, length);
    return g_expr_fp_stack[0];
}

int32_t expr_eval_string(char* buffer, const uint8_t* data, uint32_t length) {
    return eval_string(buffer, data, length, 3);
}

int32_t expr_eval_string_fp(char* buffer, const uint8_t* data, uint32_t length) {
    return eval_string(buffer, data, length, 4);
}
