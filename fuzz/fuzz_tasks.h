// Runs a writer-built game for fuzz targets that feed the script system: the game's
// compiled files served from memory (fuzz_script_files.h), every command under an
// instruction budget, and a tear-down of the task tree so each input starts from nothing.
#pragma once
#include <cstdlib>
#include <utility>

#include "app/app_wiring.h"
#include "core/err.h"
#include "core/frame.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/tree.h"
#include "fuzz/fuzz_script_files.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/ui.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/task.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

namespace fuzz_game_detail {
inline VmHandler g_real[CMD_SLOT_COUNT];
inline int g_left;

// Every slot runs through its handler while the budget lasts: a damaged jump target may
// loop forever, which is the game's business, not a fault.
template <int S>
int32_t counted() {
    if (--g_left < 0) return -1;
    return g_real[S]();
}
template <size_t... I>
void register_counted(std::index_sequence<I...>) {
    (vm_replace_cmd(static_cast<int>(I), counted<static_cast<int>(I)>), ...);
}
}  // namespace fuzz_game_detail

// Once, from LLVMFuzzerInitialize: compiles the game and takes the script system's real
// handlers, decoding only for the rest (the save commands would write files, the wait
// only stalls the run).
inline void fuzz_game_init(const char* source) {
    plat_ui_set(&g_fuzz_silent_ui);
    app_make_scramble_tables();
    KvResult r = kv_compile(source, "fuzz.kvs");
    if (!r.ok) std::abort();
    g_fuzz_files = r.files;
    g_fuzz_replaced_name.clear();
    vm_reset_scheduler();
    vm_fill_handler_table();
    for (int slot = 0; slot < CMD_SLOT_COUNT; ++slot) {
        const bool decode_only = g_cmd_handler_table[slot] == cmd_unknown || slot == SLOT_SAVE ||
                                 slot == SLOT_SAVE_DISCARD || slot == SLOT_LOAD || slot == SLOT_WAIT;
        fuzz_game_detail::g_real[slot] = decode_only ? fuzz_decode_only : g_cmd_handler_table[slot];
    }
}

// For each input: the budgeted handlers, the task root with its protected SYSTEM task, and
// the game's start; vm_start_system's result.
inline int fuzz_game_start() {
    vm_read_file = fuzz_read_from_memory;
    vm_reset_scheduler();
    sysvar_reset_defaults();
    fuzz_game_detail::register_counted(std::make_index_sequence<CMD_SLOT_COUNT>());
    app_wire_task_payloads();
    g_task_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_task_root->payload = std::calloc(1, sizeof(TaskCtx));
    ObjNode* system = tree_create(g_task_root, "SYSTEM", 100, 0);
    tree_attach_task(system)->is_protected = 1;
    vm_load_engine_cfg();
    return vm_start_system();
}

// Script passes over the task tree, each with `budget` instructions.
inline void fuzz_game_run(int passes, int budget) {
    for (int pass = 0; pass < passes; ++pass) {
        g_quit.store(0);
        fuzz_game_detail::g_left = budget;
        ++g_pass_count;
        task_run_tree(g_task_root);
    }
}

// Frees what the run left and forgets its errors.
inline void fuzz_game_end() {
    task_free_retired();  // tasks the run ended
    task_free_tree(g_task_root);
    g_task_root = nullptr;
    g_cur_task = nullptr;
    vm_unload_all();
    arg_free_buffers();
    g_quit.store(0);
    err_reset_state();
}
