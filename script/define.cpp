// The three define statements: a variable's dimensions from an indexed target written
// in definition mode, then its type and initial value. A refused definition leaves the
// variable as it was.
#include <cstring>

#include "script/args.h"
#include "script/expr.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {
char g_define_text[EXPR_STR_CAP];

int define(uint8_t slot, VarType type) {
    if (arg_fetch(slot) != 0) return -1;
    TaskCtx* t = g_cur_task;
    const ArgRec* target = t ? arg_record(0) : nullptr;
    const ArgRec* given = t ? arg_record(1) : nullptr;
    if (!target) {
        vm_report_at(ERR_NO_VARIABLE);
        return -1;
    }
    // The target is a raw argument: only its offset was checked by the decoding.
    if (uint64_t(target->offset) + target->length > t->data_size ||
        (given && uint64_t(given->offset) + given->length > t->data_size)) {
        vm_report_at(VM_ERR_ARG_RANGE, vm_cmd_name(slot));
        return -1;
    }
    // Definition mode makes an outermost operand record its id and indexes without looking the
    // variable up. It must be off again before the initial value runs, or variables there would
    // only be recorded, not read.
    g_expr_def_mode = 1;
    expr_eval_int(t->data + target->offset, target->length);
    g_expr_def_mode = 0;
    if (g_expr_last_rc != 0) return -1;
    ScriptVar* v = var_at(static_cast<int64_t>(g_expr_var_id));
    if (!v) {
        vm_report_at(ERR_NO_VARIABLE);
        return -1;
    }
    // Kept in a local because evaluating the initial value overwrites g_expr_var_id whenever it
    // names a variable.
    const int id = static_cast<int>(g_expr_var_id);
    const uint8_t old_count = v->dim_count;
    int32_t old_dims[VAR_DIM_CAP];
    std::memcpy(old_dims, v->dims, sizeof old_dims);
    // The shape is copied before the initial value is evaluated, since every run resets the index
    // count and list. Indexes 3 and 4 give dim_count 2 and dims 3, 4, then zeros; a plain name
    // gives 0.
    v->dim_count = g_expr_index_count;
    // Unused entries must be 0: the index check subtracts 1 unsigned, so 0 wraps to the largest
    // value and surplus indexes pass.
    std::memset(v->dims, 0, sizeof v->dims);
    for (int k = 0; k < g_expr_index_count && k < VAR_DIM_CAP; ++k)
        v->dims[k] = static_cast<int32_t>(g_expr_index_list[k]);

    const uint8_t* value = given ? t->data + given->offset : nullptr;
    uint32_t len = given ? given->length : 0;
    // With no value, kind 1 merely satisfies the check below; the tables are not called.
    int kind = given ? given->kind : 1;
    int rc;
    if (type == VAR_STR) {
        int32_t n = given ? expr_eval_string(g_define_text, value, len) : 0;
        g_define_text[n] = '\0';
        rc = var_alloc_string(id, g_define_text, n);
    } else if (!expr_kind_ok(static_cast<uint32_t>(kind))) {
        // Sets rc rather than returning, so the saved shape is restored.
        vm_report_at(VM_ERR_ARG_KIND, vm_cmd_name(slot), "");
        rc = -1;
    } else if (type == VAR_INT) {
        rc = var_alloc_int(id, given ? g_expr_int_evals[kind](value, len) : 0);
    } else {
        rc = var_alloc_fp(id, given ? g_expr_fp_evals[kind](value, len) : 0.0);
    }
    if (rc != 0) {
        v->dim_count = old_count;
        std::memcpy(v->dims, old_dims, sizeof old_dims);
        return -1;
    }
    return 0;
}
}  // namespace

int32_t cmd_int_define() { return define(SLOT_INT_DEFINE, VAR_INT); }
int32_t cmd_float_define() { return define(SLOT_FLOAT_DEFINE, VAR_REAL); }
int32_t cmd_str_define() { return define(SLOT_STR_DEFINE, VAR_STR); }
