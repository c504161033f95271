// Per-layer colour and tone transforms, and the mask weights of a masked layer.
#include <algorithm>
#include <cstdint>

#include "graphics/blend.h"
#include "graphics/comp.h"

namespace {

// Turns a base image into its coloured and toned copy through for_each_pixel, which takes
// inclusive source corners and writes from the destination's top-left. Alpha passes through
// unchanged. Separately, comp_mask_ramp fills the shared g_mask_ramp for one layer, so it must run
// again before another masked layer is drawn.
template <class PixelFn>
void for_each_pixel(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    int32_t src_width, int32_t dst_width, PixelFn fn) {
    if (!dst || !src || x1 < x0 || y1 < y0) return;
    for (int64_t y = y0; y <= y1; ++y) {
        const uint8_t* s = src + (y * src_width + x0) * 4;
        uint8_t* d = dst + ((y - y0) * dst_width) * 4;
        for (int64_t x = x0; x <= x1; ++x, s += 4, d += 4) fn(d, s);
    }
}

// 128 gives the identity table; above it values move towards 255, below it towards 0. With c =
// 192, up is 64 and v = 100 becomes 100 + (155 * 64 >> 7) = 177.
void colour_table(uint8_t table[256], int c) {
    const int up = std::max(0, c - 128);
    const int down = std::max(0, 128 - c);
    for (int v = 0; v < 256; ++v) table[v] = uint8_t(v + (((255 - v) * up) >> 7) - ((v * down) >> 7));
}

}  // namespace

void comp_apply_colour(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       int32_t src_width, int32_t, int32_t dst_width, int32_t, uint32_t colour) {
    uint8_t tb[256], tg[256], tr[256];
    colour_table(tb, colour & 0xFF);
    colour_table(tg, (colour >> 8) & 0xFF);
    colour_table(tr, (colour >> 16) & 0xFF);
    for_each_pixel(dst, src, x0, y0, x1, y1, src_width, dst_width, [&](uint8_t* d, const uint8_t* s) {
        const uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
        d[0] = tb[b];
        d[1] = tg[g];
        d[2] = tr[r];
        d[3] = a;
    });
}

void comp_apply_tone(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     int32_t src_width, int32_t, int32_t dst_width, int32_t, int32_t tone) {
    for_each_pixel(dst, src, x0, y0, x1, y1, src_width, dst_width, [&](uint8_t* d, const uint8_t* s) {
        // Channels are read before any write, since a tone pass after a colour pass has the same
        // buffer as source and destination.
        const int c[3] = {s[0], s[1], s[2]};
        const uint8_t a = s[3];
        const int grey = (c[0] + c[1] + c[2]) / 3;
        int out[3];
        if (tone < 128) {
            const int k = 128 - tone;
            for (int i = 0; i < 3; ++i) out[i] = c[i] + (((grey - c[i]) * k) >> 7);
        } else {
            const int k0 = tone - 128;
            int k = k0;
            for (int i = 0; i < 3; ++i) {
                const int diff = c[i] - grey;
                const int cand = c[i] + ((k0 * diff) >> 7);
                // One shared k is lowered until every channel fits, which keeps their proportions.
                // For 200, 100, 60 at tone 255, grey is 120 and k drops from 127 to 88, giving
                // 255, 86, 18. diff cannot be zero here, because cand would equal c[i].
                if (cand > 255) k = std::min(k, ((255 - c[i]) * 128) / diff);
                if (cand < 0) k = std::min(k, (c[i] * -128) / diff);
            }
            for (int i = 0; i < 3; ++i) out[i] = c[i] + ((k * (c[i] - grey)) >> 7);
        }
        for (int i = 0; i < 3; ++i) d[i] = uint8_t(std::clamp(out[i], 0, 255));
        d[3] = a;
    });
}

void comp_mask_ramp(const ObjAttr* attr) {
    const int64_t o = attr->opacity;
    const int64_t level = attr->mask_level;
    const int64_t soft = attr->mask_soft;
    for (int i = 0; i < 256; ++i) {
        int64_t w;
        if (soft == 256) {
            w = i < 256 - level ? 0 : 256;
        } else {
            // With soft 2 and level 128 this reduces to v = i, so weights run from 1 to 256; with
            // soft 0 the mask value drops out and each weight is level + 1, capped at 256.
            const int64_t v = ((i * soft) >> 1) + level * ((soft >> 1) + 1) - 128 * soft;
            w = std::min<int64_t>(v, 255) + 1;
        }
        // Extreme softness gives weights far below zero; they mean "unchanged" all the same.
        w = (w * o) >> 8;
        g_mask_ramp[i] = int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
    }
}
