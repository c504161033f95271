// PNG and WebP decoding of arbitrary bytes through the bound codec entries.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/codecs.h"

// Gives the same bytes to the PNG entries, then to the WebP ones, whatever PNG made of them. Each
// decodes only up to 1 << 22 reported pixels, so a buffer stays within 16 MiB.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool bound = [] {
        codec_bind_png();
        app_load_webp_dll();
        return true;
    }();
    (void)bound;
    if (size > (1u << 24)) return 0;
    int32_t w = 0, h = 0;
    uint8_t opaque = 0;
    const int32_t n = static_cast<int32_t>(size);
    // Multiplied in 64 bits: 65536 x 65536 would overflow int32_t and could slip under the limit.
    if (g_png_fn.preload("fuzz.png", data, n, &w, &h, &opaque) == 0 && int64_t(w) * h <= (1 << 22)) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        g_png_fn.load(px.data(), h, w * 4);
    }
    g_png_fn.end();
    if (g_webp_fn.info(data, n, &w, &h) == 0 && w > 0 && h > 0 && int64_t(w) * h <= (1 << 22)) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        g_webp_fn.decode(data, px.data(), n, w, h);
    }
    return 0;
}
