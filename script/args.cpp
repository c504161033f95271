// Argument decoding: every record of the running instruction evaluated, filed by
// position, and checked against its command-table check code.
#include "script/args.h"

#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "platform/arith.h"
#include "script/expr.h"
#include "script/expr_compile.h"
#include "script/sched.h"

// Decodes the argument records of the running instruction into one set of global arrays that
// command handlers then read. A fetch empties the id map, walks the records in order, evaluates
// each through the expression code, files the result under its position and checks it before going
// on to the next. The arrays are shared by all commands, so a result lasts only until the next
// fetch, and a fetch that returns -1 leaves them partly filled. The arithmetic functions at the
// end touch none of this state; they combine a current value with an operand according to an
// operator code.
uint8_t g_arg_count;
// Maps an argument id to its position, counted from 1, so 0 can mean absent and entry 0 of the
// position arrays is never filled. With 256 entries, any uint8_t id is a valid index.
uint8_t g_arg_pos[256];
int32_t g_arg_id[ARG_POS_CAP + 1];
int32_t g_arg_kind[ARG_POS_CAP + 1];
int32_t g_arg_op[ARG_POS_CAP + 1];
uint32_t g_arg_len[ARG_POS_CAP + 1];
uint32_t g_arg_off[ARG_POS_CAP + 1];
int64_t g_arg_int[ARG_POS_CAP + 1];
// Buffers of ARG_STR_CAP bytes, allocated the first time a position holds a string and reused by
// later instructions.
char* g_arg_str[ARG_POS_CAP + 1];
// Points into the task's data section; not owned and not copied.
const uint8_t* g_arg_raw[ARG_POS_CAP + 1];
int32_t g_arg_var_id[ARG_POS_CAP + 1];
int64_t g_arg_var_index[ARG_POS_CAP + 1];
uint8_t g_arg_var_flag[ARG_POS_CAP + 1];

