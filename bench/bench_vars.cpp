// The engine's random generator beside std::mt19937 drawing the same count (the same
// algorithm: the ratio should be at or below 1.0); insert and delete at the first element
// of 4,000,000-element integer and string arrays beside a memmove of the same elements
// (strings move their pointers, not their texts); the pack listing service over a
// 200,000-entry pack beside the registry build that reads the same index.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_game.h"
#include "core/pack.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/tree.h"
#include "core/window.h"
#include "platform/ui.h"
#include "script/args.h"
#include "script/rand.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vm.h"
#include "tools/packer/kvpack.h"

namespace {
// Draws per call of engine_draws and std_draws alike, so the two times divide directly into a
// ratio.
constexpr int k_draws = 10'000'000;
// Sizes both the script array and the peer vectors. memmove_pair counts with this constant and not
// with the vector's size, so a vector passed to it must hold at least this many elements.
constexpr int64_t k_elements = 4'000'000;
constexpr size_t k_pack_entries = 200'000;
constexpr size_t k_listed = 8'000;  // names the listing takes (below its 8,192 cap)

// Reads the monotonic clock, so a change of the system time during a run cannot distort a
// difference between two readings.
double seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
// Keeps the shortest of the rounds, because interruptions and cold caches only ever add time. The
// callable must return a value: handing it to DoNotOptimize keeps the compiler from dropping the
// work. With no rounds the result would be the 1e30 start value.
template <class F>
double best_of(F f, int rounds = 5) {
    double best = 1e30;
    for (int k = 0; k < rounds; ++k) {
        double t0 = seconds();
        benchmark::DoNotOptimize(f());
        double t = seconds() - t0;
        if (t < best) best = t;
    }
    return best;
}

// Reseeds on each call, so each round draws the same sequence. The XOR folds the draws into one
// value, which main compares with the result of std_draws; both must therefore keep the same seed
// and count.
uint32_t engine_draws() {
    rand_seed(5489);
    uint32_t acc = 0;
    for (int k = 0; k < k_draws; ++k) acc ^= rand_next_u32();
    return acc;
}
uint32_t std_draws() {
    std::mt19937 mt(5489);
    uint32_t acc = 0;
    for (int k = 0; k < k_draws; ++k) acc ^= static_cast<uint32_t>(mt());
    return acc;
}

void BM_RandNext(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(engine_draws());
}
void BM_StdMt19937(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(std_draws());
}
BENCHMARK(BM_RandNext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMt19937)->Unit(benchmark::kMillisecond);

// --- Writer-built games: one pass of the SYSTEM task runs the body, then stops. ---

int32_t stop() { return 1; }
// The id 30 must match the "command 30 stop" line that start puts at the head of each script.
void install_stop() { vm_register_cmd(30, stop); }

KvResult g_game;
TaskCtx* g_task;
// Where the body begins, taken before the first pass; pass rewinds to it.
int32_t g_first_pc;

// The pieces are joined without separators, so decls and each body line must bring their own
// newline. The first pc has to be read before any pass moves it. Each start needs a stop_engine
// before the next one.
void start(const std::string& decls, const std::string& body) {
    g_game = bench_compile("command 30 stop\n" + decls + "script main\n*SYSTEM_START\n" + body + "  stop\n  end\n");
    g_task = bench_start_game(g_game, install_stop);
    g_first_pc = g_task->pc;
}
// Rewinds the task and runs the tree once, so compiling and starting stay out of the measured
// time. The returned pc only gives the benchmark a result to hold on to.
int64_t pass() {
    g_task->pc = g_first_pc;
    task_run_tree(g_task_root);
    return g_task->pc;
}
// The root is cleared after the tree is freed so that it does not keep pointing at released
// memory. After this, pass may not run until start has set up a new task.
void stop_engine() {
    vm_unload_all();
    arg_free_buffers();
    task_free_tree(g_task_root);
    g_task_root = nullptr;
}

// Insert at the first element, then delete it: every other element moves twice.
const char* const k_insert_delete = "  varop v[0], insert=0\n  varop v[0], remove=0\n";
// For "int" this gives "int v[4000000]" and the newline that start relies on.
std::string array_decl(const char* kind) { return std::string(kind) + " v[" + std::to_string(k_elements) + "]\n"; }

// The peer: the same two moves of the same elements as plain memmoves.
template <class T>
int64_t memmove_pair(std::vector<T>& a) {
    // Source and target overlap, which memcpy does not allow. Four elements 1 2 3 4 become 1 1 2 3
    // here, and 1 2 3 3 after the move back: the last element is overwritten and the first returns
    // to its place.
    std::memmove(a.data() + 1, a.data(), size_t(k_elements - 1) * sizeof(T));
    std::memmove(a.data(), a.data() + 1, size_t(k_elements - 1) * sizeof(T));
    // A result read from the array ties the moves to something the caller uses.
    return int64_t(a[0] != T{});
}

// Best times in seconds; main prints engine divided by peer.
struct InsertDelete {
    double engine, peer;
};
// The engine is stopped before the peer's vector is allocated, so the two large arrays are not set
// up side by side. The flag must agree with kind, as it alone picks the peer's element type.
InsertDelete measure_insert_delete(const char* kind, bool strings) {
    start(array_decl(kind), k_insert_delete);
    const double engine = best_of(pass, 7);
    stop_engine();
    double peer;
    if (!strings) {
        std::vector<int64_t> a(size_t(k_elements), 1);
        peer = best_of([&] { return memmove_pair(a); }, 7);
    } else {
        // Null pointers are enough, since the peer moves the pointers and never follows them.
        std::vector<char*> a(size_t(k_elements), nullptr);
        peer = best_of([&] { return memmove_pair(a); }, 7);
    }
    return {engine, peer};
}

// The array is set up once, outside the loop, and each iteration is one insert and one delete on
// that same array.
void BM_InsertDeleteInts(benchmark::State& state) {
    start(array_decl("int"), k_insert_delete);
    for (auto _ : state) benchmark::DoNotOptimize(pass());
    stop_engine();
}
void BM_InsertDeleteStrings(benchmark::State& state) {
    start(array_decl("str"), k_insert_delete);
    for (auto _ : state) benchmark::DoNotOptimize(pass());
    stop_engine();
}
void BM_MemmoveInts(benchmark::State& state) {
    std::vector<int64_t> a(size_t(k_elements), 1);
    for (auto _ : state) benchmark::DoNotOptimize(memmove_pair(a));
}
BENCHMARK(BM_InsertDeleteInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertDeleteStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmoveInts)->Unit(benchmark::kMillisecond);

// --- The pack listing: 200,000 entries, 8,000 of them under the listed prefix. ---

std::string g_pack_dir;

// Writes the pack to a temporary folder, points the game folder at it and builds the registry
// once, so it must run before any listing or rebuild is measured. Any failure ends the program, as
// there would be nothing to measure.
void make_pack() {
    std::vector<KvPackFile> files(k_pack_entries);
    char name[48];
    for (size_t i = 0; i < files.size(); ++i) {
        // Entry 7999 is still "cg\listed\007999.png", while entry 8000 becomes "cg\e008000.png"
        // and falls outside the listed prefix.
        if (i < k_listed) std::snprintf(name, sizeof name, "cg\\listed\\%06zu.png", i);
        else std::snprintf(name, sizeof name, "cg\\e%06zu.png", i);
        files[i].name = name;
        files[i].data = {uint8_t(i)};
    }
    // The process id keeps two runs at the same time from writing into each other's folder.
    g_pack_dir = (std::filesystem::temp_directory_path() / ("kavrin-bench-vars-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(g_pack_dir);
    KvPackOptions opt;
    opt.repair = false;
    std::string err;
    if (kvpack_write_file(g_pack_dir + "/data.kpf", files, opt, &err) != 0) {
        std::fprintf(stderr, "bench_vars: %s\n", err.c_str());
        std::exit(1);
    }
    // Must be set before the registry build that follows; the trailing slash lets file names be
    // appended directly.
    std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", g_pack_dir.c_str());
    if (pack_registry_build() != 0) std::exit(1);
}

// Exits on failure, so that a build that stopped early is never timed as a fast one.
int64_t build_registry() {
    if (pack_registry_build() != 0) std::exit(1);
    return g_pack_entry_count;
}

void BM_ListPack200k(benchmark::State& state) {
    // The script writes the prefix with a forward slash although the pack names use backslashes.
    start("", "  system 24, s1=\"cg/listed\"\n");
    for (auto _ : state) benchmark::DoNotOptimize(pass());
    stop_engine();
}
void BM_RegistryBuild200k(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(build_registry());
}
BENCHMARK(BM_ListPack200k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistryBuild200k)->Unit(benchmark::kMillisecond);

// The listing's notice and any error box answer at once.
int silent_box(const PlatMsgBox*) { return PLAT_UI_ANSWER_OK; }
int silent_dialog(const PlatErrDialog*) { return PLAT_ERR_EXIT; }
PlatUi g_silent_ui;

}  // namespace

int main(int argc, char** argv) {
    // The time ratio means something only if both generators do the same work, so a differing XOR
    // of the draws stops the run before anything is measured.
    if (engine_draws() != std_draws()) {
        std::fprintf(stderr, "the generator and std::mt19937 disagree\n");
        return 1;
    }
    // Starts from the SDL table so that only the two box entries differ. The table is a global
    // because plat_ui_set is given its address.
    g_silent_ui = g_plat_ui_sdl;
    g_silent_ui.message_box = silent_box;
    g_silent_ui.error_dialog = silent_dialog;
    plat_ui_set(&g_silent_ui);
    // Comes before the pack is made and its registry built; app_init keeps the same order.
    app_make_scramble_tables();
    make_pack();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // The ratios below are timed separately from the registered benchmarks, so they are printed
    // whatever benchmark filter the command line gives.
    const double te = best_of(engine_draws), ts = best_of(std_draws);
    std::printf("rand_next_u32 / std::mt19937 time for %d draws = %.2f (target <= 1.0)\n", k_draws, te / ts);
    const InsertDelete ints = measure_insert_delete("int", false);
    std::printf("insert + delete at 0 of %lld integers / memmove of the same elements = %.2f (target <= 1.2)\n",
                static_cast<long long>(k_elements), ints.engine / ints.peer);
    const InsertDelete strs = measure_insert_delete("str", true);
    std::printf("insert + delete at 0 of %lld strings / memmove of their pointers = %.2f (target <= 2)\n",
                static_cast<long long>(k_elements), strs.engine / strs.peer);
    start("", "  system 24, s1=\"cg/listed\"\n");
    const double list = best_of(pass);
    stop_engine();
    const double build = best_of(build_registry);
    wnd_drop_list_set(nullptr, 0);
    // The times are in seconds: a listing of 0.02 s prints as 20.0 ms and, over 200,000 entries,
    // as 100 ns per entry.
    std::printf("listing a %zu-entry pack (%zu names taken): %.1f ms, %.0f ns per entry; / registry build of the "
                "same index = %.2f (target below 100 ms)\n",
                k_pack_entries, k_listed, list * 1e3, list * 1e9 / double(k_pack_entries), list / build);
    benchmark::Shutdown();
    pack_registry_reset();
    // With an error code the removal does not throw, so a folder that cannot be deleted does not
    // change the exit status.
    std::error_code ec;
    std::filesystem::remove_all(g_pack_dir, ec);
    return 0;
}
