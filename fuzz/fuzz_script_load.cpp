// Every compiled file under "ksbin" comes from the game: any bytes in any one of them
// must load, be refused, or run without reading or writing outside what was read.
// The first input byte picks the file to replace in a writer-built game; the rest is
// its new content. The game is then started, every script loaded, and the tasks run
// through argument decoding for a few passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_wiring.h"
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
#include "script/sched.h"
#include "script/task.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

namespace {

const char* const k_game = R"SRC(
set window 640 480
set caption "fuzz"
error 101000 "%s %s %I64d %d %d"
command 1 show text:str x:num/20 y:num/3 z:raw
command 2 pick n:num/28 c:num/24
int score = 3
real ratio[2, 3] = 0.5
str names[4] = "x"
script main "main.ks"
int local = 1
*SYSTEM_START
  show "a", x=5, y=1, z=score
  if score > 1
    pick n=2, c=-1
  elseif score == 0
    score = 2
  else
    names[1] = "b"
  endif
  loop 2
    show names[0], x+=score
    break
  endloop
  call *sub 1, 2.5, "s"
  goto *tail
*tail
  end
script lib "lib.ks"
*sub
  if %53[1] > 0
    return 1
  endif
  return 0
)SRC";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plat_ui_set(&g_fuzz_silent_ui);
    app_make_scramble_tables();
    KvResult r = kv_compile(k_game, "fuzz.kvs");
    if (!r.ok) std::abort();
    g_fuzz_files = r.files;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_fuzz_replaced_name = g_fuzz_files[data[0] % g_fuzz_files.size()].name;
    g_fuzz_input.assign(data + 1, data + size);
    vm_read_file = fuzz_read_from_memory;
    vm_reset_scheduler();
    for (int slot = 0; slot < CMD_SLOT_COUNT; ++slot) vm_replace_cmd(slot, fuzz_decode_only);
    app_wire_task_payloads();
    g_task_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_task_root->payload = std::calloc(1, sizeof(TaskCtx));
    ObjNode* system = tree_create(g_task_root, "SYSTEM", 100, 0);
    tree_attach_task(system)->is_protected = 1;

    vm_load_engine_cfg();
    if (vm_start_system() == 0) {
        for (int32_t n = 0; n < g_script_count; ++n) vm_load_script(static_cast<uint16_t>(n));
        for (int pass = 0; pass < 3; ++pass) {
            g_quit.store(0);
            ++g_pass_count;
            task_run_tree(g_task_root);
        }
    }

    task_free_retired();  // tasks the run ended
    task_free_tree(g_task_root);
    g_task_root = nullptr;
    g_cur_task = nullptr;
    vm_unload_all();
    arg_free_buffers();
    g_quit.store(0);
    return 0;
}
