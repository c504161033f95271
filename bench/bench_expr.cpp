// Script arithmetic through the real dispatch: a LOOP of one million rounds of integer
// arithmetic, a comparison and an array store, compiled by the writer and run by the
// scheduler, against the same loop in Lua 5.4. A second measure runs the body written
// out 1,000 times, 1,000 times over, to show the statements without the loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

#include "core/quit.h"
#include "core/scramble.h"
#include "core/tree.h"
#include "script/args.h"
#include "script/flow.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vars.h"
#include "script/vm.h"
#include "bench/bench_game.h"
#include "tools/writer/kvwriter.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int k_rounds = 1000000;
constexpr int k_body_rounds = 1000;
constexpr int k_repeats = k_rounds / k_body_rounds;
constexpr int k_instr_per_round = 3;  // and LOOP END in the loop form

int32_t stop() { return 1; }

// The statements the game uses, registered before the command table loads.
void install_statements() {
    vm_register_cmd(30, stop);
}

const char* const k_body =
    "  acc = (acc * 31 + i) % 65521\n  i += 1\n  arr[i % 64] = acc > 30000\n";

// Two entry labels: *LOOPED runs the counted loop, *FLAT the written-out body.
KvResult g_compiled;
TaskCtx* g_task;
int32_t g_looped, g_flat;

int32_t label_pc(const char* name) {
    int l = vm_find_label(name, static_cast<int32_t>(std::strlen(name)));
    if (l < 0) std::abort();
    return g_labels[l].instr;
}

void start_engine() {
    std::string src = "command 30 stop\nint acc = 0\nint i = 0\nint arr[64] = 0\nscript main\n*SYSTEM_START\n";
    src += "  stop\n  end\n*LOOPED\n  acc = 0\n  i = 0\n  loop " + std::to_string(k_rounds) + "\n" + k_body +
           "  endloop\n  stop\n  end\n*FLAT\n";
    for (int r = 0; r < k_body_rounds; ++r) src += k_body;
    src += "  stop\n  end\n";
    g_compiled = bench_compile(src);
    g_task = bench_start_game(g_compiled, install_statements);
    g_looped = label_pc("LOOPED");
    g_flat = label_pc("FLAT");
}

// One million rounds in a LOOP; the final accumulator.
int64_t run_engine() {
    g_task->pc = g_looped;
    task_run_tree(g_task_root);
    return var_get_int(1000, 0);
}

// One million rounds of the written-out body, without loop statements.
int64_t run_engine_flat() {
    var_set_int(1000, 0, 0);
    var_set_int(1001, 0, 0);
    for (int k = 0; k < k_repeats; ++k) {
        g_task->pc = g_flat;
        task_run_tree(g_task_root);
    }
    return var_get_int(1000, 0);
}

lua_State* g_lua;
const char* k_lua_loop = R"(
local arr = {}
for k = 0, 63 do arr[k] = 0 end
local acc, i = 0, 0
for r = 1, 1000000 do
  acc = (acc * 31 + i) % 65521
  i = i + 1
  arr[i % 64] = (acc > 30000) and 1 or 0
end
return acc
)";

int64_t run_lua() {
    if (luaL_dostring(g_lua, k_lua_loop) != LUA_OK) std::abort();
    int64_t acc = lua_tointeger(g_lua, -1);
    lua_pop(g_lua, 1);
    return acc;
}

void BM_ScriptLoop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_engine());
    state.SetItemsProcessed(state.iterations() * int64_t(k_rounds) * (k_instr_per_round + 1));
    state.counters["rounds/s"] = benchmark::Counter(double(state.iterations()) * k_rounds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond);

void BM_ScriptStraight(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_engine_flat());
    state.SetItemsProcessed(state.iterations() * int64_t(k_rounds) * k_instr_per_round);
    state.counters["rounds/s"] = benchmark::Counter(double(state.iterations()) * k_rounds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptStraight)->Unit(benchmark::kMillisecond);

void BM_LuaLoop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_lua());
    state.counters["rounds/s"] = benchmark::Counter(double(state.iterations()) * k_rounds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(f());
        t[k] = seconds() - t0;
    }
    std::sort(t, t + 5);
    return t[2];
}

}  // namespace

int main(int argc, char** argv) {
    start_engine();
    g_lua = luaL_newstate();
    luaL_openlibs(g_lua);
    int64_t lua = run_lua();
    if (run_engine() != lua || run_engine_flat() != lua) {
        std::fprintf(stderr, "the script and the Lua loop disagree\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double te = median_of(run_engine), tf = median_of(run_engine_flat), tl = median_of(run_lua);
    double rounds = k_rounds;
    std::printf("script LOOP: %.1f M instructions/s (%.2f M rounds/s); written out: %.1f M instructions/s; "
                "Lua 5.4: %.2f M rounds/s; script/Lua = %.2f (goal >= 1.0)\n",
                rounds * (k_instr_per_round + 1) / te / 1e6, rounds / te / 1e6,
                rounds * k_instr_per_round / tf / 1e6, rounds / tl / 1e6, tl / te);
    benchmark::Shutdown();
    lua_close(g_lua);
    return 0;
}
