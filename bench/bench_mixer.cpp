// The mixer rendering 32 playing streams at 48 kHz, as a fraction of real time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/sound_device.h"

namespace {
void BM_Mixer32Streams(benchmark::State& state) {
    const uint32_t rate = static_cast<uint32_t>(state.range(0));
    std::vector<SndBuffer*> bufs;
    for (int i = 0; i < 32; ++i) {
        SndFormat f{1, 2, rate, rate * 4, 4, 16};
        SndBuffer* b = nullptr;
        snddev_buffer_create(&f, rate * 4, &b);  // one second, as the engine streams
        void *p1, *p2;
        uint32_t n1, n2;
        snddev_buffer_lock(b, 0, rate * 4, &p1, &n1, &p2, &n2);
        auto* s = static_cast<int16_t*>(p1);
        for (uint32_t k = 0; k < n1 / 2; ++k) s[k] = static_cast<int16_t>((k * 37 + i * 101) & 0x3FFF);
        snddev_buffer_set_volume(b, -300 * (i % 4));
        snddev_buffer_set_pan(b, (i % 5 - 2) * 1000);
        snddev_buffer_play(b, true);
        bufs.push_back(b);
    }
    std::vector<int16_t> out(1024 * 2);
    uint64_t frames = 0;
    for (auto _ : state) {
        snddev_render(out.data(), 1024);
        frames += 1024;
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds of audio produced per second of CPU: its inverse is the share of one core.
    state.counters["audio_s"] = benchmark::Counter(static_cast<double>(frames) / SND_MIX_RATE);
    state.counters["core_share"] = benchmark::Counter(static_cast<double>(frames) / SND_MIX_RATE,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (SndBuffer* b : bufs) snddev_buffer_release(b);
}
}  // namespace

BENCHMARK(BM_Mixer32Streams)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
