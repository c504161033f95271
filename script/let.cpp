// The assignment statement: user variables through the assignment callbacks or a
// whole-variable fill, system variables through their writers.
#include "script/let.h"

#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "platform/arith.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/expr_compile.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {
constexpr int k_op_max = 8;

char g_value_text[EXPR_STR_CAP];
char g_joined_text[EXPR_STR_CAP];

}  // namespace

// An assignment of a number to an element of a user variable, translated once: the
// target's and the value's translations, checked against the data once.
struct LetCode {
    const ExprCode* target;
    const ExprCode* value[2];  // [0] real arithmetic, [1] integer (odd kinds)
    uint16_t id;               // the target variable (fixed by the target's tokens)
    uint8_t op;
    uint8_t target_mode;
    uint8_t value_odd;
    uint8_t target_slot;  // the target variable's place in the target's record cache
};

namespace {
LetCode g_let_refused{};
LoadedScript* g_let_script;  // the script of the last lookup

LetCode* let_build(const TaskCtx* t, int32_t i) {
    if (t->arg_counts[i] < 2) return &g_let_refused;
    const ArgRec& target = t->args[i][0];
    const ArgRec& value = t->args[i][1];
    for (const ArgRec* r : {&target, &value})
        if (uint64_t(r->offset) + r->length > t->data_size) return &g_let_refused;
    if (!expr_kind_ok(target.kind) || !expr_kind_ok(value.kind) || target.op > k_op_max) return &g_let_refused;
    const bool ti = (target.kind & 1) != 0;
    const ExprCode* tc = expr_code_of(target, t->data, ti);
    if (!tc || !tc->has_var || tc->has_ref || tc->last_id < SYSVAR_ID_END) return &g_let_refused;
    auto* lc = static_cast<LetCode*>(std::calloc(1, sizeof(LetCode)));
    if (!lc) return &g_let_refused;
    lc->target = tc;
    lc->value[0] = expr_code_of(value, t->data, false);
    if (value.kind & 1) lc->value[1] = expr_code_of(value, t->data, true);
    lc->id = tc->last_id;
    lc->op = target.op;
    lc->target_mode = ti ? 1 : 2;
    lc->value_odd = value.kind & 1;
    lc->target_slot = EXPR_NO_SLOT;
    for (int k = 0; k < tc->slot_count; ++k)
        if (tc->slot_ids[k] == lc->id) lc->target_slot = static_cast<uint8_t>(k);
    return lc;
}

// The translated assignment of the running instruction, made on first use; null when
// the general path runs it.
const LetCode* let_code(const TaskCtx* t, int32_t i) {
    LoadedScript* s = g_let_script;
    if (!s || s->args != t->args) {
        if (!g_scripts || t->script >= g_script_count) return nullptr;
        s = g_scripts[t->script];
        if (!s || s->args != t->args || s->count != t->instr_count) return nullptr;
        g_let_script = s;
    }
    if (!s->lets && !(s->lets = static_cast<LetCode**>(std::calloc(size_t(s->count), sizeof(LetCode*)))))
        return nullptr;
    LetCode*& slot = s->lets[i];
    if (!slot) slot = let_build(t, i);
    return slot == &g_let_refused ? nullptr : slot;
}

// The assignment callbacks' arithmetic, on an element the caller has found.
inline void assign_int(int64_t* p, int op, int64_t x) {
    switch (op) {
        case 0: *p = x; break;
        case 1: *p = arith_add(*p, x); break;
        case 2: *p = arith_sub(*p, x); break;
        case 3: *p = arith_mul(*p, x); break;
        case 4: *p = arith_div(*p, x, *p); break;
        case 5: *p = arith_mod(*p, x, *p); break;
        case 6: *p &= x; break;
        case 7: *p |= x; break;
        default: *p ^= x; break;
    }
}

// Runs a translated assignment: 0 done, 1 when the general path must run it (nothing
// has shown yet: translations only compute until everything has succeeded).
int let_run(const LetCode* lc) {
    if (!expr_code_allowed()) return 1;
    const ExprCode* tc = lc->target;
    if (tc->slot_gen != g_var_table_gen) expr_code_refresh(tc);
    ScriptVar* v = lc->target_slot != EXPR_NO_SLOT ? tc->slot_vars[lc->target_slot] : var_at(lc->id);
    if (!v) return 1;
    const bool is_int = v->type == VAR_INT;
    if (!is_int && v->type != VAR_REAL) return 1;
    // Integer targets take the value from the integer evaluator of its kind, real
    // targets always through real arithmetic.
    const bool vi = is_int && lc->value_odd;
    const ExprCode* vc = lc->value[vi ? 1 : 0];
    if (!vc) return 1;
    ExprOut to, vo;
    if (tc->shape == EXPR_SHAPE_VAR) {
        // A plain variable target: its value is never used, and reading it cannot fail.
        to.element = 0;
    } else if (!expr_code_exec(tc, &to)) {
        return 1;
    }
    if (!expr_code_exec(vc, &vo)) return 1;
    expr_code_commit_pair(tc, lc->target_mode, to, vc, vi ? 1 : 2, vo);
    const int32_t e = static_cast<int32_t>(tc->last_close ? to.element : 0);
    if (e < 0 || e >= v->count) return 0;
    if (is_int) {
        const int64_t x = vi ? vo.i : arith_f2i(vo.f);
        if (v->ints) assign_int(&v->ints[e], lc->op, x);
    } else if (v->reals) {
        g_var_assign_table[9 + lc->op].fp_op(lc->id, e, vo.f);
    }
    return 0;
}

int wrong_type() {
    vm_report_at(ERR_VAR_WRONG_TYPE);
    return -1;
}

// A string element: set, or append when the joined text still fits a text buffer.
int assign_string(int id, int64_t element, int op, const ArgRec& value, const uint8_t* data) {
    if (op != 0 && op != 1) return wrong_type();
    int32_t n = g_expr_str_evals[value.kind](g_value_text, data + value.offset, value.length);
    if (g_expr_last_rc != 0) return -1;
    // An element outside the variable is not written and is no error; inside it, a
    // failure (out of memory) has been reported.
    const bool inside = element >= 0 && element < var_at(id)->count;
    if (op == 0) return var_set_string_checked(id, element, g_value_text, n) != 0 && inside ? -1 : 0;
    const char* cur = var_get_string(id, element);
    if (!cur) return 0;
    size_t have = std::strlen(cur);
    // The limit is tested on the evaluated text: a short expression can yield 4095 bytes.
    if (have + size_t(n) >= EXPR_STR_CAP) return 0;
    std::memcpy(g_joined_text, cur, have);
    std::memcpy(g_joined_text + have, g_value_text, size_t(n));
    return var_set_string_checked(id, element, g_joined_text, static_cast<int32_t>(have + n)) != 0 ? -1 : 0;
}
}  // namespace

