// The 18 assignment callbacks of the assignment statement, and group
// re-initialisation from the definition records.
#include <cstring>

#include "core/err.h"
#include "platform/arith.h"
#include "platform/bytes.h"
#include "script/expr.h"
#include "script/var_defs.h"
#include "script/vars.h"
#include "script/vm.h"


namespace {
// The element of an integer or real target, or null: outside the variable, or a
// variable whose current type has no such array (only current-type arrays exist).
int64_t* int_elem(int id, int32_t e) {
    ScriptVar* v = var_at(id);
    // A type mismatch is silent here, while var_set_int reports it and converts between the
    // numeric types.
    return v && v->type == VAR_INT && v->ints && e >= 0 && e < v->count ? &v->ints[e] : nullptr;
}
double* fp_elem(int id, int32_t e) {
    ScriptVar* v = var_at(id);
    return v && v->type == VAR_REAL && v->reals && e >= 0 && e < v->count ? &v->reals[e] : nullptr;
}

void var_elem_set_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p = x;
}
void var_elem_add_int(int id, int32_t e, int64_t x) {
    // Signed overflow is undefined in C++, so the integer arithmetic callbacks use the arith
    // functions instead of plain operators.
    if (int64_t* p = int_elem(id, e)) *p = arith_add(*p, x);
}
void var_elem_sub_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p = arith_sub(*p, x);
}
void var_elem_mul_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p = arith_mul(*p, x);
}
void var_elem_div_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p = arith_div(*p, x, *p);
}
void var_elem_mod_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p = arith_mod(*p, x, *p);
}
void var_elem_and_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p &= x;
}
void var_elem_or_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p |= x;
}
void var_elem_xor_int(int id, int32_t e, int64_t x) {
    if (int64_t* p = int_elem(id, e)) *p ^= x;
}

void var_elem_set_fp(int id, int32_t e, double x) {
    if (double* p = fp_elem(id, e)) *p = x;
}
void var_elem_add_fp(int id, int32_t e, double x) {
    if (double* p = fp_elem(id, e)) *p += x;
}
void var_elem_sub_fp(int id, int32_t e, double x) {
    if (double* p = fp_elem(id, e)) *p -= x;
}
void var_elem_mul_fp(int id, int32_t e, double x) {
    if (double* p = fp_elem(id, e)) *p *= x;
}
void var_elem_div_fp(int id, int32_t e, double x) {
    // A zero divisor leaves the element unchanged instead of making it infinite. A NaN divisor
    // passes the test and makes the element NaN.
    if (double* p = fp_elem(id, e); p && x != 0.0) *p /= x;
}
// The bit and remainder operators of a real target work on both sides truncated to
// int64 (the x86 rule: NaN and out-of-range values become INT64_MIN).
void var_elem_mod_fp(int id, int32_t e, double x) {
    double* p = fp_elem(id, e);
    // The divisor is tested after truncation: 0.5 becomes 0 and leaves the element alone, while
    // 7.9 by 2.5 is computed as 7 by 2 and stores 1.0.
    int64_t d = arith_f2i(x);
    if (p && d != 0) *p = static_cast<double>(arith_mod(arith_f2i(*p), d));
}
void var_elem_and_fp(int id, int32_t e, double x) {
    // For example, 6.7 and 3.2 become 6 and 3, and 2.0 is stored. Results beyond 2^53 are rounded
    // on the way back to double.
    if (double* p = fp_elem(id, e)) *p = static_cast<double>(arith_f2i(*p) & arith_f2i(x));
}
void var_elem_or_fp(int id, int32_t e, double x) {
    if (double* p = fp_elem(id, e)) *p = static_cast<double>(arith_f2i(*p) | arith_f2i(x));
}
void var_elem_xor_fp(int id, int32_t e, double x) {
    if (double* p = fp_elem(id, e)) *p = static_cast<double>(arith_f2i(*p) ^ arith_f2i(x));
}

