// One compiled script, loaded on first use: header and sections checked against the
// file, each section unscrambled into its own copy, records decoded, constant goto and
// call labels resolved; the variable definitions applied; a task pointed at a script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/err.h"
#include "core/scramble.h"
#include "core/tree.h"
#include "platform/bytes.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/var_defs.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {
// The reader skips 8 bytes and takes five 4-byte fields, which ends at byte 28; the sections still
// start at byte 32.
constexpr int k_header_size = 32;
constexpr uint8_t k_op_max = 8;  // the let statement's operators run 0-8

// What a script that never loaded points at: no instructions, and arrays that exist.
VmHandler g_no_handler[1];
// The handlers are reached through two rows, so both entries must point at something real even
// when there is no instruction to run.
VmHandler* g_no_handler_pair[2] = {g_no_handler, g_no_handler};
int16_t g_no_operand[1];
uint8_t g_no_byte[1];
ArgRec* g_no_args[1];
int32_t g_no_line[1];

// The pointers set here lead to shared static arrays that the record does not own, so they must
// never be passed to free. Every empty script shares them, so nothing may be written through them
// either.
void make_empty(LoadedScript* s) {
    *s = LoadedScript{};
    s->handlers = g_no_handler_pair;
    s->operands = g_no_operand;
    s->arg_counts = g_no_byte;
    s->args = g_no_args;
    s->data = g_no_byte;
    s->lines = g_no_line;
    s->slots = g_no_byte;
}

void unscramble(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
    out.resize(n);
    // The key repeats every four bytes and starts again at its first byte for each section, so a
    // section has to be passed from its own beginning: byte 5 of any section uses key byte 1.
    for (size_t i = 0; i < n; ++i) out[i] = p[i] ^ g_script_key[i & 3];
}

// Records whose length field holds an instruction index, not an expression.
bool is_jump_record(uint8_t slot, uint8_t argc, int position) {
    // Positions count from 1, while the records themselves are indexed from 0.
    if (slot == SLOT_IF) return position == 2 || position == 3;
    if (slot == SLOT_ELSE) return argc > 0 && position == 2;
    if (slot == SLOT_LOOP) return position == 2;
    return false;
}

// The fewest records a statement that reads its records directly needs.
bool enough_records(uint8_t slot, uint8_t argc) {
    switch (slot) {
        case SLOT_GOTO: return argc >= 1;
        case SLOT_IF: return argc >= 3;
        // An else has either no records or at least two, because its second record holds the jump
        // target.
        case SLOT_ELSE: return argc == 0 || argc >= 2;
        case SLOT_LOOP: return argc >= 2;
        case SLOT_LET: return argc >= 2;
        default: return true;
    }
}

// Evaluates a label expression at load time; the label index, or -1 when it names a
// variable, names no label, or is too long (reported).
int resolve_label(const uint8_t* data, const ArgRec& r) {
    static char text[EXPR_STR_CAP];
    // The flag is global, so one left set by an earlier expression would make a constant label
    // look variable.
    g_expr_var_seen = 0;
    int32_t len = expr_eval_string(text, data + r.offset, r.length);
    if (g_expr_var_seen) return -1;
    if (len > LABEL_TEXT_CAP) {
        vm_report(VM_ERR_LABEL_TEXT, LABEL_TEXT_CAP);
        return -1;
    }
    return vm_find_label(text, len);
}

// The per-instruction arrays run in parallel, while recs is one flat list that first and argcs cut
// into pieces. After a refused parse the contents may be half filled and must be dropped.
struct Parsed {
    int32_t count = 0;
    std::vector<uint8_t> slots, argcs;
    std::vector<int16_t> operands;
    std::vector<ArgRec> recs;
    std::vector<uint32_t> first;  // first record of each instruction
    std::vector<uint8_t> data;
    std::vector<int32_t> lines;
};

