// Control-flow statements read their jump targets, label indexes, operand words and
// conditions straight from the compiled script: any bytes in a script or the label
// file must run, or be refused, without touching memory outside the block stacks, the
// call frames or the script's own arrays. The first input byte picks the file to
// replace in a writer-built game (either script or the labels); the rest is its new
// content. The game then runs with the real statements under an instruction budget.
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
#include "script/expr.h"
#include "script/flow.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/task.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

namespace {

const char* const k_game = R"SRC(
set window 640 480
set caption "fuzz"
command 1 show text:str x:num/20
int n = 3
int found = 0
str where = "tail"
script main "main.ks"
*SYSTEM_START
  if n > 1
    loop n
      if n == 2
        continue
      elseif n == 5
        leave
      else
        n -= 1
      endif
      loop
        break 2
      endloop
    endloop
    retest
  else
    show "a", x=n
  endif
  call *sub 1, 2.5, "s", i5=7
  labelexists "sub", `found, 1
  goto where
*tail
  call (where + "x")
  end 0
script lib "lib.ks"
*sub
  if %53[1] > 0
    loop
      return 1, 0.5, "r"
    endloop
  endif
  return
)SRC";

constexpr int k_budget = 4000;  // instructions per pass

const char* const k_replaceable[] = {"ksbin\\kst00000.kbn", "ksbin\\kst00001.kbn", "ksbin\\ksl.kbn"};

VmHandler g_real[CMD_SLOT_COUNT];
int g_left;

// Every slot runs through its real handler while the budget lasts: a damaged jump
// target may loop forever, which is the game's business, not a fault.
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
    // The real handlers of the script system's statements; decoding for the rest (the
    // save commands would write files, the wait only stalls the run).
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
    if (size < 1) return 0;
    g_fuzz_replaced_name = k_replaceable[data[0] % 3];
    g_fuzz_input.assign(data + 1, data + size);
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
        for (int pass = 0; pass < 3; ++pass) {
            g_quit.store(0);
            g_left = k_budget;
            ++g_pass_count;
            task_run_tree(g_task_root);
        }
    }

    task_free_retired();  // tasks the run ended
    fuzz_free_tasks(g_task_root);
    g_task_root = nullptr;
    g_cur_task = nullptr;
    vm_unload_all();
    arg_free_buffers();
    g_quit.store(0);
    return 0;
}
