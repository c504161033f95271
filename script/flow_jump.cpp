// Labels, goto, call and return, label-exists and the end command.
#include <cstring>

#include "core/err.h"
#include "core/frame.h"
#include "core/shell.h"
#include "core/tree.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/flow_internal.h"
#include "script/sched.h"
#include "script/vars.h"

namespace {
// Index of the label named `text`, or -1 after reporting 108180.
int find_label(const char* text) {
    int l = vm_find_label(text, static_cast<int32_t>(std::strlen(text)));
    if (l < 0) vm_report_at(FLOW_ERR_NO_LABEL, text);
    return l;
}

// The text of string argument `id`, "" when it is absent or the command table does not
// make it a string (its position then has no text of this instruction).
const char* arg_text(uint8_t slot, uint8_t id) {
    if (id >= g_cmd_arg_count[slot] || g_cmd_arg_kinds[slot][id] != 1) return "";
    return arg_str(id);
}

// Integers, reals and texts into one frame's parameter or result lists. `int_id`,
// `real_id` and `str_id` are the argument ids of entry 1 of each list.
struct ValueLists {
    int64_t* ints;
    double* reals;
    char** strs;
    uint8_t *int_set, *real_set, *str_set;
};

bool fill_lists(uint8_t slot, const ValueLists& v, FlowCounts n, int int_id, int real_id, int str_id) {
    for (int k = 1; k <= n.ints; ++k) {
        const auto id = static_cast<uint8_t>(int_id + k - 1);
        v.ints[k] = arg_int(id);
        v.int_set[k - 1] = arg_has(id) ? 1 : 0;
    }
    for (int k = 1; k <= n.reals; ++k) {
        const ArgRec* r = arg_record(static_cast<uint8_t>(real_id + k - 1));
        double value = 0.0;
        if (r && !flow_eval_record_fp(slot, *r, &value)) return false;
        v.reals[k] = value;
        v.real_set[k - 1] = r ? 1 : 0;
    }
    for (int k = 1; k <= n.strs; ++k) {
        uint8_t id = static_cast<uint8_t>(str_id + k - 1);
        if (arg_has(id)) {
            if (vm_str_assign(&v.strs[k], arg_text(slot, id)) != 0) return false;
        } else {
            vm_str_assign(&v.strs[k], nullptr);
        }
        v.str_set[k - 1] = arg_has(id) ? 1 : 0;
    }
    return true;
}
}  // namespace

int32_t cmd_goto() {
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    const ArgRec& r = t->args[g_cur_instr][0];
    int label;
    if (r.length & 0xF0000000u) {
        // Resolved when the script loaded.
        label = static_cast<int>(r.length & 0x0FFFFFFFu);
        if (label >= g_label_count) {
            vm_report_at(FLOW_ERR_NO_LABEL, "");
            return -1;
        }
    } else {
        static char text[EXPR_STR_CAP];
        if (uint64_t(r.offset) + r.length > t->data_size) {
            vm_report_at(VM_ERR_ARG_RANGE, vm_cmd_name(SLOT_GOTO));
            return -1;
        }
        expr_eval_string(text, t->data + r.offset, r.length);
        if ((label = find_label(text)) < 0) return -1;
    }
    const LabelRec& l = g_labels[label];
    // Label depths count from the block depths at which the current call began.
    int if_depth = l.if_depth, loop_depth = l.loop_depth;
    if (t->call_depth > 0) {
        CallFrame* base = flow_frame_at(t, t->call_depth - 1);
        if (!base) return -1;
        if_depth += base->if_base;
        loop_depth += base->loop_base;
    }
    if (if_depth >= BLOCK_STACK_CAP) {
        flow_report_too_deep(SLOT_IF);
        return -1;
    }
    if (loop_depth >= BLOCK_STACK_CAP) {
        flow_report_too_deep(SLOT_LOOP);
        return -1;
    }
    // Landing inside blocks this task never opened: their entries must exist before a
    // closing statement reads them.
    if (!flow_make_entries(t, if_depth, loop_depth)) return -1;
    t->if_depth = static_cast<int8_t>(if_depth);
    t->loop_depth = static_cast<int8_t>(loop_depth);
    flow_jump(t, l.script, l.instr);
    return 0;
}