bool parse_script(const uint8_t* file, uint32_t size, Parsed& p) {
    ByteReader r(file, size);
    r.seek(8);
    int32_t count = r.i32();
    int32_t isz = r.i32(), asz = r.i32(), dsz = r.i32(), lsz = r.i32();
    // One test of r.ok covers all the reads above it. Negative sizes are refused here because the
    // sizes are later cast to size_t, where they would become huge.
    if (!r.ok || count < 0 || isz < 0 || asz < 0 || dsz < 0 || lsz < 0) return false;
    // Sizes in 64 bits: four hostile 31-bit sizes must not wrap past the file length.
    int64_t total = int64_t(k_header_size) + isz + asz + dsz + lsz;
    // Each instruction takes 4 bytes and has one 4-byte line number, so 3 instructions need
    // exactly 12 bytes in both sections. Bytes after the last section are tolerated.
    if (total > int64_t(size) || int64_t(isz) != int64_t(count) * 4 || int64_t(lsz) != int64_t(count) * 4 ||
        asz % 12 != 0)
        return false;
    const uint8_t* sec = file + k_header_size;
    std::vector<uint8_t> instr, args;
    unscramble(instr, sec, static_cast<size_t>(isz));
    unscramble(args, sec + isz, static_cast<size_t>(asz));
    unscramble(p.data, sec + isz + asz, static_cast<size_t>(dsz));
    std::vector<uint8_t> lines;
    unscramble(lines, sec + isz + asz + dsz, static_cast<size_t>(lsz));

    p.count = count;
    p.slots.resize(count);
    p.argcs.resize(count);
    p.operands.resize(count);
    p.first.resize(count);
    p.lines.resize(count);
    uint64_t total_recs = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* in = instr.data() + 4 * size_t(i);
        p.slots[i] = in[0];
        p.argcs[i] = in[1];
        p.operands[i] = static_cast<int16_t>(le_load16(in + 2));
        p.lines[i] = static_cast<int32_t>(le_load32(lines.data() + 4 * size_t(i)));
        // The slot is checked here because the loader later uses it to index g_cmd_handler_table
        // without another test. The record minimum likewise lets the loader read a goto's first
        // record directly.
        if (p.slots[i] >= CMD_SLOT_COUNT || p.argcs[i] > ARG_POS_CAP || !enough_records(p.slots[i], p.argcs[i]))
            return false;
        // A running sum: argument counts 2, 0, 3 give first records 0, 2, 2 and a total of 5, so
        // the argument section must be 60 bytes.
        p.first[i] = static_cast<uint32_t>(total_recs);
        total_recs += p.argcs[i];
    }
    if (total_recs * 12 != uint64_t(asz)) return false;
    p.recs.resize(total_recs);
    for (uint64_t k = 0; k < total_recs; ++k) {
        const uint8_t* a = args.data() + 12 * k;
        p.recs[k] = ArgRec{a[0], a[1], a[2], a[3], le_load32(a + 4), le_load32(a + 8)};
    }
    for (int32_t i = 0; i < count; ++i)
        for (int j = 0; j < p.argcs[i]; ++j) {
            const ArgRec& rec = p.recs[p.first[i] + j];
            // This test has to come before labels are resolved, since resolving a call stores part
            // of the label index in op, which may then exceed the limit.
            if (rec.op > k_op_max) return false;
            if (is_jump_record(p.slots[i], p.argcs[i], j + 1)) {
                // A jump target must be an existing instruction; its offset is not looked at. For
                // other records the sum is taken in 64 bits, and text ending exactly at the end of
                // the data section is accepted.
                if (rec.length >= uint32_t(count)) return false;
            } else if (uint64_t(rec.offset) + rec.length > uint64_t(dsz)) {
                return false;
            }
        }
    return true;
}

// The spare element keeps the request above zero bytes, so a null result means out of memory even
// for an empty vector. The caller owns the copy.
template <typename T>
T* copy_out(const std::vector<T>& v) {
    T* p = static_cast<T*>(std::malloc(v.size() * sizeof(T) + sizeof(T)));
    if (p && !v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}
}  // namespace

