// Translated expressions and assignments against the byte-code evaluator. The input
// is a little script: expressions evaluated through the running instruction's
// records, assignments, and redefinitions of variables (type and shape) between
// them. It runs twice from the same start, once with translations off and once with
// them on, each time twice over (the second round reuses what the first translated
// after the variables changed); every value, result code, error code, last-operand
// record, index list and variable must come out the same.
//
// Input: byte 0 chooses nothing yet (kept for later use); then steps, each starting
// with a byte s:
//   s % 3 == 0  redefine: var (1000 + b % 8), type b >> 3, dims byte, value byte
//   s % 3 == 1  evaluate: flags byte, length byte, expression bytes
//   s % 3 == 2  assign:   target kind/op byte, value kind byte, two (length, bytes)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/tree.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/ui.h"
#include "script/expr.h"
#include "script/expr_compile.h"
#include "script/expr_internal.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {

constexpr int k_user = 8;  // ids 1000-1007; 1008 and 1009 exist without type

struct Instr {
    uint8_t what;   // 0 redefine, 1 evaluate, 2 assign
    uint8_t a, b, c;
    uint32_t first_rec;
    uint8_t rec_count;
};

void shape(int id, VarType type, int dims, const int32_t* dim, int64_t value) {
    ScriptVar* v = g_vars[id];
    v->dim_count = static_cast<uint8_t>(dims);
    std::memset(v->dims, 0, sizeof v->dims);
    for (int k = 0; k < dims; ++k) v->dims[k] = dim[k];
    if (type == VAR_INT) var_alloc_int(id, value);
    else if (type == VAR_REAL) var_alloc_fp(id, static_cast<double>(value) / 4.0);
    else if (type == VAR_STR) var_alloc_string(id, value & 1 ? "12" : "ab", 2);
    else if (id < SYSVAR_ID_END) v->type = VAR_NONE;
}

// The same start for both runs: shapes and values of every variable, the evaluator's
// lasting state, the error state.
void reset_world() {
    static const int32_t d34[] = {3, 4}, d5[] = {5}, d222[] = {2, 2, 2}, d1[] = {1}, d16[] = {16};
    shape(1000, VAR_INT, 2, d34, 7);
    shape(1001, VAR_REAL, 1, d5, 10);
    shape(1002, VAR_STR, 3, d222, 1);
    shape(1003, VAR_INT, 0, nullptr, 3);
    shape(1004, VAR_REAL, 0, nullptr, -6);
    shape(1005, VAR_INT, 1, d5, -2);
    shape(1006, VAR_INT, 1, d16, 1);
    shape(1007, VAR_REAL, 2, d34, 1);
    // Deterministic system variables of each kind (no clocks: both runs must agree).
    shape(10, VAR_REAL, 0, nullptr, 0);
    shape(49, VAR_INT, 0, nullptr, 0);
    shape(108, VAR_INT, 0, nullptr, 0);
    shape(53, VAR_INT, 1, d16, 0);
    shape(48, VAR_INT, 0, nullptr, 0);
    shape(127, VAR_STR, 1, d16, 0);
    for (int id : {50, 51, 52, 70}) shape(id, id == 51 ? VAR_REAL : id == 52 ? VAR_STR : VAR_INT, 1, d1, 0);
    g_expr_var_id = 0;
    g_expr_var_index = 0;
    g_expr_var_sigil = 0;
    g_expr_var_target = 0;
    g_expr_index_count = 0;
    std::memset(g_expr_index_list, 0, sizeof g_expr_index_list);
    g_expr_last_rc = 0;
    g_expr_top = 0;
    g_expr_mode = 1;
    g_expr_def_mode = 0;
    expr_init_op_table(1);
    g_vm_last_error = 0;
    g_quit.store(0);
    err_reset_state();
}

struct Script {
    std::vector<uint8_t> data;
    std::vector<ArgRec> recs;
    std::vector<Instr> instrs;
};

bool take(const uint8_t*& p, const uint8_t* end, uint8_t* out) {
    if (p >= end) return false;
    *out = *p++;
    return true;
}

