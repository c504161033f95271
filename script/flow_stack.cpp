// Block entries, the depth guard, record evaluation, jumps, frame strings and the
// registration of the control-flow handlers.
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/expr_compile.h"
#include "script/flow_internal.h"
#include "script/sched.h"

namespace {
// An index outside the stack gives null with no report, while a failed allocation reports first.
// Callers get null in both cases and must test for it before using the entry.
template <typename T>
T* entry_at(T** stack, int i) {
    if (i < 0 || i >= BLOCK_STACK_CAP) return nullptr;
    if (!stack[i] && !(stack[i] = static_cast<T*>(std::calloc(1, sizeof(T))))) {
        vm_report_at(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return stack[i];
}

// The byte is signed, so a stored 200 arrives as -56 and fails the first test.
bool depth_ok(int8_t depth) { return depth >= 0 && depth < BLOCK_STACK_CAP; }

// A record's expression must lie inside the running script's data section.
bool record_in_data(uint8_t slot, const TaskCtx* t, const ArgRec& r) {
    // The sum is taken in 64 bits so that it cannot wrap: offset 0xFFFFFFF0 with length 0x20 would
    // come to 0x10 in 32 bits and pass. An expression ending exactly at the end of the data is
    // accepted.
    if (uint64_t(r.offset) + r.length <= t->data_size) return true;
    vm_report_at(VM_ERR_ARG_RANGE, vm_cmd_name(slot));
    return false;
}
}  // namespace

IfEntry* flow_if_at(TaskCtx* t, int i) { return entry_at(t->ifs, i); }
LoopEntry* flow_loop_at(TaskCtx* t, int i) { return entry_at(t->loops, i); }
CallFrame* flow_frame_at(TaskCtx* t, int i) { return entry_at(t->calls, i); }

bool flow_depths_sane(const TaskCtx* t) {
    if (!depth_ok(t->if_depth)) {
        flow_report_too_deep(SLOT_IF);
        return false;
    }
    if (!depth_ok(t->loop_depth)) {
        flow_report_too_deep(SLOT_LOOP);
        return false;
    }
    if (!depth_ok(t->call_depth)) {
        flow_report_too_deep(SLOT_CALL);
        return false;
    }
    return true;
}

bool flow_make_entries(TaskCtx* t, int if_depth, int loop_depth) {
    // The bound is inclusive, so depth 2 needs entries 0, 1 and 2, and depth 0 still makes entry
    // 0.
    for (int d = 0; d <= if_depth; ++d)
        if (!flow_if_at(t, d)) return false;
    for (int d = 0; d <= loop_depth; ++d)
        if (!flow_loop_at(t, d)) return false;
    return true;
}

bool flow_eval_record(uint8_t slot, const ArgRec& r, int64_t* out) {
    const TaskCtx* t = g_cur_task;
    // The loader leaves the kind byte of block records as the file gave it.
    if (r.kind < 1 || r.kind > 4) {
        vm_report_at(VM_ERR_ARG_KIND, vm_cmd_name(slot), vm_arg_name(slot, r.id));
        return false;
    }
    if (!record_in_data(slot, t, r)) return false;
    *out = expr_rec_int(r, t->data, r.kind);
    return true;
}

bool flow_eval_record_fp(uint8_t slot, const ArgRec& r, double* out) {
    const TaskCtx* t = g_cur_task;
    if (!record_in_data(slot, t, r)) return false;
    *out = expr_rec_real(r, t->data);
    return true;
}

void flow_jump(TaskCtx* t, uint16_t script, int32_t pc) {
    // A jump within the running script moves only the pc.
    if (script != t->script) task_use_script(t, script);
    t->pc = pc;
}

void flow_report_too_deep(uint8_t slot) {
    const char* n = vm_cmd_name(slot);
    vm_report_at(FLOW_ERR_TOO_DEEP, n, n, int32_t(BLOCK_STACK_CAP));
}

void flow_report_not_open(uint8_t slot, uint8_t block_slot) {
    const char* n = vm_cmd_name(slot);
    vm_report_at(FLOW_ERR_NOT_OPEN, n, n, vm_cmd_name(block_slot));
}

FlowCounts flow_operand_counts(int16_t operand) {
    // Taken unsigned so that the shift by 14 yields 0-3 and not copies of the sign bit.
    auto w = static_cast<uint16_t>(operand);
    auto clamp = [](int n) { return static_cast<uint8_t>(n > FLOW_PARAM_MAX ? FLOW_PARAM_MAX : n); };
    // Integers are bits 3-7, texts bits 9-13, and reals the low three bits times 4 plus the top
    // two. 0x4219 gives 3 integers, 1 * 4 + 1 = 5 reals and 1 text before clamping. A field can
    // reach 31, and the counts bound the loops that fill a frame's lists, hence the clamp.
    return FlowCounts{clamp((w >> 3) & 31), clamp((w & 7) * 4 + (w >> 14)), clamp((w >> 9) & 31)};
}

int vm_str_assign(char** slot, const char* text) {
    if (!text) {
        // Null empties the text but keeps its buffer for later use.
        if (*slot) (*slot)[0] = '\0';
        return 0;
    }
    size_t n = std::strlen(text);
    // No capacity is stored, so the current text's length serves as a lower bound for it. After
    // "abcdef" then "xy", assigning "abcd" reallocates although the old buffer might have held it.
    if (!*slot || std::strlen(*slot) < n) {
        // The result goes to a local first: on failure the slot still owns its old buffer and
        // text.
        char* p = static_cast<char*>(std::realloc(*slot, n + 1));
        if (!p) {
            vm_report_at(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *slot = p;
    }
    std::memcpy(*slot, text, n + 1);
    return 0;
}
