// Expression byte code comes from game files: any bytes must evaluate or be refused
// without reading or writing outside the stacks, slots and variables. The first input
// byte picks the evaluator (kind 1-4, definition mode, load-time table); the rest is
// the expression, copied into a buffer of exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/ui.h"
#include "script/expr.h"
#include "script/sysvar.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {

void shape(int id, VarType type, std::initializer_list<int32_t> dims) {
    ScriptVar* v = g_vars[id];
    v->dim_count = static_cast<uint8_t>(dims.size());
    int k = 0;
    for (int32_t d : dims) v->dims[k++] = d;
    if (type == VAR_INT) var_alloc_int(id, 7);
    if (type == VAR_REAL) var_alloc_fp(id, 2.5);
    if (type == VAR_STR) var_alloc_string(id, "text", 4);
    if (id < SYSVAR_ID_END && type == VAR_NONE) v->type = VAR_INT;
}

bool setup() {
    plat_ui_set(&g_fuzz_silent_ui);
    var_table_make(1010);
    // Variables of every type and shape, and the system variables the evaluator treats
    // specially (the indirect ones, strings, keys).
    shape(1000, VAR_INT, {3, 4});
    shape(1001, VAR_REAL, {5});
    shape(1002, VAR_STR, {2, 2, 2});
    shape(1003, VAR_INT, {});
    for (int id : {50, 51, 52, 70}) shape(id, id == 51 ? VAR_REAL : id == 52 ? VAR_STR : VAR_INT, {1});
    for (int id : {0, 1, 12, 14, 53, 127, 144, 280, 547}) shape(id, id == 12 || id == 14 || id == 127 ? VAR_STR : VAR_INT, {16});
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size < 1) return 0;
    uint8_t how = data[0];
    std::vector<uint8_t> code(data + 1, data + size);
    const uint8_t* p = code.empty() ? nullptr : code.data();
    uint32_t n = static_cast<uint32_t>(code.size());
    char out[EXPR_STR_CAP];
    int kind = 1 + (how & 3);
    if (how & 4) g_expr_def_mode = 1;
    if (how & 8) expr_init_op_table(0);
    g_expr_int_evals[kind](p, n);
    g_expr_fp_evals[kind](p, n);
    int32_t len = g_expr_str_evals[kind](out, p, n);
    // A text may hold NUL bytes of its own; only its length is bounded.
    // A text may hold NUL bytes of its own; only its length is bounded.
    if (len < 0 || len >= EXPR_STR_CAP || out[len] != '\0') __builtin_trap();
    g_expr_def_mode = 0;
    expr_init_op_table(1);
    g_quit.store(0);
    err_reset_state();
    return 0;
}
