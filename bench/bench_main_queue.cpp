// What a window call from the frame thread costs: the round trip through the
// run-on-main queue while the main thread sits in its loop's 1 ms sleep.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/main_queue.h"

namespace {

int64_t nothing(void*) { return 1; }

void BM_RunOnMainRoundTrip(benchmark::State& state) {
    std::atomic<bool> stop{false}, ready{false};
    std::thread main_thread([&] {
        plat_main_queue_open();
        ready = true;
        while (!stop.load()) plat_main_sleep(1);
        plat_main_queue_close();
    });
    while (!ready.load()) std::this_thread::yield();
    int64_t result = 0;
    for (auto _ : state) {
        plat_run_on_main(nothing, nullptr, &result);
        benchmark::DoNotOptimize(result);
    }
    stop = true;
    main_thread.join();
}
BENCHMARK(BM_RunOnMainRoundTrip)->UseRealTime();

void BM_RunOnMainFromTheMainThread(benchmark::State& state) {
    plat_main_queue_open();
    int64_t result = 0;
    for (auto _ : state) {
        plat_run_on_main(nothing, nullptr, &result);
        benchmark::DoNotOptimize(result);
    }
    plat_main_queue_close();
}
BENCHMARK(BM_RunOnMainFromTheMainThread);

}  // namespace

BENCHMARK_MAIN();