int vm_load_script(uint16_t number) {
    if (!g_scripts || number >= g_script_count) return 0;
    // A registered script is not read again, even if its load failed; 1 here therefore does not
    // promise that it has instructions.
    if (g_scripts[number]) return 1;
    auto* s = static_cast<LoadedScript*>(std::calloc(1, sizeof(LoadedScript)));
    if (!s) {
        vm_report(ERR_OUT_OF_MEMORY);
        return 0;
    }
    make_empty(s);
    g_scripts[number] = s;  // registered before the file is read, as an empty script

    char name[32];
    std::snprintf(name, sizeof name, "ksbin\\kst%05d.kbn", number);
    ResFile f;
    if (vm_read_file(&f, name, 0) != 0) return 0;
    Parsed p;
    bool ok = parse_script(f.data, f.size, p);
    // The parse copied all it keeps, so the file buffer can go before the result is examined.
    std::free(f.data);
    // One label pointing past the last instruction refuses the whole script, which then stays
    // registered as empty.
    if (ok)
        for (int32_t i = 0; i < g_label_count; ++i)
            if (g_labels[i].script == number && g_labels[i].instr >= p.count) {
                vm_report(VM_ERR_LABEL_RANGE, i);
                return 0;
            }
    if (!ok) {
        vm_report(VM_ERR_SCRIPT_DAMAGED, name);
        return 0;
    }
    if (p.count == 0) {
        var_init_from_defs(number);  // a script without instructions still has its locals
        return 1;
    }

    // Everything is built in a local record and assigned to the registered one only at the end, so
    // a failure on the way leaves the empty script intact.
    LoadedScript t{};
    t.count = p.count;
    t.handlers = static_cast<VmHandler**>(std::malloc(2 * sizeof(VmHandler*)));
    VmHandler* h0 = static_cast<VmHandler*>(std::malloc(p.count * sizeof(VmHandler)));
    VmHandler* h1 = static_cast<VmHandler*>(std::malloc(p.count * sizeof(VmHandler)));
    t.operands = copy_out(p.operands);
    t.arg_counts = copy_out(p.argcs);
    t.slots = copy_out(p.slots);
    t.recs = copy_out(p.recs);
    t.rec_count = static_cast<uint32_t>(p.recs.size());
    t.data = copy_out(p.data);
    t.data_size = static_cast<uint32_t>(p.data.size());
    t.lines = copy_out(p.lines);
    t.args = static_cast<ArgRec**>(std::malloc(p.count * sizeof(ArgRec*)));
    // One test serves all the allocations, because free accepts the null pointers of those that
    // failed.
    if (!t.handlers || !h0 || !h1 || !t.operands || !t.arg_counts || !t.slots || !t.recs || !t.data || !t.lines ||
        !t.args) {
        std::free(t.handlers);
        std::free(h0);
        std::free(h1);
        std::free(t.operands);
        std::free(t.arg_counts);
        std::free(t.slots);
        std::free(t.recs);
        std::free(t.data);
        std::free(t.lines);
        std::free(t.args);
        vm_report(ERR_OUT_OF_MEMORY);
        return 0;
    }
    t.handlers[0] = h0;
    t.handlers[1] = h1;
    // Row 0 pauses at every instruction and row 1 runs its command. The args entries point into
    // recs and are not allocations of their own.
    for (int32_t i = 0; i < p.count; ++i) {
        h0[i] = vm_exec_paused;
        h1[i] = g_cmd_handler_table[p.slots[i]];
        t.args[i] = t.recs + p.first[i];
    }

    // Labels are evaluated between this call and the one with 1 after the loop, so the loop must
    // not be left early.
    expr_init_op_table(0);
    for (int32_t i = 0; i < p.count; ++i) {
        ArgRec* a = t.args[i];
        if (p.slots[i] == SLOT_GOTO) {
            int label = resolve_label(t.data, a[0]);
            // The label index replaces the expression length, shifted by GOTO_RESOLVED to tell the
            // two apart. An unresolved goto keeps its expression.
            if (label >= 0) a[0].length = static_cast<uint32_t>(label) + GOTO_RESOLVED;
        } else if (p.slots[i] == SLOT_CALL) {
            for (int j = 0; j < p.argcs[i]; ++j) {
                if (a[j].id != 0) continue;
                a[j].kind = 0;
                a[j].op = 0;
                int label = resolve_label(t.data, a[j]);
                if (label > 0xFFFF) label = -1;  // a u16 cannot hold it: left to run time
                if (label >= 0) {
                    // The index is split over two bytes, low one first: label 300 is stored as
                    // kind 44 and op 1.
                    a[j].kind = static_cast<uint8_t>(label);
                    a[j].op = static_cast<uint8_t>(label >> 8);
                }
            }
        }
    }
    expr_init_op_table(1);
    *s = t;
    var_init_from_defs(number);
    return 1;
}

