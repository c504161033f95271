// Task state strings come from script variables and so from save data: any bytes must
// be refused with the task left as it was, or rebuild a task that formats back to the
// same string and then runs without touching memory outside its stacks and script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/tree.h"
#include "fuzz/fuzz_script_files.h"
#include "fuzz/fuzz_silent_ui.h"
#include "fuzz/fuzz_tasks.h"
#include "platform/ui.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/task.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

namespace {

const char* const k_game = R"SRC(
set window 640 480
int n = 3
script main "main.ks"
*SYSTEM_START
  end
*work
  if n > 1
    loop n
      n -= 1
      call *sub 1
    endloop
  endif
  return
script lib "Lib.ks"
*sub
  loop 2
    if %53[1] > 0
      break
    endif
  endloop
  return 1
)SRC";

constexpr int k_budget = 2000;

VmHandler g_real[CMD_SLOT_COUNT];
int g_left;

template <int S>
int32_t counted() {
    if (--g_left < 0) return -1;
    return g_real[S]();
}
template <size_t... I>
void register_counted(std::index_sequence<I...>) {
    (vm_replace_cmd(static_cast<int>(I), counted<static_cast<int>(I)>), ...);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plat_ui_set(&g_fuzz_silent_ui);
    app_make_scramble_tables();
    KvResult r = kv_compile(k_game, "fuzz.kvs");
    if (!r.ok) std::abort();
    g_fuzz_files = r.files;
    g_fuzz_replaced_name.clear();
    vm_reset_scheduler();
    vm_fill_handler_table();
    for (int slot = 0; slot < CMD_SLOT_COUNT; ++slot) {
        const bool decode_only = g_cmd_handler_table[slot] == cmd_unknown || slot == SLOT_SAVE ||
                                 slot == SLOT_SAVE_DISCARD || slot == SLOT_LOAD || slot == SLOT_WAIT;
        g_real[slot] = decode_only ? fuzz_decode_only : g_cmd_handler_table[slot];
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vm_read_file = fuzz_read_from_memory;
    vm_reset_scheduler();
    sysvar_reset_defaults();
    register_counted(std::make_index_sequence<CMD_SLOT_COUNT>());
    vm_install_task_payloads();
    g_task_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_task_root->payload = std::calloc(1, sizeof(TaskCtx));
    ObjNode* system = tree_create(g_task_root, "SYSTEM", 100, 0);
    tree_attach_task(system)->is_protected = 1;
    vm_load_engine_cfg();
    if (vm_start_system() == 0) {
        ObjNode* node = tree_create(g_task_root, "t", 1, 0);
        TaskCtx* t = tree_attach_task(node);
        task_use_script(t, 0);
        const int used = task_state_parse(reinterpret_cast<const char*>(data), size, t);
        if (used > 0) {
            // What was taken formats to a string that reads back to itself.
            std::vector<char> first(TASK_STATE_MAX), second(TASK_STATE_MAX);
            const int n = task_state_format(first.data(), t);
            if (n < 0 || size_t(used) > size) std::abort();
            ObjNode* copy_node = tree_create(g_task_root, "u", 0, 0);
            TaskCtx* copy = tree_attach_task(copy_node);
            copy->run_switch_1 = 0;  // kept for the comparison only
            if (task_state_parse(first.data(), size_t(n), copy) != n) std::abort();
            const int m = task_state_format(second.data(), copy);
            if (m != n || std::memcmp(first.data(), second.data(), size_t(n)) != 0) std::abort();
            task_use_script(t, t->script);
            for (int pass = 0; pass < 2; ++pass) {
                g_quit.store(0);
                g_left = k_budget;
                ++g_pass_count;
                task_run_tree(g_task_root);
            }
        }
    }
    task_free_retired();
    fuzz_free_tasks(g_task_root);
    g_task_root = nullptr;
    g_cur_task = nullptr;
    vm_unload_all();
    arg_free_buffers();
    g_quit.store(0);
    err_reset_state();
    return 0;
}
