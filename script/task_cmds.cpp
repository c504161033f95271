// Task commands: script information, starting, ending and querying tasks, and waits.
#include "script/task_cmds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/tree.h"
#include "platform/clock.h"
#include "script/args.h"
#include "script/flow.h"
#include "script/sched.h"
#include "script/vars.h"

namespace {

// The element an output argument names, or false when it lies outside every variable.
bool out_element(uint8_t id, int* var, int32_t* element) {
    // On false neither output is touched, so the callers keep the zeros they started with and skip
    // the write.
    if (!arg_has(id)) return false;
    const ArgVar v = arg_var(id);
    // Tested before the narrowing below, since an index of 4294967296 would otherwise become
    // element 0.
    if (v.index < INT32_MIN || v.index > INT32_MAX) return false;
    *var = v.id;
    *element = int32_t(v.index);
    return true;
}

// A null result covers both an unknown variable and an element outside it, so a caller that gets a
// record may rely on its type and on the element existing.
const ScriptVar* element_var(int id, int32_t element) {
    const ScriptVar* v = var_at(id);
    return v && element >= 0 && element < v->count ? v : nullptr;
}

// Takes a zero-based script number and returns an empty string, never null, when there is no such
// name.
const char* script_name(int64_t number) {
    if (!g_script_names || number < 0 || number >= g_script_count || !g_script_names[number]) return "";
    return g_script_names[number];
}

// The task a path argument names: resolved against the task folder into `path`.
// -1 after the resolver's report, 1 for the folder form, 0 for a leaf.
int8_t resolve(uint8_t id, char* path) { return tree_resolve_path(path, arg_str(id), g_task_cwd, 0); }

// The priority arithmetic of the start command: v applied to base by its operator code;
// subtract, multiply and divide never go below 1.
int64_t apply_priority(int op, int64_t base, int64_t v) {
    // The arithmetic runs on unsigned values because signed overflow is undefined in C++; the
    // result wraps instead.
    auto wrap = [](uint64_t x) { return static_cast<int64_t>(x); };
    int64_t r;
    switch (op) {
    case 0: return v;
    case 1: return wrap(uint64_t(base) + uint64_t(v));
    case 2: r = wrap(uint64_t(base) - uint64_t(v)); break;
    // A zero divisor keeps the base. The base comes from a 32-bit priority, so dividing it by -1
    // cannot overflow 64 bits.
    case 3: r = wrap(uint64_t(base) * uint64_t(v)); break;
    case 4: r = v != 0 ? base / v : base; break;
    default: return base;
    }
    // Reached only by subtract, multiply and divide: 3 - 5 becomes 1. Plain assignment and
    // addition have already returned and may give a value below 1.
    return r < 1 ? 1 : r;
}

// A new task at a label (task_state and parameters are set by the caller).
ObjNode* create_task(const char* path, int64_t priority) {
    ObjNode* node = tree_create(g_task_root, path, priority, 0);
    if (!node) return nullptr;
    // By now the node is in the tree, so it must be unlinked and freed when its task record cannot
    // be made; otherwise a node without a task would stay behind.
    if (!tree_attach_task(node)) {
        tree_unlink(node);
        tree_free_node(node);
        return nullptr;
    }
    return node;
}

void start_at_label(TaskCtx* ctx, const LabelRec& label) {
    ctx->pc = label.instr;
    task_use_script(ctx, label.script);
    // Every parameter is cleared before the arguments are applied, so a restarted task sees
    // nothing from its earlier run. String buffers are kept and only emptied.
    for (int k = 1; k < PARAM_CAP; ++k) {
        ctx->int_params[k] = 0;
        ctx->fp_params[k] = 0.0;
        if (ctx->string_params[k]) ctx->string_params[k][0] = 0;
    }
    // Arguments 4-13 fill integer parameters 1-10 and arguments 14-23 fill real parameters 1-10,
    // so argument 6 sets int_params[3] and argument 16 sets fp_params[3]. Parameters 11-16 stay
    // cleared.
    for (uint8_t j = 0; j < 10; ++j) {
        if (arg_has(uint8_t(4 + j))) ctx->int_params[j + 1] = arg_int(uint8_t(4 + j));
        if (arg_has(uint8_t(14 + j))) ctx->fp_params[j + 1] = double(arg_int(uint8_t(14 + j)));
    }
}

// The line a task stands at: the running task's current instruction, another task's
// last one run; 0 where there is none (nothing run yet, no script loaded).
int32_t current_line(const TaskCtx* ctx, bool running) {
    const int32_t i = running ? g_cur_instr : ctx->pc - 1;
    if (!ctx->lines || i < 0 || i >= ctx->instr_count) return 0;
    return ctx->lines[i];
}

}  // namespace

