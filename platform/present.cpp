/*
 * Keeps the presentation table in use and does the clipped pixel work behind it. A table that was
 * set wins; with none set, each lookup falls back to the SDL one. The copy and the fill cut each
 * axis to the surface separately, stop when either has nothing left, and then write row by row.
 */
#include "platform/present.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<const PlatPresentApi*> g_api{nullptr};

struct Span {
    int64_t from, to;  // clipped [from, to) and the offset into the source
    int64_t skip;
};

// With pos -3, len 10 and limit 5 this gives from 0, to 5, skip 3. A span wholly outside comes
// back with to <= from, which callers must test before using it.
Span clip_axis(int64_t pos, int64_t len, int64_t limit) {
    Span s{pos, pos + len, 0};
    if (s.from < 0) {
        s.skip = -s.from;
        s.from = 0;
    }
    if (s.to > limit) s.to = limit;
    return s;
}

}  // namespace

const PlatPresentApi* plat_present() {
    const PlatPresentApi* api = g_api.load(std::memory_order_acquire);
    return api ? api : plat_present_sdl();
}

void plat_present_use(const PlatPresentApi* api) { g_api.store(api, std::memory_order_release); }

void plat_present_copy(uint8_t* dst, int32_t dst_w, int32_t dst_h, int64_t dst_stride, int32_t x, int32_t y,
                       const uint8_t* src, int32_t w, int32_t h, int64_t src_stride) {
    if (!dst || !src || w < 1 || h < 1) return;
    const Span sx = clip_axis(x, w, dst_w), sy = clip_axis(y, h, dst_h);
    if (sx.to <= sx.from || sy.to <= sy.from) return;
    const size_t bytes = size_t(sx.to - sx.from) * 4;
    for (int64_t row = sy.from; row < sy.to; ++row) {
        // Row sy.from reads source row sy.skip, so what was cut off at the top and left is passed
        // over in the source too.
        const uint8_t* s = src + (sy.skip + row - sy.from) * src_stride + sx.skip * 4;
        std::memcpy(dst + row * dst_stride + sx.from * 4, s, bytes);
    }
}

void plat_present_fill(uint8_t* dst, int32_t dst_w, int32_t dst_h, int64_t dst_stride, int32_t x, int32_t y, int32_t w,
                       int32_t h, uint32_t pixel) {
    if (!dst || w < 1 || h < 1) return;
    const Span sx = clip_axis(x, w, dst_w), sy = clip_axis(y, h, dst_h);
    if (sx.to <= sx.from || sy.to <= sy.from) return;
    for (int64_t row = sy.from; row < sy.to; ++row) {
        uint8_t* d = dst + row * dst_stride + sx.from * 4;
        for (int64_t i = sx.from; i < sx.to; ++i, d += 4) std::memcpy(d, &pixel, 4);
    }
}