int32_t cmd_let() {
    TaskCtx* t = g_cur_task;
    int32_t i = g_cur_instr;
    if (!t || i < 0 || i >= t->instr_count || t->arg_counts[i] < 2) return -1;
    if (const LetCode* lc = let_code(t, i); lc && let_run(lc) == 0) return 0;
    const ArgRec& target = t->args[i][0];
    const ArgRec& value = t->args[i][1];
    for (const ArgRec* r : {&target, &value}) {
        if (uint64_t(r->offset) + r->length > t->data_size) {
            vm_report_at(VM_ERR_ARG_RANGE, vm_cmd_name(SLOT_LET));
            return -1;
        }
    }
    // Kind and operator bytes come from the file and index function tables.
    if (!expr_kind_ok(target.kind) || !expr_kind_ok(value.kind) || target.op > k_op_max) {
        vm_report_at(VM_ERR_ARG_KIND, vm_cmd_name(SLOT_LET), "");
        return -1;
    }
    const uint8_t* data = t->data;
    const int op = target.op;
    expr_rec_int(target, data, target.kind);
    if (g_expr_last_rc != 0) return -1;
    const uint64_t id64 = g_expr_var_id;
    const int64_t element = g_expr_var_index;
    const bool whole = g_expr_var_target != 0;
    ScriptVar* v = var_at(static_cast<int64_t>(id64));
    if (!v) {
        vm_report_at(ERR_NO_VARIABLE);
        return -1;
    }
    const int id = static_cast<int>(id64);
    const uint8_t* vdata = data + value.offset;
    if (id >= SYSVAR_ID_END) {
        const int32_t e = static_cast<int32_t>(element);
        if (whole) {
            int rc;
            if (v->type == VAR_INT) {
                int64_t x = expr_rec_int(value, data, value.kind);
                rc = g_expr_last_rc != 0 ? -1 : var_alloc_int(id, x);
            } else if (v->type == VAR_REAL) {
                double x = expr_rec_fp(value, data, value.kind);
                rc = g_expr_last_rc != 0 ? -1 : var_alloc_fp(id, x);
            } else if (v->type == VAR_STR) {
                int32_t n = g_expr_str_evals[value.kind](g_value_text, vdata, value.length);
                rc = g_expr_last_rc != 0 ? -1 : var_alloc_string(id, g_value_text, n);
            } else {
                return wrong_type();
            }
            return rc != 0 ? -1 : 0;
        }
        switch (v->type) {
            case VAR_INT: {
                int64_t x = expr_rec_int(value, data, value.kind);
                if (g_expr_last_rc != 0) return -1;
                g_var_assign_table[op].int_op(id, e, x);
                return 0;
            }
            case VAR_REAL: {
                double x = expr_rec_real(value, data);
                if (g_expr_last_rc != 0) return -1;
                g_var_assign_table[9 + op].fp_op(id, e, x);
                return 0;
            }
            case VAR_STR: return assign_string(id, element, op, value, data);
            default: return wrong_type();
        }
    }
    if (whole) return 0;
    switch (v->type) {
        case VAR_INT: {
            int64_t x = expr_rec_int(value, data, value.kind);
            return g_expr_last_rc != 0 ? -1 : sysvar_write_int(id, element, op, x);
        }
        case VAR_REAL: {
            double x = expr_rec_fp(value, data, value.kind);
            return g_expr_last_rc != 0 ? -1 : sysvar_write_fp(id, element, op, x);
        }
        case VAR_STR: {
            g_expr_str_evals[value.kind](g_value_text, vdata, value.length);
            return g_expr_last_rc != 0 ? -1 : sysvar_write_string(id, element, g_value_text);
        }
        default: vm_report_at(SYSVAR_ERR_READ_ONLY); return -1;
    }
}

void let_codes_free(LoadedScript* s) {
    if (s == g_let_script) g_let_script = nullptr;
    if (!s || !s->lets) return;
    for (int32_t i = 0; i < s->count; ++i)
        if (s->lets[i] != &g_let_refused) std::free(s->lets[i]);
    std::free(s->lets);
    s->lets = nullptr;
}
