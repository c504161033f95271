// Frame-sized blends on one thread: our copy, alpha, add and opacity rows side by side
// with pixman's SRC, OVER and ADD on the same pixels, then every mode in its four situations.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "graphics/blend.h"
#include "graphics/kern.h"

namespace {

constexpr int kW = 1280, kH = 720;

struct Frame {
    std::vector<uint32_t> src, dst;
    Frame() : src(size_t(kW) * kH), dst(size_t(kW) * kH) {
        std::mt19937 rng(5);
        for (auto& p : src) p = rng();  // every alpha value, no runs of opaque pixels
        for (auto& p : dst) p = rng() | 0xFF000000u;
    }
};

Frame& frame() {
    static Frame f;
    return f;
}

void our_rows(benchmark::State& state, int row, int mode, int32_t opacity) {
    Frame& f = frame();
    BlendRowFn fn = blend_row_plain(row, mode, opacity);
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y)
            fn(reinterpret_cast<uint8_t*>(&f.dst[size_t(y) * kW]), reinterpret_cast<const uint8_t*>(&f.src[size_t(y) * kW]),
               opacity, kW * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void pixman_frame(benchmark::State& state, pixman_op_t op, int mask_alpha) {
    Frame& f = frame();
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.src.data(), kW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.dst.data(), kW * 4);
    pixman_image_t* m = nullptr;
    if (mask_alpha >= 0) {
        pixman_color_t c = {0, 0, 0, uint16_t(mask_alpha * 257)};
        m = pixman_image_create_solid_fill(&c);
    }
    for (auto _ : state) {
        pixman_image_composite32(op, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    if (m) pixman_image_unref(m);
    pixman_image_unref(s);
    pixman_image_unref(d);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_OurCopy(benchmark::State& st) { our_rows(st, BLEND_ROW_OPAQUE, BLEND_NORMAL, 256); }
void BM_PixmanSrc(benchmark::State& st) { pixman_frame(st, PIXMAN_OP_SRC, -1); }
void BM_OurAlpha(benchmark::State& st) { our_rows(st, BLEND_ROW_ALPHA, BLEND_NORMAL, 256); }
void BM_PixmanOver(benchmark::State& st) { pixman_frame(st, PIXMAN_OP_OVER, -1); }
void BM_OurAdd(benchmark::State& st) { our_rows(st, BLEND_ROW_OPAQUE, BLEND_ADD, 256); }
void BM_PixmanAdd(benchmark::State& st) { pixman_frame(st, PIXMAN_OP_ADD, -1); }
// Opacity 100 of 256: our opacity row against pixman's source through a solid mask.
void BM_OurOpacity(benchmark::State& st) { our_rows(st, BLEND_ROW_OPAQUE, BLEND_NORMAL, 100); }
void BM_PixmanOverMask(benchmark::State& st) { pixman_frame(st, PIXMAN_OP_OVER, 100); }

BENCHMARK(BM_OurCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanSrc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurAlpha)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurOpacity)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanOverMask)->Unit(benchmark::kMicrosecond);

// Every mode in its four situations beside pixman's nearest operator on the same pixels.
// Our opaque source meets pixman's x8r8g8b8 source, our source alpha its a8r8g8b8; our mask
// reads four bytes a pixel, so pixman's mask is a8r8g8b8 too (the same bytes cross memory).
// Rows 0 and 1 run at full opacity, rows 2 and 3 with a ramp of every weight.
struct ModeInfo {
    const char* name;
    pixman_op_t op;
    const char* op_name;
};
constexpr ModeInfo kModes[BLEND_MODE_COUNT] = {
    {"normal", PIXMAN_OP_OVER, "OVER"},
    {"add", PIXMAN_OP_ADD, "ADD"},
    {"sub", PIXMAN_OP_OVER, "OVER"},
    {"mul", PIXMAN_OP_MULTIPLY, "MULTIPLY"},
    {"div", PIXMAN_OP_OVER, "OVER"},
    {"screen", PIXMAN_OP_SCREEN, "SCREEN"},
    {"lighten", PIXMAN_OP_LIGHTEN, "LIGHTEN"},
    {"darken", PIXMAN_OP_DARKEN, "DARKEN"},
    {"diff", PIXMAN_OP_DIFFERENCE, "DIFFERENCE"},
    {"excl", PIXMAN_OP_EXCLUSION, "EXCLUSION"},
    {"overlay", PIXMAN_OP_OVERLAY, "OVERLAY"},
    {"dodge", PIXMAN_OP_COLOR_DODGE, "COLOR_DODGE"},
    {"burn", PIXMAN_OP_COLOR_BURN, "COLOR_BURN"},
    {"linburn", PIXMAN_OP_OVER, "OVER"},
    {"hardlight", PIXMAN_OP_HARD_LIGHT, "HARD_LIGHT"},
    {"softlight", PIXMAN_OP_SOFT_LIGHT, "SOFT_LIGHT"},
    {"vividlight", PIXMAN_OP_OVER, "OVER"},
    {"linlight", PIXMAN_OP_OVER, "OVER"},
    {"pinlight", PIXMAN_OP_OVER, "OVER"},
};
constexpr const char* kSituations[4] = {"opaque", "alpha", "mask", "mask+alpha"};

std::vector<uint32_t>& mask_pixels() {
    static std::vector<uint32_t> m = [] {
        std::vector<uint32_t> v(size_t(kW) * kH);
        std::mt19937 rng(9);
        for (auto& p : v) p = rng();
        return v;
    }();
    return m;
}

void our_situation(benchmark::State& state, int mode, int row) {
    Frame& f = frame();
    const uint8_t* mask = reinterpret_cast<const uint8_t*>(mask_pixels().data());
    for (int i = 0; i < 256; ++i) g_mask_ramp[i] = i + 1;  // weights 1..256: one pixel in 256 untouched
    BlendRowFn plain = row < BLEND_ROW_MASK ? blend_row_plain(row, mode, 256) : nullptr;
    BlendMaskRowFn masked = row >= BLEND_ROW_MASK ? blend_row_masked(row, mode, 256) : nullptr;
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) {
            size_t off = size_t(y) * kW;
            uint8_t* d = reinterpret_cast<uint8_t*>(&f.dst[off]);
            const uint8_t* s = reinterpret_cast<const uint8_t*>(&f.src[off]);
            if (plain) plain(d, s, 256, kW * 4);
            else masked(d, s, mask + off * 4, 128, 64, kW * 4);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void pixman_situation(benchmark::State& state, pixman_op_t op, int row) {
    Frame& f = frame();
    bool alpha = row == BLEND_ROW_ALPHA || row == BLEND_ROW_MASK_ALPHA;
    pixman_image_t* s =
        pixman_image_create_bits(alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, kW, kH, f.src.data(), kW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, f.dst.data(), kW * 4);
    pixman_image_t* m = row >= BLEND_ROW_MASK
                            ? pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, mask_pixels().data(), kW * 4)
                            : nullptr;
    for (auto _ : state) {
        pixman_image_composite32(op, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    if (m) pixman_image_unref(m);
    pixman_image_unref(s);
    pixman_image_unref(d);
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

std::string ours_name(int mode, int row) { return std::string("ours/") + kModes[mode].name + "/" + kSituations[row]; }
std::string pixman_name(const char* op_name, int row) {
    return std::string("pixman/") + op_name + "/" + kSituations[row];
}

// Shorter runs than the memory-bound pairs above: there are 128 of them. Five repetitions
// unless the command line names a count.
void register_situations(int reps) {
    std::map<std::string, bool> pixman_done;
    for (int row = 0; row < 4; ++row)
        for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode) {
            benchmark::RegisterBenchmark(ours_name(mode, row).c_str(), our_situation, mode, row)
                ->Unit(benchmark::kMicrosecond)->MinTime(0.05)->Repetitions(reps);
            std::string pn = pixman_name(kModes[mode].op_name, row);
            if (pixman_done[pn]) continue;
            pixman_done[pn] = true;
            benchmark::RegisterBenchmark(pn.c_str(), pixman_situation, kModes[mode].op, row)
                ->Unit(benchmark::kMicrosecond)->MinTime(0.05)->Repetitions(reps);
        }
}

// One figure per benchmark: the median when repetitions ran, else the single run. CPU
// time, not wall time: on a shared machine the wall clock also counts the time other
// processes held the core, which differs from one benchmark to the next.
// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    auto ratio = [&](const char* ours, const char* theirs, const char* what, bool goal) {
        if (!times.count(ours) || !times.count(theirs) || times[theirs] <= 0) return;
        std::printf("%-28s ours / pixman = %.2f%s\n", what, times[ours] / times[theirs],
                    goal ? "  (goal <= 1.0)" : "");
    };
    std::printf("kernel level %d%s\n", g_kern_level, g_kern_avx2 ? " with AVX2" : "");
    ratio("BM_OurCopy", "BM_PixmanSrc", "copy vs SRC", true);
    ratio("BM_OurAlpha", "BM_PixmanOver", "alpha (256) vs OVER", true);
    ratio("BM_OurAdd", "BM_PixmanAdd", "add vs ADD", true);
    ratio("BM_OurOpacity", "BM_PixmanOverMask", "opacity 100 vs OVER+mask", false);
    // Per mode and situation: against pixman (goal <= 1.0) and against our normal mode in
    // the same situation (goal <= 2.0).
    for (int row = 0; row < 4; ++row)
        for (int mode = 0; mode < BLEND_MODE_COUNT; ++mode) {
            std::string o = ours_name(mode, row), p = pixman_name(kModes[mode].op_name, row);
            std::string n = ours_name(BLEND_NORMAL, row);
            if (!times.count(o) || !times.count(p) || !times.count(n) || times[p] <= 0 || times[n] <= 0)
                continue;
            std::string what = std::string(kModes[mode].name) + " " + kSituations[row] + " vs " + kModes[mode].op_name;
            std::printf("%-34s ours / pixman = %.2f   ours / our normal = %.2f\n", what.c_str(),
                        times[o] / times[p], times[o] / times[n]);
        }
}

}  // namespace

int main(int argc, char** argv) {
    kern_select();
    blend_tables_init();
    // Copy and add are bound by memory and the machine may be busy: by default each pair is
    // measured in interleaved repetitions and compared by medians.
    std::vector<char*> args(argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=9";
    static char mix[] = "--benchmark_enable_random_interleaving=true";
    static char agg[] = "--benchmark_report_aggregates_only=true";
    if (argc == 1) args.insert(args.end(), {reps, mix, agg});
    int situation_reps = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions=", 24) == 0) situation_reps = std::max(1, std::atoi(argv[i] + 24));
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    register_situations(situation_reps);
    RatioReporter reporter(bench_cpu_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