void add_rec(Script& s, const uint8_t*& p, const uint8_t* end, uint8_t kind, uint8_t op) {
    uint8_t n = 0;
    take(p, end, &n);
    if (n > end - p) n = static_cast<uint8_t>(end - p);
    ArgRec r{};
    r.kind = kind;
    r.op = op;
    r.offset = static_cast<uint32_t>(s.data.size());
    r.length = n;
    s.data.insert(s.data.end(), p, p + n);
    p += n;
    s.recs.push_back(r);
}

Script parse(const uint8_t* p, const uint8_t* end) {
    Script s;
    uint8_t step;
    while (s.instrs.size() < 64 && take(p, end, &step)) {
        Instr in{};
        in.what = step % 3;
        in.first_rec = static_cast<uint32_t>(s.recs.size());
        take(p, end, &in.a);
        take(p, end, &in.b);
        if (in.what == 0) {
            take(p, end, &in.c);
        } else if (in.what == 1) {
            add_rec(s, p, end, static_cast<uint8_t>(1 + (in.a & 3)), 0);
            in.rec_count = 1;
        } else {
            // Kinds 0 and 5 and operators above 8 appear now and then: refusals too.
            add_rec(s, p, end, static_cast<uint8_t>(in.a % 6), static_cast<uint8_t>((in.a >> 3) % 10));
            add_rec(s, p, end, static_cast<uint8_t>(in.b % 6), 0);
            in.rec_count = 2;
        }
        s.instrs.push_back(in);
    }
    return s;
}

using Trace = std::vector<int64_t>;

int64_t fp_bits(double d) {
    if (std::isnan(d)) return 0x7FF8000000000000LL;
    int64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

void record_state(Trace& t) {
    t.push_back(g_expr_last_rc);
    t.push_back(static_cast<int64_t>(g_expr_var_id));
    t.push_back(g_expr_var_index);
    t.push_back(g_expr_var_sigil);
    t.push_back(g_expr_var_target);
    t.push_back(g_expr_index_count);
    for (int64_t x : g_expr_index_list) t.push_back(x);
    t.push_back(g_expr_top);
    t.push_back(g_expr_mode);
    t.push_back(g_vm_last_error);
    t.push_back(g_quit.load());
}

void record_vars(Trace& t) {
    for (int id = 1000; id < 1000 + k_user; ++id) {
        const ScriptVar* v = g_vars[id];
        t.push_back(v->type);
        t.push_back(v->dim_count);
        for (int32_t d : v->dims) t.push_back(d);
        t.push_back(v->count);
        for (int64_t e = 0; e < v->count && e < 512; ++e) {
            if (v->type == VAR_INT && v->ints) t.push_back(v->ints[e]);
            if (v->type == VAR_REAL && v->reals) t.push_back(fp_bits(v->reals[e]));
            if (v->type == VAR_STR) {
                const char* s = var_get_string(id, e);
                for (const char* c = s ? s : ""; *c; ++c) t.push_back(*c);
                t.push_back(-1);
            }
        }
    }
}

void redefine(const Instr& in) {
    int id = 1000 + in.a % k_user;
    auto type = static_cast<VarType>((in.a >> 3) & 3);
    int32_t dims[3];
    int n = in.b % 4;
    for (int k = 0; k < n; ++k) dims[k] = 1 + ((in.b >> (2 + 2 * k)) & 3) + (k == 0 ? (in.c & 1) * 2 : 0);
    if (type == VAR_NONE) {
        // A variable without type: as a definition record without a value leaves it.
        g_vars[id]->type = VAR_NONE;
        return;
    }
    shape(id, type, n, dims, static_cast<int8_t>(in.c));
}

void evaluate(Trace& t, const Script& s, TaskCtx* task, const Instr& in, int32_t pc) {
    const ArgRec& r = s.recs[in.first_rec];
    g_cur_instr = pc;
    // Definition mode and the load-time table: translations must step aside.
    if (in.a & 0x10) g_expr_def_mode = 1;
    if (in.a & 0x20) expr_init_op_table(0);
    switch ((in.a >> 2) & 3) {
        case 0: t.push_back(expr_rec_int(r, task->data, r.kind)); break;
        case 1: t.push_back(fp_bits(expr_rec_fp(r, task->data, r.kind))); break;
        case 2: t.push_back(fp_bits(expr_rec_real(r, task->data))); break;
        default: t.push_back(expr_rec_int(r, task->data, static_cast<uint8_t>(1 + r.kind % 4))); break;
    }
    g_expr_def_mode = 0;
    expr_init_op_table(1);
    record_state(t);
}

void assign(Trace& t, int32_t pc) {
    g_cur_instr = pc;
    t.push_back(cmd_let());
    record_state(t);
    record_vars(t);
}

Trace run(const Script& s, LoadedScript* ls, TaskCtx* task, bool translate) {
    reset_world();
    g_expr_translate = translate ? 1 : 0;
    Trace t;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < s.instrs.size(); ++i) {
            const Instr& in = s.instrs[i];
            g_vm_last_error = 0;
            g_quit.store(0);
            if (in.what == 0) redefine(in);
            else if (in.what == 1) evaluate(t, s, task, in, static_cast<int32_t>(i));
            else assign(t, static_cast<int32_t>(i));
        }
    }
    expr_codes_free(ls);
    let_codes_free(ls);
    g_expr_translate = 1;
    return t;
}

