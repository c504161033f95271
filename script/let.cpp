// The assignment statement: user variables through the assignment callbacks or a
// whole-variable fill, system variables through their writers.
#include "script/let.h"

#include <cstring>

#include "core/err.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {
constexpr int k_op_max = 8;

char g_value_text[EXPR_STR_CAP];
char g_joined_text[EXPR_STR_CAP];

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
    g_expr_int_evals[target.kind](data + target.offset, target.length);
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
                int64_t x = g_expr_int_evals[value.kind](vdata, value.length);
                rc = g_expr_last_rc != 0 ? -1 : var_alloc_int(id, x);
            } else if (v->type == VAR_REAL) {
                double x = g_expr_fp_evals[value.kind](vdata, value.length);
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
                int64_t x = g_expr_int_evals[value.kind](vdata, value.length);
                if (g_expr_last_rc != 0) return -1;
                g_var_assign_table[op].int_op(id, e, x);
                return 0;
            }
            case VAR_REAL: {
                double x = g_expr_real_evals[value.kind](vdata, value.length);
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
            int64_t x = g_expr_int_evals[value.kind](vdata, value.length);
            return g_expr_last_rc != 0 ? -1 : sysvar_write_int(id, element, op, x);
        }
        case VAR_REAL: {
            double x = g_expr_fp_evals[value.kind](vdata, value.length);
            return g_expr_last_rc != 0 ? -1 : sysvar_write_fp(id, element, op, x);
        }
        case VAR_STR: {
            g_expr_str_evals[value.kind](g_value_text, vdata, value.length);
            return g_expr_last_rc != 0 ? -1 : sysvar_write_string(id, element, g_value_text);
        }
        default: vm_report_at(SYSVAR_ERR_READ_ONLY); return -1;
    }
}