int32_t cmd_call() {
    if (arg_fetch_call(SLOT_CALL) != 0) return -1;
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    int d = t->call_depth;
    if (d + 1 >= BLOCK_STACK_CAP) {
        flow_report_too_deep(SLOT_CALL);
        return -1;
    }
    CallFrame* callee = flow_frame_at(t, d + 1);
    CallFrame* caller = flow_frame_at(t, d);
    if (!callee || !caller) return -1;
    FlowCounts n = flow_operand_counts(t->operands[g_cur_instr]);
    callee->arg_int_count = n.ints;
    callee->arg_real_count = n.reals;
    callee->arg_str_count = n.strs;
    bool label_only = g_arg_count == 1 && arg_has(0);
    if (!label_only) {
        ValueLists v{callee->arg_int, callee->arg_real,     callee->arg_str,
                     callee->arg_int_set, callee->arg_real_set, callee->arg_str_set};
        if (!fill_lists(SLOT_CALL, v, n, 1, 17, 33)) return -1;
    }

    int label = -1;
    if (const ArgRec* r = arg_record(0)) {
        uint16_t resolved = argrec_label(*r);
        if (resolved != 0 && resolved < g_label_count) label = resolved;
    }
    if (label < 0 && (label = find_label(arg_text(SLOT_CALL, 0))) < 0) return -1;

    caller->ret_pc = g_cur_instr + 1;
    caller->ret_script = t->script;
    caller->ret_line = t->lines[g_cur_instr];
    caller->if_base = static_cast<uint8_t>(t->if_depth);
    caller->loop_base = static_cast<uint8_t>(t->loop_depth);
    t->call_depth = static_cast<int8_t>(d + 1);
    const LabelRec& l = g_labels[label];
    flow_jump(t, l.script, l.instr);
    return 0;
}

int32_t cmd_return() {
    if (arg_fetch(SLOT_RETURN) != 0) return -1;
    TaskCtx* t = g_cur_task;
    if (!flow_depths_sane(t)) return -1;
    if (t->call_depth == 0) {
        // A task other than SYSTEM ends itself this way; it is freed after the pass.
        if (t->is_protected)
            flow_report_not_open(SLOT_RETURN, SLOT_CALL);
        else
            task_retire(g_cur_task_node);
        return -1;
    }
    int d = t->call_depth;
    CallFrame* f = flow_frame_at(t, d - 1);
    if (!f) return -1;
    FlowCounts n = flow_operand_counts(t->operands[g_cur_instr]);
    f->res_int_count = n.ints;
    f->res_real_count = n.reals;
    f->res_str_count = n.strs;
    if (g_arg_count > 0) {
        ValueLists v{f->res_int, f->res_real, f->res_str, f->res_int_set, f->res_real_set, f->res_str_set};
        if (!fill_lists(SLOT_RETURN, v, n, 0, 16, 32)) return -1;
    }
    // Back at the block depths the call began with: a return from inside the callee's
    // blocks must not leave them open in the caller (every such call would deepen it).
    t->if_depth = static_cast<int8_t>(f->if_base);
    t->loop_depth = static_cast<int8_t>(f->loop_base);
    t->call_depth = static_cast<int8_t>(d - 1);
    flow_jump(t, f->ret_script, f->ret_pc);
    return 0;
}

int32_t cmd_label_line() { return 0; }

int32_t cmd_label_exists() {
    if (arg_fetch(SLOT_LABEL_EXISTS) != 0) return -1;
    if (!arg_has(2) || !arg_has(1)) return 0;
    const char* name = arg_text(SLOT_LABEL_EXISTS, 0);
    int found = vm_find_label(name, static_cast<int32_t>(std::strlen(name))) >= 0;
    // Integer or real by the variable's type; a string variable is refused (101140).
    const ArgVar target = arg_var(1);
    var_set_int(target.id, static_cast<int32_t>(target.index), found);
    return 0;
}

int32_t cmd_end() {
    if (arg_fetch(SLOT_END) != 0) return -1;
    if (arg_has(0)) frame_relaunch_set(static_cast<uint8_t>(arg_int(0)));
    app_request_close();
    return 0;
}
