// Opens arbitrary bytes as a sound source and streams a few halves of it, with loop
// points and a start position taken from the input as the requests would set them.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/media.h"

inline void fuzz_sound_source(const uint8_t* data, size_t size, uint8_t kind) {
    if (size > (1u << 22)) return;
    g_snd_mode = 1;
    FuzzedDataProvider in(data, size);
    const int32_t start = in.ConsumeIntegralInRange<int32_t>(-3000, 100000);
    const int32_t loop_start = in.ConsumeIntegral<int32_t>();
    const int32_t loop_end = in.ConsumeIntegral<int32_t>();
    const int32_t loop_count = in.ConsumeIntegralInRange<int32_t>(-1, 4);
    const std::vector<uint8_t> file = in.ConsumeRemainingBytes<uint8_t>();

    SoundChannel ch;
    std::memset(&ch, 0, sizeof ch);
    ch.kind = kind;
    ch.enabled = 1;
    ch.data = static_cast<uint8_t*>(std::malloc(file.size() + 1));
    if (!ch.data) return;
    if (!file.empty()) std::memcpy(ch.data, file.data(), file.size());
    ch.data_size = static_cast<uint32_t>(file.size());
    if (snd_open_source(&ch) == 0 && ch.dsbuf) {
        // As the requests set them: bounded by the length (ops 8, 9, 10, 7).
        ch.loop_end_ms = static_cast<int32_t>(std::clamp<int64_t>(loop_end, 0, ch.length_ms));
        ch.loop_start_ms = loop_start < ch.length_ms ? loop_start : 0;
        ch.start_ms = start < ch.length_ms ? start : 0;
        ch.loop_count = loop_count;
        if (ch.start_ms >= ch.loop_end_ms) ch.start_ms = 0;
        if (snd_seek(&ch, ch.start_ms) == 0) {
            ch.last_half = 1;
            ch.write_offset = 0;
            for (int i = 0; i < 6 && snd_fill_half(&ch) == 0; ++i)
                ch.write_offset = ch.write_offset ? 0 : ch.buf_size / 2;
        }
    }
    snd_unload_channel(&ch);
}
