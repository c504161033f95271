// Control-flow statements through the real dispatch: a bare loop of a million rounds,
// the same loop around an IF chain, and around a call with three parameters and a
// return with a result. Writer-built scripts run by the scheduler. The call is also
// measured against a Lua 5.4 function call with three arguments in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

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

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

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
    task_free_tree(g_task_root);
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
const char* const k_call_loop = "  loop 1000000\n    call *f 1, 2.5, \"s\"\n  endloop\n";
void BM_CallReturnInLoop(benchmark::State& state) { run(state, k_call_loop, 3); }
BENCHMARK(BM_CallReturnInLoop)->Unit(benchmark::kMillisecond);

// The same in Lua: a million calls of a function of three arguments that returns one
// value, kept in a local.
const char* const k_lua_calls = R"(
local function f(a, b, c) return 1 end
local x = 0
for r = 1, 1000000 do x = f(1, 2.5, "s") end
return x
)";
lua_State* g_lua;

void run_lua() {
    if (luaL_dostring(g_lua, k_lua_calls) != LUA_OK) std::abort();
    lua_pop(g_lua, 1);
}

void BM_LuaCallInLoop(benchmark::State& state) {
    for (auto _ : state) run_lua();
    state.counters["rounds/s"] =
        benchmark::Counter(double(state.iterations()) * double(k_rounds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LuaCallInLoop)->Unit(benchmark::kMillisecond);

// Thread CPU time: the machine may be shared, and waiting for a core is not the
// interpreter's cost.
double seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The median of five timed runs.
template <class F>
double median_of(F f) {
    double t[5];
    for (int k = 0; k < 5; ++k) {
        double t0 = seconds();
        f();
        t[k] = seconds() - t0;
    }
    std::sort(t, t + 5);
    return t[2];
}

}  // namespace

int main(int argc, char** argv) {
    g_lua = luaL_newstate();
    luaL_openlibs(g_lua);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    start(k_call_loop);
    const int32_t first = g_task->pc;
    double ts = median_of([&] {
        g_task->pc = first;
        task_run_tree(g_task_root);
    });
    stop_engine();
    double tl = median_of(run_lua);
    std::printf("call with three parameters and return: %.2f M calls/s; Lua 5.4 call with three arguments: "
                "%.2f M calls/s; script/Lua = %.2f\n",
                double(k_rounds) / ts / 1e6, double(k_rounds) / tl / 1e6, tl / ts);
    benchmark::Shutdown();
    lua_close(g_lua);
    return 0;
}