bool setup() {
    plat_ui_set(&g_fuzz_silent_ui);
    var_table_make(1010);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size < 1) return 0;
    Script s = parse(data + 1, data + size);
    if (s.instrs.empty()) return 0;
    // The script as the loader leaves it: records, per-instruction pointers and a data
    // section of exactly its length.
    const int32_t count = static_cast<int32_t>(s.instrs.size());
    std::vector<ArgRec*> args(count);
    std::vector<uint8_t> argc(count);
    std::vector<ArgRec> recs = s.recs;
    recs.push_back(ArgRec{});  // instructions without records point here
    for (int32_t i = 0; i < count; ++i) {
        args[i] = recs.data() + s.instrs[i].first_rec;
        argc[i] = s.instrs[i].rec_count;
    }
    auto* section = static_cast<uint8_t*>(std::malloc(s.data.size() + 1));
    if (!s.data.empty()) std::memcpy(section, s.data.data(), s.data.size());
    LoadedScript ls{};
    ls.count = count;
    ls.arg_counts = argc.data();
    ls.args = args.data();
    ls.data = section;
    ls.data_size = static_cast<uint32_t>(s.data.size());
    ls.recs = recs.data();
    ls.rec_count = static_cast<uint32_t>(s.recs.size());
    LoadedScript* table[1] = {&ls};
    g_scripts = table;
    g_script_count = 1;
    static ObjNode node{};
    TaskCtx* task = tree_attach_task(&node);
    task->arg_counts = argc.data();
    task->args = args.data();
    task->data = section;
    task->data_size = ls.data_size;
    task->instr_count = count;
    task->script = 0;
    g_cur_task = task;

    Trace reference = run(s, &ls, task, false);
    Trace translated = run(s, &ls, task, true);
    if (reference != translated) {
        if (std::getenv("KV_DIFF_SHOW")) {
            size_t k = 0;
            while (k < reference.size() && k < translated.size() && reference[k] == translated[k]) ++k;
            std::fprintf(stderr, "first difference at %zu of %zu/%zu\n", k, reference.size(), translated.size());
            for (size_t j = k >= 8 ? k - 8 : 0; j < k + 8 && j < reference.size() && j < translated.size(); ++j)
                std::fprintf(stderr, "%zu: %lld %lld\n", j, (long long)reference[j], (long long)translated[j]);
        }
        __builtin_trap();
    }

    g_cur_task = nullptr;
    task_free(task);
    node.payload = nullptr;
    g_scripts = nullptr;
    g_script_count = 0;
    std::free(section);
    g_quit.store(0);
    err_reset_state();
    return 0;
}