bool selected(const VarDefRec& d, uint32_t int_mask, uint32_t real_mask, uint32_t str_mask) {
    // Records outside the twelve groups are selected whatever the masks say. The test also keeps
    // the shift below within 0 to 3.
    if (d.kind < 1 || d.kind > 4 || d.type < 1 || d.type > 3) return true;
    uint32_t mask = d.type == 1 ? int_mask : d.type == 2 ? real_mask : str_mask;
    // Bit 0 stands for kind 1. Argument 23 of the command sets bit 2 of the real mask, which
    // selects real variables of kind 3.
    return (mask >> (d.kind - 1)) & 1;
}

// Applies one record as start-up does; the record's shape is restored to what it was
// when the allocation refuses it, so the variable stays whole.
int apply_def(const VarDefRec& d, char* text) {
    // Indexed without a check: the caller has compared the id with g_var_count, and a finished
    // table has a record in every slot.
    ScriptVar* v = g_vars[d.id];
    // A shallow copy used only for the shape. Its array pointers are stale once an allocation has
    // succeeded, so the whole record must not be copied back.
    ScriptVar before = *v;
    v->kind = d.kind;
    v->dim_count = d.dims;
    std::memset(v->dims, 0, sizeof v->dims);
    // The reader refuses records with more than VAR_DIM_CAP dimensions, which keeps this copy
    // inside dims.
    std::memcpy(v->dims, d.dim, sizeof(int32_t) * d.dims);
    int rc = 0;
    // The allocators size the arrays from the record, so the shape has to be in place first. For a
    // string, the evaluator fills text and its result becomes the length; a negative one is
    // refused by var_alloc_string and leads to the restore below.
    if (d.type == 1) rc = var_alloc_int(d.id, d.ival);
    else if (d.type == 2) rc = var_alloc_fp(d.id, d.fval);
    else if (d.type == 3) rc = var_alloc_string(d.id, text, g_expr_str_evals[3](text, d.expr, d.expr_len));
    else v->type = d.type;
    // Type, count and elements need no restoring, because a failed allocation has not touched
    // them.
    if (rc != 0) {
        v->kind = before.kind;
        v->dim_count = before.dim_count;
        std::memcpy(v->dims, before.dims, sizeof v->dims);
    }
    return rc;
}
}  // namespace

// The position is the operator number: add is 1 for integers and 10 for reals. Each entry fills
// only one side, so a caller must choose int_op below 9 and fp_op from 9 on.
const VarAssign g_var_assign_table[VAR_ASSIGN_COUNT] = {
    {var_elem_set_int, nullptr}, {var_elem_add_int, nullptr}, {var_elem_sub_int, nullptr},
    {var_elem_mul_int, nullptr}, {var_elem_div_int, nullptr}, {var_elem_mod_int, nullptr},
    {var_elem_and_int, nullptr}, {var_elem_or_int, nullptr},  {var_elem_xor_int, nullptr},
    {nullptr, var_elem_set_fp},  {nullptr, var_elem_add_fp},  {nullptr, var_elem_sub_fp},
    {nullptr, var_elem_mul_fp},  {nullptr, var_elem_div_fp},  {nullptr, var_elem_mod_fp},
    {nullptr, var_elem_and_fp},  {nullptr, var_elem_or_fp},   {nullptr, var_elem_xor_fp},
};

int var_reinit_kinds(int key, uint32_t int_mask, uint32_t real_mask, uint32_t str_mask) {
    // Any other key, or no loaded definitions, counts as success with nothing changed.
    if (key != -1 || !g_var_defs) return 0;
    // Reused for every string record; the allocation copies the text into the elements before the
    // next record overwrites it.
    static char text[EXPR_STR_CAP];
    VarDefReader reader = var_defs_open(g_var_defs, g_var_defs_size);
    VarDefRec d;
    // A damaged record ends the loop just as the last one does: the records before it stay applied
    // and the result is 0.
    while (var_defs_next(&reader, &d) == VAR_DEF_RECORD) {
        // Checked before the filter, so an id outside the table stops the run even in a record
        // that would be skipped. Records already applied are not rolled back.
        if (d.id >= g_var_count) {
            vm_report_at(VM_ERR_VAR_ID, int32_t(d.id));
            return -1;
        }
        if (d.cls != 1 || !selected(d, int_mask, real_mask, str_mask)) continue;
        if (apply_def(d, text) != 0) return -1;
    }
    return 0;
}
