// Converts a WAV whose codec is not plain PCM (ADPCM, float, extensible ...) into
// 8- or 16-bit PCM, once, through SDL's WAV loader.
#pragma once
#include <cstddef>
#include <cstdint>

struct WavPcm {
    uint8_t* data;  // malloc'd: `size` bytes of PCM followed by 1024 zero bytes
    uint32_t size;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;  // 8 unsigned or 16 signed little-endian
};

constexpr int WAV_CONVERT_NO_FORMAT = -10200;  // the codec cannot be turned into PCM
constexpr int WAV_CONVERT_NO_MEMORY = -10210;

// 0 with `out` filled, or one of the codes above. Never reads outside `image`.
int plat_wav_convert(const uint8_t* image, size_t size, WavPcm* out);
