// A layer load of a cached 1920 x 1080 image (the copy-out under the cache lock: one
// allocation and one copy) beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "core/locks.h"
#include "graphics/attr.h"
#include "graphics/img_cache.h"

namespace {

constexpr int kW = 1920, kH = 1080;
// One row more than the picture has, plus 4 bytes: 1920 * 4 * 1081 + 4 = 8,302,084. The cast comes
// first so the product is computed in 64 bits.
const uint64_t kBytes = uint64_t(kW) * 4 * (kH + 1) + 4;

// The benchmarks share this one entry, and each calls here first because a filter may run any of
// them alone. The flag makes later calls return without allocating again.
void fill_cache() {
    static bool done = false;
    if (done) return;
    done = true;
    ImgCacheEntry& e = g_img_cache[0].entries[0];
    e.name = static_cast<char*>(std::calloc(1, PRELOAD_NAME_CAP));
    std::strcpy(e.name, "bg.png");
    e.size = kBytes;
    e.type = 2;
    e.pixels = static_cast<PixelBuf*>(std::malloc(kBytes));
    // Keeps the low byte, so i = 37 gives 259 and stores 3. Writing the whole block also brings
    // its pages into memory before any timing.
    for (uint64_t i = 0; i < kBytes; ++i) e.pixels[i] = uint8_t(i * 7);
    e.width = kW;
    e.height = kH;
    g_img_cache[0].count = 1;
}

void BM_CacheCopyOut(benchmark::State& state) {
    fill_cache();
    ResFile rec{};
    rec.source = RES_SRC_PRELOADED;
    // Lives across the iterations, so each copy-out after the first gets an image already filled
    // by the one before. Its block is freed once, after the loop.
    ObjAttr image{};
    for (auto _ : state) {
        if (img_cache_copy_out(&rec, &image, "bg.png") != 0) state.SkipWithError("copy-out failed");
        benchmark::DoNotOptimize(image.pixels);
        benchmark::ClobberMemory();
    }
    std::free(image.base_pixels);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_CacheCopyOut)->Unit(benchmark::kMicrosecond);

// A new layer each time: the copy also allocates its block (and the last one is freed).
void BM_CacheCopyOutNewLayer(benchmark::State& state) {
    fill_cache();
    ResFile rec{};
    rec.source = RES_SRC_PRELOADED;
    for (auto _ : state) {
        ObjAttr image{};
        if (img_cache_copy_out(&rec, &image, "bg.png") != 0) state.SkipWithError("copy-out failed");
        benchmark::DoNotOptimize(image.pixels);
        benchmark::ClobberMemory();
        // Inside the timed loop, so the figure includes the free as well as the allocation.
        std::free(image.base_pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_CacheCopyOutNewLayer)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state) {
    fill_cache();
    // Allocated and zeroed before the loop, so the baseline times the copy alone.
    std::vector<uint8_t> out(kBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), g_img_cache[0].entries[0].pixels, kBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    // Presence is tested before the times are read, so a filtered run prints no ratio, and the
    // test for a positive time prevents a division by zero.
    if (times.count("BM_CacheCopyOut") && times.count("BM_Memcpy") && times["BM_Memcpy"] > 0)
        std::printf("cached layer load / memcpy = %.2f  (goal <= 1.1)\n",
                    times["BM_CacheCopyOut"] / times["BM_Memcpy"]);
    if (times.count("BM_CacheCopyOutNewLayer") && times.count("BM_Memcpy") && times["BM_Memcpy"] > 0)
        std::printf("new layer from the cache / memcpy = %.2f  (allocation included)\n",
                    times["BM_CacheCopyOutNewLayer"] / times["BM_Memcpy"]);
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede the benchmarks, since the copy-out takes the cache lock.
    app_init_locks();
    // Memory-bound and the machine may be busy: interleaved repetitions, compared by medians.
    std::vector<char*> args(argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=9";
    static char mix[] = "--benchmark_enable_random_interleaving=true";
    static char agg[] = "--benchmark_report_aggregates_only=true";
    // The defaults apply only to a run without arguments; a single argument of any kind leaves all
    // three out.
    if (argc == 1) args.insert(args.end(), {reps, mix, agg});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter(bench_wall_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Only after the last benchmark: fill_cache's flag stays set, so the entry would not be filled
    // a second time.
    img_cache_reset_state();
    return 0;
}
