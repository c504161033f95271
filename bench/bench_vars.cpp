// The engine's random generator beside std::mt19937 drawing the same count (the same
// algorithm: the ratio should be at or below 1.0).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

#include "script/rand.h"

namespace {
constexpr int k_draws = 10'000'000;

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
}  // namespace

int main(int argc, char** argv) {
    if (engine_draws() != std_draws()) {
        std::fprintf(stderr, "the generator and std::mt19937 disagree\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double te = best_of(engine_draws), ts = best_of(std_draws);
    std::printf("rand_next_u32 / std::mt19937 time for %d draws = %.2f (target <= 1.0)\n", k_draws, te / ts);
    benchmark::Shutdown();
    return 0;
}
