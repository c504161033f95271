// The start of the script system: every table file read, the variables made, and the
// SYSTEM task pointed at label SYSTEM_START; and where a report happens.
#include <cstdlib>

#include "core/err.h"
#include "core/tree.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vm.h"

int vm_start_system() {
    err_set_locator(vm_error_location);
    if (vm_load_error_texts() || vm_load_cmd_table() || vm_load_var_table() || vm_load_script_list() ||
        vm_load_var_defs() || var_init_from_defs(-1) || vm_load_labels())
        return 1;
    int start = vm_find_label("SYSTEM_START", 12);
    if (start < 0) {
        vm_report(VM_ERR_NO_SYSTEM_START);
        return 1;
    }
    ObjNode* system = g_task_root ? tree_find(g_task_root, "SYSTEM", 0) : nullptr;
    if (!system || !system->payload) return -1;
    auto* ctx = static_cast<TaskCtx*>(system->payload);
    const LabelRec& l = g_labels[start];
    task_use_script(ctx, l.script);
    ctx->pc = l.instr;
    ctx->if_depth = static_cast<int8_t>(l.if_depth);
    ctx->loop_depth = static_cast<int8_t>(l.loop_depth);
    // Block entries up to the label's depths exist before any block statement runs.
    for (int d = 0; d <= l.if_depth; ++d)
        if (!ctx->ifs[d] && !(ctx->ifs[d] = static_cast<IfEntry*>(std::calloc(1, sizeof(IfEntry))))) {
            vm_report(ERR_OUT_OF_MEMORY);
            return 1;
        }
    for (int d = 0; d <= l.loop_depth; ++d)
        if (!ctx->loops[d] && !(ctx->loops[d] = static_cast<LoopEntry*>(std::calloc(1, sizeof(LoopEntry))))) {
            vm_report(ERR_OUT_OF_MEMORY);
            return 1;
        }
    return 0;
}

bool vm_error_location(const char** file, int32_t* line) {
    const TaskCtx* t = g_cur_task;
    if (!t || !t->lines || !g_script_names || t->script >= g_script_count || g_cur_instr < 0 ||
        g_cur_instr >= t->instr_count)
        return false;
    *file = g_script_names[t->script];
    *line = t->lines[g_cur_instr];
    return true;
}