int var_init_from_defs(int key) {
    if (!g_var_defs) return 0;
    static char text[EXPR_STR_CAP];
    VarDefReader reader = var_defs_open(g_var_defs, g_var_defs_size);
    VarDefRec d;
    while (var_defs_next(&reader, &d) == VAR_DEF_RECORD) {
        // The id is tested before the record is matched to the key, so a bad id stops the walk
        // even in a record meant for another script. Records applied earlier stay applied.
        if (d.id >= g_var_count) {
            vm_report(VM_ERR_VAR_ID, int32_t(d.id));
            return -1;
        }
        // Key -1 takes classes 1 and 3, as at system start; key 7 takes only class 2 records whose
        // script is 7.
        bool applies = (key == -1 && (d.cls == 1 || d.cls == 3)) || (key >= 0 && key == d.script && d.cls == 2);
        if (!applies) continue;
        ScriptVar* v = g_vars[d.id];
        const ScriptVar before = *v;
        // The shape is written first because the allocation calls below receive only the id and
        // the starting value.
        v->kind = d.kind;
        v->type = d.type;
        v->dim_count = d.dims;
        std::memcpy(v->dims, d.dim, sizeof d.dim);
        int rc = 0;
        if (d.type == 1) rc = var_alloc_int(d.id, d.ival);
        if (d.type == 2) rc = var_alloc_fp(d.id, d.fval);
        if (d.type == 3) {
            int32_t len = expr_eval_string(text, d.expr, d.expr_len);
            rc = var_alloc_string(d.id, text, len);
        }
        if (rc != 0) {
            // A refused record leaves the variable as it was: its shape must keep
            // describing the arrays it still holds.
            v->kind = before.kind;
            v->type = before.type;
            v->dim_count = before.dim_count;
            std::memcpy(v->dims, before.dims, sizeof v->dims);
            return -1;
        }
    }
    return 0;
}

void task_use_script(TaskCtx* ctx, uint16_t number) {
    ctx->script = number;
    // The result is not needed: the table entry read next is null only when there is no record at
    // all, and a failed load yields an empty script.
    vm_load_script(number);
    LoadedScript* s = (g_scripts && number < g_script_count) ? g_scripts[number] : nullptr;
    if (!s) {
        // No such script: the task keeps no arrays and stops at its first instruction.
        ctx->handlers = g_no_handler_pair;
        ctx->operands = g_no_operand;
        ctx->arg_counts = g_no_byte;
        ctx->args = g_no_args;
        ctx->data = g_no_byte;
        ctx->lines = g_no_line;
        // With a count of 0, vm_error_location finds no valid instruction and so reads no line
        // number.
        ctx->instr_count = 0;
        ctx->data_size = 0;
        return;
    }
    // The task borrows these pointers, and tasks on the same script share them, so the script's
    // arrays must outlive every task using them.
    ctx->handlers = s->handlers;
    ctx->operands = s->operands;
    ctx->arg_counts = s->arg_counts;
    ctx->args = s->args;
    ctx->data = s->data;
    ctx->lines = s->lines;
    ctx->instr_count = s->count;
    ctx->data_size = s->data_size;
}