int32_t cmd_script_info() {
    if (arg_fetch(SLOT_SCRIPT_INFO) != 0) return -1;
    int var = 0;
    int32_t element = 0;
    const bool out = out_element(5, &var, &element);
    const int64_t n = arg_int(4);
    // Scripts are numbered from 1 here while the arrays start at 0, hence n - 1 below. An invalid
    // number is no error: it yields 0 or an empty name.
    const bool valid = arg_has(4) && n >= 1 && n <= g_script_count;
    int64_t value = 0;
    // When several selectors are given the first in the order 1, 2, 0, 3 wins; with none of them
    // the output becomes 0.
    if (arg_has(1)) {
        value = g_script_count;
    } else if (arg_has(2)) {
        value = valid && g_script_values ? g_script_values[n - 1] : 0;
    } else if (arg_has(0)) {
        if (out) var_set_string(var, element, valid ? script_name(n - 1) : "");
        return 0;
    } else if (arg_has(3)) {
        value = int8_t(g_emote_present);
    }
    if (out) var_set_int(var, element, value);
    return 0;
}

// Starts a new task or adjusts an existing one. The target is found first, then priority, label,
// run switches and state string are applied in that order, so a state string can override the
// position the label set.
int32_t cmd_task_start() {
    if (arg_fetch(SLOT_TASK_START) != 0) return -1;
    char path[TREE_PATH_MAX] = "";
    ObjNode* node;
    // An empty path means the running task itself.
    if (arg_str(0)[0]) {
        const int8_t r = resolve(0, path);
        if (r < 0) return -1;
        if (r == 1) {
            vm_report_at(TASK_ERR_FOLDER, vm_cmd_name(SLOT_TASK_START), path);
            return -1;
        }
        node = tree_find(g_task_root, path, 0);
    } else {
        node = g_cur_task_node;
    }
    bool have_priority = false;
    int32_t priority = 1;
    // Argument 3 has two roles: a priority normally, but the resume mark when argument 37 is
    // present, in which case no priority changes.
    if (arg_has(3) && !arg_has(37)) {
        // The stored priority is read as a signed 32-bit number, so 4294967295 counts as -1. A
        // task that does not exist yet starts from 1.
        const int64_t base = node ? int64_t(int32_t(uint32_t(node->priority))) : 1;
        priority = int32_t(uint32_t(apply_priority(arg_op(3), base, arg_int(3))));
        have_priority = true;
        if (node) tree_set_priority(node, priority);
    }
    const bool with_label = arg_has(34);
    // Only a label can bring a task into being, because a new task needs a place to start.
    if (!node && !with_label) {
        vm_report_at(TASK_ERR_NO_TASK, vm_cmd_name(SLOT_TASK_START), path);
        return -1;
    }
    if (with_label) {
        const char* name = arg_str(34);
        const int label = vm_find_label(name, int32_t(std::strlen(name)));
        if (label < 0) {
            vm_report_at(FLOW_ERR_NO_LABEL, name);
            return -1;
        }
        if (!node) {
            // A new task takes priority 1 when none was given or when the result is -1.
            if (!have_priority || priority == -1) priority = 1;
            node = create_task(path, priority);
            if (!node) return -1;
        }
        start_at_label(static_cast<TaskCtx*>(node->payload), g_labels[label]);
    }
    auto* ctx = static_cast<TaskCtx*>(node->payload);
    if (!ctx) return -1;
    if (arg_has(1)) ctx->run_switch_1 = uint8_t(arg_int(1));
    if (arg_has(2)) ctx->run_switch_2 = uint8_t(arg_int(2));
    if (arg_has(35)) {
        // task_state_parse sets only the script number, so the task's copied arrays must be
        // refreshed when it changes. A rejected string gives 0 and leaves the task alone, so the
        // number matches and nothing is reloaded.
        const uint16_t before = ctx->script;
        const char* text = arg_str(35);
        if (task_state_parse(text, std::strlen(text), ctx) < 0) return -1;
        if (ctx->script != before) task_use_script(ctx, ctx->script);
    }
    if (arg_has(37)) {
        frame_pass_again_request();
        if (arg_has(3)) g_resume_mark = arg_int(3);
    }
    return 0;
}

int32_t cmd_task_end() {
    if (arg_fetch(SLOT_TASK_END) != 0) return -1;
    if (!arg_has(0)) {
        // Retiring only unlinks the task, so its record is still valid while this handler returns.
        // The result is -1 whether the task ended or was protected.
        if (g_cur_task && !g_cur_task->is_protected)
            task_retire(g_cur_task_node);
        else
            vm_report_at(TASK_ERR_PROTECTED, vm_cmd_name(SLOT_TASK_END));
        return -1;
    }
    char path[TREE_PATH_MAX];
    if (resolve(0, path) < 0) return -1;
    if (std::strcmp(path, "SYSTEM") == 0) {
        vm_report_at(TASK_ERR_PROTECTED, vm_cmd_name(SLOT_TASK_END));
        return -1;
    }
    ObjNode* node = tree_find(g_task_root, path, 0);
    if (!node) {
        vm_report_at(TASK_ERR_NO_TASK, vm_cmd_name(SLOT_TASK_END), path);
        return -1;
    }
    // Names are compared, not nodes, so ending a different task that has the running task's name
    // also returns -1. The lengths are matched first, which keeps memcmp within both names.
    const bool same_name = g_cur_task_node && g_cur_task_node->name && node->name &&
                           node->name_len == g_cur_task_node->name_len &&
                           std::memcmp(node->name, g_cur_task_node->name, size_t(node->name_len)) == 0;
    task_retire(node);
    return same_name ? -1 : 0;
}

