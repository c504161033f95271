// A file received from the compiler link read through res_open (found among the linked
// files, then copied for the caller) next to a plain malloc and memcpy of the same
// 16 MiB, with their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "core/dev_link.h"
#include "core/res.h"
#include "platform/bytes.h"

namespace {

constexpr uint32_t k_size = 16u << 20;
const char* const k_name = "ksbin\\big.bin";

std::vector<uint8_t> g_records;
std::vector<LinkedFile> g_files(1);

void link_one_big_file() {
    const uint32_t name_len = uint32_t(std::strlen(k_name) + 1);
    g_records.resize(4 + name_len + 4 + k_size);
    le_store32(g_records.data(), name_len);
    std::memcpy(g_records.data() + 4, k_name, name_len);
    le_store32(g_records.data() + 4 + name_len, k_size);
    for (uint32_t i = 0; i < k_size; ++i) g_records[8 + name_len + i] = uint8_t(i * 7);
    g_linked_count = dev_link_walk(g_records.data(), g_records.size(), 1, g_files.data());
    g_linked_files = g_files.data();
    g_res_sources.find_linked = dev_find_linked;
    g_res_sources.read_linked = dev_read_linked;
}

void BM_ResOpenLinked16MiB(benchmark::State& state) {
    if (g_linked_count != 1) state.SkipWithError("not linked");
    for (auto _ : state) {
        ResFile rec{};
        if (res_open(&rec, k_name, 0, 1) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rec.data);
        std::free(rec.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k_size);
}
BENCHMARK(BM_ResOpenLinked16MiB)->Unit(benchmark::kMicrosecond);

// The floor: a fresh buffer and one memcpy of the same bytes.
void BM_Memcpy16MiB(benchmark::State& state) {
    const uint8_t* src = g_files[0].data;
    for (auto _ : state) {
        auto* buf = static_cast<uint8_t*>(std::malloc(k_size));
        std::memcpy(buf, src, k_size);
        benchmark::DoNotOptimize(buf);
        std::free(buf);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * k_size);
}
BENCHMARK(BM_Memcpy16MiB)->Unit(benchmark::kMicrosecond);

// What the program compares once every benchmark has run.
void compare(BenchTimes& times) {
    const double linked = times["BM_ResOpenLinked16MiB"], plain = times["BM_Memcpy16MiB"];
    if (linked > 0 && plain > 0) std::printf("linked read / memcpy = %.2fx (goal 1.2x)\n", linked / plain);
}

}  // namespace

int main(int argc, char** argv) {
    link_one_big_file();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(bench_wall_time, compare);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_linked_files = nullptr;
    g_linked_count = 0;
    return 0;
}
