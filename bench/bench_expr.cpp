// Script arithmetic through the real dispatch: rounds of integer arithmetic, a
// comparison and an array store, compiled by the writer and run by the scheduler,
// against the same loop in Lua 5.4. The control-flow statements are not part of this
// measure: the script is the loop body written out 1,000 times, run 1,000 times for a
// million rounds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

#include "core/quit.h"
#include "core/scramble.h"
#include "core/tree.h"
#include "script/args.h"
#include "script/let.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int k_body_rounds = 1000;
constexpr int k_repeats = 1000;  // 1,000,000 rounds
constexpr int k_instr_per_round = 3;

int32_t stop() { return 1; }

const KvResult* g_game;
int read_game(ResFile* out, const char* name, int) {
    *out = ResFile{};
    const std::vector<uint8_t>* b = g_game->file(name);
    if (!b) return -1;
    out->size = static_cast<uint32_t>(b->size());
    out->data = static_cast<uint8_t*>(std::malloc(b->size() + 1));
    std::memcpy(out->data, b->data(), b->size());
    return 0;
}

KvResult g_compiled;
TaskCtx* g_task;
int32_t g_first;

void start_engine() {
    std::string src = "command 30 stop\nint acc = 0\nint i = 0\nint arr[64] = 0\nscript main\n*SYSTEM_START\n";
    for (int r = 0; r < k_body_rounds; ++r)
        src += "  acc = (acc * 31 + i) % 65521\n  i += 1\n  arr[i % 64] = acc > 30000\n";
    src += "  stop\n  end\n";
    g_compiled = kv_compile(src);
    if (!g_compiled.ok) {
        std::fprintf(stderr, "%s\n", g_compiled.error_text().c_str());
        std::abort();
    }
    app_make_scramble_tables();
    g_game = &g_compiled;
    vm_read_file = read_game;
    vm_reset_scheduler();
    var_register_commands();
    vm_register_cmd(30, stop);
    vm_register_cmd(51, vm_nop);
    vm_install_task_payloads();
    g_task_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_task_root->payload = std::calloc(1, sizeof(TaskCtx));
    ObjNode* system = tree_create(g_task_root, "SYSTEM", 100, 0);
    tree_attach_task(system);
    if (vm_start_system() != 0) std::abort();
    g_task = static_cast<TaskCtx*>(system->payload);
    g_first = g_task->pc;
}

// One million rounds through the scheduler; the final accumulator.
int64_t run_engine() {
    for (int k = 0; k < k_repeats; ++k) {
        g_task->pc = g_first;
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
    state.SetItemsProcessed(state.iterations() * int64_t(k_body_rounds) * k_repeats * k_instr_per_round);
    state.counters["rounds/s"] =
        benchmark::Counter(double(state.iterations()) * k_body_rounds * k_repeats, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptLoop)->Unit(benchmark::kMillisecond);

void BM_LuaLoop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_lua());
    state.counters["rounds/s"] =
        benchmark::Counter(double(state.iterations()) * k_body_rounds * k_repeats, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);

double seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <class F>
double best_of(F f) {
    double best = 1e30;
    for (int k = 0; k < 5; ++k) {
        double t0 = seconds();
        benchmark::DoNotOptimize(f());
        double t = seconds() - t0;
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    start_engine();
    g_lua = luaL_newstate();
    luaL_openlibs(g_lua);
    if (run_engine() != run_lua()) {
        std::fprintf(stderr, "the script and the Lua loop disagree\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    double te = best_of(run_engine), tl = best_of(run_lua);
    double rounds = double(k_body_rounds) * k_repeats;
    std::printf("script: %.1f M instructions/s (%.1f M rounds/s); Lua 5.4: %.1f M rounds/s; script/Lua = %.2f\n",
                rounds * k_instr_per_round / te / 1e6, rounds / te / 1e6, rounds / tl / 1e6, tl / te);
    benchmark::Shutdown();
    lua_close(g_lua);
    return 0;
}