int32_t cmd_task_query() {
    if (arg_fetch(SLOT_TASK_QUERY) != 0) return -1;
    int var = 0;
    int32_t element = 0;
    const bool out = out_element(1, &var, &element);
    const ObjNode* node;
    bool running = false;
    if (!arg_has(0)) {
        node = g_cur_task_node;
        running = true;
    } else {
        char path[TREE_PATH_MAX];
        if (resolve(0, path) < 0) return -1;
        node = tree_find(g_task_root, path, 0);
    }
    const auto* ctx = node ? static_cast<const TaskCtx*>(node->payload) : nullptr;
    const ScriptVar* v = out ? element_var(var, element) : nullptr;
    // A missing task is no error: the output gets the zero or empty value of its type. Together
    // with selector 2, which writes 1 for a task that exists, this makes an existence test.
    if (!ctx) {
        if (v && v->type == VAR_INT) var_set_int(var, element, 0);
        else if (v && v->type == VAR_REAL) var_set_fp(var, element, 0.0);
        else if (v && v->type == VAR_STR) var_set_string(var, element, "");
        return 0;
    }
    // With calls open, the outer position is the return point kept in the bottom frame, calls[0];
    // at depth 0 it is the task's own line and script.
    const bool called = ctx->call_depth > 0 && ctx->calls[0];
    const int32_t line = current_line(ctx, running);
    const int32_t outer_line = called ? ctx->calls[0]->ret_line : line;
    const int64_t outer_script = called ? ctx->calls[0]->ret_script : ctx->script;
    const bool is_str = v && v->type == VAR_STR;
    // The first selector present in this order is the one answered, and its branch returns.
    // Arguments 10 and 19 are therefore looked at only when none of these is given.
    static const uint8_t order[] = {2, 3, 4, 5, 6, 9, 8, 11, 12, 13, 16, 17, 18, 7};
    for (uint8_t id : order) {
        if (!arg_has(id)) continue;
        if (!out) return 0;
        int64_t value = 0;
        switch (id) {
        case 2:
            if (!v) return 0;
            if (v->type == VAR_STR)
                vm_report_at(ERR_VAR_WRONG_TYPE);
            else
                var_set_int(var, element, 1);
            return 0;
        // The switches are stored unsigned but reported signed: 255 reads as -1.
        case 3: value = int8_t(ctx->run_switch_1); break;
        case 4: value = int8_t(ctx->run_switch_2); break;
        case 5: value = node->priority; break;
        case 6:
        case 9:
            if (is_str) var_set_string(var, element, script_name(id == 6 ? ctx->script : outer_script));
            return 0;
        case 8: value = line; break;
        case 11: value = outer_line; break;
        case 12: value = ctx->text_mark_1; break;
        case 13: value = ctx->text_mark_2; break;
        case 16: value = ctx->if_depth; break;
        case 17: value = ctx->call_depth; break;
        case 18: value = ctx->loop_depth; break;
        case 7: value = ctx->script; break;
        default: break;
        }
        var_set_int(var, element, value);
        return 0;
    }
    if (!out) return 0;
    if (arg_has(10)) var_set_int(var, element, outer_script);
    if (arg_has(19) && is_str) {
        // Sized for the longest string: all three stacks full and the longest name.
        char* buf = static_cast<char*>(std::malloc(TASK_STATE_MAX));
        // A failed allocation is turned into the same -1 as a formatting failure, so both share
        // one exit after the free. The length is passed along because the formatter adds no NUL.
        const int n = buf ? task_state_format(buf, ctx) : -1;
        if (n >= 0) var_set_string_checked(var, element, buf, n);
        std::free(buf);
        if (n < 0) return -1;
    }
    return 0;
}

// Needs a running task, since it writes straight into g_cur_task. A nonzero frame count takes
// precedence, and the milliseconds are then not looked at.
int32_t cmd_wait() {
    if (arg_fetch(SLOT_WAIT) != 0) return -1;
    if (const int64_t frames = arg_int(0)) {
        // Only the low 32 bits are kept, so 4294967298 waits as 2 frames.
        g_cur_task->wait_frames = static_cast<int32_t>(static_cast<uint32_t>(frames));
        return -1;
    }
    if (const int64_t ms = arg_int(1)) {
        // The wake time wraps with the 32-bit clock; the scheduler compares by difference.
        g_cur_task->wake_time = plat_time_ms() + static_cast<uint32_t>(ms);
        return -1;
    }
    return 0;  // nothing to wait for: the turn goes on
}
