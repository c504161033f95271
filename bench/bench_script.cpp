// The script system's fixed costs: dispatching an instruction through the handler
// arrays (a pass over one task running 4096 no-op statements), decoding three
// arguments, and loading a compiled script of 20,000 instructions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/quit.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/tree.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vm.h"
#include "bench/bench_game.h"
#include "tools/writer/kvwriter.h"

namespace {

// A result of 1 ends the pass right after this instruction, whereas decode's 0 lets the script go
// on.
int32_t stop() { return 1; }
int32_t decode() { return arg_fetch(31) == 0 ? 0 : -1; }

// Starts a game whose SYSTEM task runs `body` from SYSTEM_START.
TaskCtx* start(const KvResult& game) {
    // The numbers must match the command lines in compile_lines, and decode passes the same 31 to
    // arg_fetch.
    return bench_start_game(game, [] {
        vm_register_cmd(30, stop);
        vm_register_cmd(31, decode);
    });
}

void stop_game() {
    // The tasks go before the scripts they run, and the globals are cleared so that nothing keeps
    // a pointer to a freed task.
    task_free_tree(g_task_root);
    g_task_root = nullptr;
    g_cur_task = nullptr;
    vm_unload_all();
    arg_free_buffers();
}

KvResult compile_lines(const std::string& line, int count) {
    // Each line passed in must bring its own indent and newline, as it is pasted in unchanged.
    std::string src = "command 30 stop\ncommand 31 show a:num b:str c:num/20\nscript main\n*SYSTEM_START\n";
    for (int i = 0; i < count; ++i) src += line;
    src += "  stop\n  end\n";
    KvResult r = kv_compile(src);
    if (!r.ok) std::abort();
    return r;
}

void BM_Dispatch(benchmark::State& state) {
    KvResult game = compile_lines("  nop\n", 4096);
    TaskCtx* t = start(game);
    int32_t first = t->pc;
    for (auto _ : state) {
        // The last pass left pc behind the stop, so it is put back for each pass.
        t->pc = first;
        task_run_tree(g_task_root);
    }
    // 4096 no-ops and the stop make 4097; the end line is not reached. Only the last pass is
    // checked.
    if (g_quit.load() || t->pc != first + 4097) state.SkipWithError("the pass did not run the script");
    state.SetItemsProcessed(state.iterations() * 4097);
    state.counters["instr/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4097,
                                                   benchmark::Counter::kIsRate);
    stop_game();
}
BENCHMARK(BM_Dispatch);

void BM_DecodeThreeArguments(benchmark::State& state) {
    KvResult game = compile_lines("  show 12, \"text\", c=640\n", 1024);
    TaskCtx* t = start(game);
    int32_t first = t->pc;
    for (auto _ : state) {
        t->pc = first;
        task_run_tree(g_task_root);
    }
    // 1024 show lines and the stop.
    if (g_quit.load() || t->pc != first + 1025) state.SkipWithError("the pass did not run the script");
    state.counters["instr/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1025,
                                                   benchmark::Counter::kIsRate);
    stop_game();
}
BENCHMARK(BM_DecodeThreeArguments);

void BM_LoadScript(benchmark::State& state) {
    KvResult game = compile_lines("  show 1, \"a\", c=2\n  nop\n", 10000);
    // The game must be running first, so that slot 0 holds a script to free.
    start(game);
    for (auto _ : state) {
        // Forget the loaded copy, then load it again from the file bytes.
        vm_free_loaded_script(g_scripts[0]);
        // Cleared so that the slot does not point to the freed copy when the load begins.
        g_scripts[0] = nullptr;
        if (vm_load_script(0) != 1) std::abort();
    }
    state.counters["instr/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 20004,
                                                   benchmark::Counter::kIsRate);
    stop_game();
}
BENCHMARK(BM_LoadScript);

}  // namespace

BENCHMARK_MAIN();
