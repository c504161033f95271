/*
 * Gathers the script system's entry points into one constant table of function pointers, through
 * which the program reaches tasks, settings, timers, save slots and the pause. Most entries point
 * straight at existing functions; small adapters cover those that need a cast, a fixed argument or
 * a field read.
 */
#include "script/script_exports.h"

#include <cstdlib>

#include "script/args.h"
#include "script/cmd_list.h"
#include "script/menu.h"
#include "script/rand.h"
#include "script/save.h"
#include "script/sched.h"
#include "script/settings.h"
#include "script/task.h"
#include "script/vm.h"

namespace {
// Zeroed, so both run switches start off; null when memory runs out.
void* task_root_payload() { return std::calloc(1, sizeof(TaskCtx)); }
void* task_new_payload(ObjNode* node) { return tree_attach_task(node); }
void task_protect(void* task) { static_cast<TaskCtx*>(task)->is_protected = 1; }

const char* engine_caption() { return g_project_cfg.caption; }
const char* window_cmd_name() { return vm_cmd_name(SLOT_WINDOW); }
}  // namespace

const ScriptExports g_script_exports = {
    .task_root = task_root_payload,
    .task_new = task_new_payload,
    .task_protect = task_protect,
    .task_free_tree = task_free_tree,
    .rand_seed = rand_seed,
    .load_project_settings = vm_load_engine_cfg,
    .caption = engine_caption,
    .start_system = vm_start_system,
    .after_threads = timers_set_bases,
    .save_slots_clear = app_clear_tables,
    .run_pass = vm_frame_pass,
    .pause = vm_pause,
    .resume = vm_resume,
    .update_pause = vm_update_pause,
    .window_cmd_name = window_cmd_name,
    .tray_icon_remove = tray_remove,
};
