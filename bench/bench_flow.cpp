// Control-flow statements through the real dispatch: a bare loop of a million rounds,
// the same loop around an IF chain, and around a call with three parameters and a
// return with a result. Writer-built scripts run by the scheduler.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/scramble.h"
#include "core/tree.h"
#include "script/args.h"
#include "script/flow.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vm.h"
#include "bench/bench_game.h"
#include "tools/writer/kvwriter.h"

namespace {

constexpr int64_t k_rounds = 1000000;

int32_t stop() { return 1; }

KvResult g_compiled;

// The statements these games use, registered before the command table loads.
void install_statements() {
    vm_register_cmd(30, stop);
}

TaskCtx* g_task;

// Starts a game whose SYSTEM task runs `body` once per pass, then stops.
void start(const std::string& body) {
    std::string src = "command 30 stop\nint x = 0\nscript main\n*SYSTEM_START\n" + body + "  stop\n  end\n" +
                      "*f\n  return 1\n";
    g_compiled = bench_compile(src);
    g_task = bench_start_game(g_compiled, install_statements);
}

void stop_engine() {
    vm_unload_all();
    arg_free_buffers();
    for (ObjNode* c = g_task_root->first_child; c;) {
        ObjNode* next = c->next;
        task_free(static_cast<TaskCtx*>(c->payload));
        tree_free_node(c);
        c = next;
    }
    std::free(g_task_root->payload);
    std::free(g_task_root);
    g_task_root = nullptr;
}

void run(benchmark::State& state, const std::string& body, int statements_per_round) {
    start(body);
    int32_t first = g_task->pc;
    for (auto _ : state) {
        g_task->pc = first;
        task_run_tree(g_task_root);
    }
    if (g_task->if_depth != 0 || g_task->loop_depth != 0 || g_task->call_depth != 0) state.SkipWithError("depths");
    double rounds = double(state.iterations()) * double(k_rounds);
    state.counters["rounds/s"] = benchmark::Counter(rounds, benchmark::Counter::kIsRate);
    state.counters["statements/s"] = benchmark::Counter(rounds * statements_per_round, benchmark::Counter::kIsRate);
    stop_engine();
}

// LOOP END per round.
void BM_LoopRounds(benchmark::State& state) { run(state, "  loop 1000000\n  endloop\n", 1); }
BENCHMARK(BM_LoopRounds)->Unit(benchmark::kMillisecond);

// IF (false), ELSE IF (false), ELSE, END IF and LOOP END per round.
void BM_IfChainInLoop(benchmark::State& state) {
    run(state, "  loop 1000000\n    if x\n    elseif x\n    else\n    endif\n  endloop\n", 5);
}
BENCHMARK(BM_IfChainInLoop)->Unit(benchmark::kMillisecond);

// Call with an integer, a real and a text parameter, return with a result, LOOP END.
void BM_CallReturnInLoop(benchmark::State& state) {
    run(state, "  loop 1000000\n    call *f 1, 2.5, \"s\"\n  endloop\n", 3);
}
BENCHMARK(BM_CallReturnInLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