namespace {

// Both ends are accepted values.
struct Bounds {
    int32_t min, max;
};
// Check codes 3-23: the accepted range.
constexpr Bounds k_bounds[24] = {
    {0, 0},    {0, 0},    {0, 0},    {0, 1},    {0, 2},   {0, 3},   {1, 3},    {0, 4},
    {0, 8},    {1, 8},    {0, 15},   {0, 18},   {0, 256}, {1, 256}, {0, 512},  {0, 1024},
    {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
};

// Only the low 32 bits take part, compared unsigned against the range.
bool out_of_range32(int64_t value, int32_t min, int32_t max) {
    uint32_t low = static_cast<uint32_t>(value);
    // One unsigned comparison covers both ends, because a value below min wraps to a huge number.
    // For 1 to 3: 0 gives 0xFFFFFFFF > 2 and is refused, 3 gives 2 > 2 and passes.
    return low - static_cast<uint32_t>(min) > static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
}

int fetch(uint8_t slot, bool call_form) {
    // Cleared before any test, so after an early failure every argument reads as absent.
    std::memset(g_arg_pos, 0, sizeof g_arg_pos);
    TaskCtx* t = g_cur_task;
    g_arg_count = 0;
    if (!t || g_cur_instr < 0 || g_cur_instr >= t->instr_count || slot >= CMD_SLOT_COUNT) return -1;
    uint8_t count = t->arg_counts[g_cur_instr];
    if (count > ARG_POS_CAP) {
        vm_report_at(VM_ERR_ARG_COUNT, vm_cmd_name(slot), ARG_POS_CAP);
        return -1;
    }
    g_arg_count = count;
    const ArgRec* recs = t->args[g_cur_instr];
    for (int i = 1; i <= count; ++i) {
        const ArgRec& r = recs[i - 1];
        // The id must be within the command's own count before it is used to index that command's
        // table rows below.
        if (r.id >= g_cmd_arg_count[slot]) {
            vm_report_at(VM_ERR_ARG_ID, vm_cmd_name(slot), int32_t(r.id));
            return -1;
        }
        g_arg_id[i] = r.id;
        g_arg_kind[i] = r.kind;
        g_arg_op[i] = r.op;
        g_arg_len[i] = r.length;
        g_arg_off[i] = r.offset;
        // If two records carry the same id, the later one wins.
        g_arg_pos[r.id] = static_cast<uint8_t>(i);
        uint8_t kind = g_cmd_arg_kinds[slot][r.id];
        if (kind <= 2) {
            // Raw records may carry a jump target in `length`; only the offset must lie
            // inside the data. Evaluated records must lie inside it whole.
            uint64_t end = kind == 2 ? uint64_t(r.offset) : uint64_t(r.offset) + r.length;
            // The sum is made in 64 bits, so offset 0xFFFFFFF0 with length 0x20 gives 0x100000010
            // and is refused instead of wrapping to 0x10.
            if (end > t->data_size) {
                vm_report_at(VM_ERR_ARG_RANGE, vm_cmd_name(slot));
                return -1;
            }
        }
        const uint8_t* expr = t->data + r.offset;
        // In the call form, string arguments use evaluator 3 whatever kind their record states;
        // integer arguments keep the record's kind.
        uint8_t eval_kind = (call_form && kind == 1) ? 3 : r.kind;
        // The kind indexes the evaluator table below, so it has to be within 1 to 4 first.
        if ((kind == 0 || kind == 1) && (eval_kind < 1 || eval_kind > 4)) {
            vm_report_at(VM_ERR_ARG_KIND, vm_cmd_name(slot), vm_arg_name(slot, r.id));
            return -1;
        }
        if (kind == 0) {
            g_arg_int[i] = expr_rec_int(r, t->data, eval_kind);
        } else if (kind == 1) {
            if (!g_arg_str[i] && !(g_arg_str[i] = static_cast<char*>(std::malloc(ARG_STR_CAP)))) {
                vm_report(ERR_OUT_OF_MEMORY);
                return -1;
            }
            g_expr_str_evals[eval_kind](g_arg_str[i], expr, r.length);
        } else if (kind == 2) {
            g_arg_raw[i] = expr;
        }
        if (kind == 0 || kind == 1) {
            // Copied straight after the evaluation, since the next argument's expression reuses
            // the same globals.
            g_arg_var_id[i] = static_cast<int32_t>(g_expr_var_id);
            g_arg_var_index[i] = g_expr_var_index;
            g_arg_var_flag[i] = g_expr_var_target;
        }
        if (arg_check(slot, r.id, g_cmd_arg_checks[slot][r.id], g_arg_int[i]) != 0) return -1;
    }
    return 0;
}
}  // namespace

const char* vm_cmd_name(uint8_t slot) {
    const char* n = slot < CMD_SLOT_COUNT ? g_cmd_names[slot] : nullptr;
    return n ? n : "";
}

const char* vm_arg_name(uint8_t slot, uint8_t id) {
    if (slot >= CMD_SLOT_COUNT || id >= g_cmd_arg_count[slot] || !g_cmd_arg_names[slot]) return "";
    const char* n = g_cmd_arg_names[slot][id];
    return n ? n : "";
}

// Positions count from 1 and records from 0, hence p - 1. Valid only while the instruction that
// was fetched is still the current one.
const ArgRec* arg_record(uint8_t id) {
    const uint8_t p = g_arg_pos[id];
    return p ? &g_cur_task->args[g_cur_instr][p - 1] : nullptr;
}

int arg_fetch(uint8_t slot) { return fetch(slot, false); }
int arg_fetch_call(uint8_t slot) { return fetch(slot, true); }

int arg_check(uint8_t slot, uint8_t id, uint8_t code, int64_t value) {
    const char* c = vm_cmd_name(slot);
    const char* a = vm_arg_name(slot, id);
    switch (code) {
        case 0: return 0;
        case 1:
        case 2:
            // Code 1 demands at least 0 and code 2 at least 1, compared over the full 64 bits.
            if (value >= code - 1) return 0;
            vm_report_at(ERR_VALUE_BELOW, c, a, value, int32_t(code - 1));
            return -1;
        case 24:
            // Adding 1 wraps 0xFFFFFFFF to 0, so -1 passes along with 0 to 0xFFFFFF; 0x1000000
            // becomes 0x1000001 and fails.
            if (static_cast<uint32_t>(value) + 1u <= 0x1000000u) return 0;
            vm_report_at(ARG_ERR_COLOUR, c, a, value);
            return -1;
        case 25:
            if (static_cast<uint32_t>(value) <= 0xFFFFFFu) return 0;
            vm_report_at(ARG_ERR_COLOUR0, c, a, value);
            return -1;
        case 26:
        case 27: {
            int32_t w, h;
            // Asked anew at each check, so the limit follows the window: a width of 1280 allows 0
            // to 1279.
            vm_host()->window0_logical_size(&w, &h);
            int32_t max = (code == 26 ? w : h) - 1;
            if (!out_of_range32(value, 0, max)) return 0;
            vm_report_at(ERR_VALUE_RANGE, c, a, value, int32_t(0), max);
            return -1;
        }
        case 28:
            if (value < 0) {
                vm_report_at(ARG_ERR_NEGATIVE, c, a, value);
                return -1;
            }
            if (value > 3) {
                vm_report_at(ARG_ERR_OVER3, c, a, value, int32_t(3));
                return -1;
            }
            return 0;
        default:
            if (code >= 3 && code <= 23) {
                Bounds b = k_bounds[code];
                if (!out_of_range32(value, b.min, b.max)) return 0;
                vm_report_at(ERR_VALUE_RANGE, c, a, value, b.min, b.max);
                return -1;
            }
            return 0;  // the command-table loader admits no other code
    }
}

int64_t arg_apply_op(int op, int64_t current, int64_t operand) {
    switch (op) {
        case 0: return operand;
        case 1: return arith_add(current, operand);
        case 2: return arith_sub(current, operand);
        case 3: return arith_mul(current, operand);
        case 4: return arith_div(current, operand, current);
        default: return current;
    }
}

// Set ignores both limits, add tests only max and subtract only min; multiply and divide are held
// to both. With limits 0 and 100, 90 + 20 gives 100, while 5 + (-10) gives -5.
int64_t arg_apply_op_clamped(int op, int64_t current, int64_t operand, int64_t min, int64_t max) {
    int64_t r;
    switch (op) {
        case 0: return operand;
        case 1:
            r = arith_add(current, operand);
            return r <= max ? r : max;
        case 2:
            r = arith_sub(current, operand);
            return r >= min ? r : min;
        case 3:
            r = arith_mul(current, operand);
            break;
        case 4:
            if (operand == 0) return current;
            r = arith_div(current, operand);
            break;
        default: return current;
    }
    if (r > max) return max;
    return r < min ? min : r;
}

int64_t arg_apply_op_floor(int op, int64_t current, int64_t operand, int64_t min) {
    if (op == 0) return operand;
    if (op == 1) return arith_add(current, operand);
    if (op < 2 || op > 4) return current;
    // Division by zero keeps the current value, even one below min.
    if (op == 4 && operand == 0) return current;
    int64_t r = arg_apply_op(op, current, operand);
    return r < min ? min : r;
}

void arg_free_buffers() {
    for (auto& s : g_arg_str) {
        std::free(s);
        // Nulling the entry makes the next fetch allocate again and lets this function run twice.
        s = nullptr;
    }
}
