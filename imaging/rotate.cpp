// Rotation in 16.16 fixed point, row by row over the stretch of each row that the turned
// source covers. Sums stay in 64 bits: 65536 x the centre passes 32 bits on tall images.
#include "imaging/rotate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/tree.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/comp.h"

namespace {

enum class Sampler { Nearest, Span, Bilinear };

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Narrows [lo, hi] to the x where 0 <= base + step x <= limit.
void narrow(int64_t base, int64_t step, int64_t limit, int64_t* lo, int64_t* hi) {
    if (step == 0) {
        if (base < 0 || base > limit) *hi = *lo - 1;
        return;
    }
    int64_t a, b;
    if (step > 0) {
        a = ceil_div(-base, step);
        b = floor_div(limit - base, step);
    } else {
        a = ceil_div(limit - base, step);
        b = floor_div(-base, step);
    }
    *lo = std::max(*lo, a);
    *hi = std::min(*hi, b);
}

void rotate(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle, Sampler kind) {
    if (!dst || !src || w < 1 || h < 1) return;
    const int64_t a = angle % 360;
    if (a < 0) return;  // a negative remainder draws nothing
    const size_t row_bytes = size_t(w) * 4;
    if (a == 0) {
        for (int32_t y = 0; y < h; ++y) std::memcpy(dst + y * row_bytes, src + y * row_bytes, row_bytes);
        return;
    }
    if (a == 180) {
        for (int32_t y = 0; y < h; ++y) {
            const uint32_t* s = reinterpret_cast<const uint32_t*>(src + size_t(h - 1 - y) * row_bytes);
            uint8_t* d = dst + size_t(y) * row_bytes;
            for (int32_t x = 0; x < w; ++x) std::memcpy(d + size_t(x) * 4, &s[w - 1 - x], 4);
        }
        return;
    }
    const double t = double(a) * 3.1415926535 / 180;
    const int64_t C = int64_t(std::trunc(std::cos(t) * 65536)), S = int64_t(std::trunc(std::sin(t) * 65536));
    const int64_t cx = w / 2, cy = h / 2;
    const bool right = a == 90 || a == 270;
    if (right && kind != Sampler::Nearest) kind = Sampler::Nearest;  // the quarter turns share one form
    const int64_t lim_x = int64_t(w) * 65536 - 1, lim_y = int64_t(h) * 65536 - 1;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = dst + size_t(y) * row_bytes;
        // Source position of column 0 of this row, then one step of C, S per column.
        const int64_t bx = 65536 * cx - C * cx - S * (y - cy);
        const int64_t by = 65536 * cy - S * cx + C * (y - cy);
        int64_t lo, hi;  // inclusive span
        if (right) {
            lo = w / 2 - h / 2;
            hi = w / 2 + h / 2 - 1;
        } else {
            lo = 0;
            hi = INT64_MAX / 4;
            narrow(bx, C, lim_x, &lo, &hi);
            narrow(by, S, lim_y, &lo, &hi);
        }
        // The span never reaches the last column.
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, int64_t(w) - 2);
        if (kind != Sampler::Span) {
            if (hi < lo) {
                std::memset(d, 0, row_bytes);
                continue;
            }
            std::memset(d, 0, size_t(lo) * 4);
            std::memset(d + size_t(hi + 1) * 4, 0, size_t(w - 1 - hi) * 4);
        }
        int64_t sx = bx + C * lo, sy = by + S * lo;
        const int64_t ac = C < 0 ? -C : C, as = S < 0 ? -S : S;
        for (int64_t x = lo; x <= hi; ++x, sx += C, sy += S) {
            const int64_t x0 = sx >> 16, y0 = sy >> 16;
            if (x0 < 0 || x0 >= w || y0 < 0 || y0 >= h) continue;
            uint8_t* o = d + size_t(x) * 4;
            if (kind != Sampler::Bilinear) {
                std::memcpy(o, src + (size_t(y0) * size_t(w) + size_t(x0)) * 4, 4);
                continue;
            }
            const int64_t x1 = (sx + ac) >> 16, y1 = (sy + as) >> 16;
            if (x1 >= w || y1 >= h) continue;
            const int32_t fx = int32_t((sx >> 8) & 255), fy = int32_t((sy >> 8) & 255);
            const uint8_t* p00 = src + (size_t(y0) * size_t(w) + size_t(x0)) * 4;
            const uint8_t* p01 = src + (size_t(y0) * size_t(w) + size_t(x1)) * 4;
            const uint8_t* p10 = src + (size_t(y1) * size_t(w) + size_t(x0)) * 4;
            const uint8_t* p11 = src + (size_t(y1) * size_t(w) + size_t(x1)) * 4;
            for (int c = 0; c < 4; ++c) {
                const int32_t u = p00[c] + (((p01[c] - p00[c]) * fx) >> 8);
                const int32_t v = p10[c] + (((p11[c] - p10[c]) * fx) >> 8);
                o[c] = uint8_t(u + (((v - u) * fy) >> 8));
            }
        }
    }
}

using SamplerFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle);

// `sample` null: a variant without a sampler, which sizes the target and draws nothing.
int run(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t has_destination, SamplerFn sample) {
    // Of a script's 64-bit angle only the low 32 bits count.
    angle = int32_t(uint32_t(angle));
    ObjAttr* sa = attr_of(src);
    ObjNode* target = has_destination && dst ? dst : src;
    ObjAttr* ta = attr_of(target);
    if (!sa || !ta || !sa->pixels) return 0;
    const int32_t w = sa->width, h = sa->height;
    if (w < 1 || h < 1 || int64_t(w) * h > int64_t(sa->alloc_width) * sa->alloc_height) return 0;
    PixelBuf* buf = nullptr;
    // A destination of as many pixels takes the turn in its own image, which the
    // compositor's toned or coloured copy is rebuilt from; the source's own record never
    // lends its buffer, since it is read meanwhile.
    if (target != src && ta != sa && ta->base_pixels && int64_t(ta->width) * ta->height == int64_t(w) * h &&
        int64_t(ta->alloc_width) * ta->alloc_height >= int64_t(w) * h)
        buf = ta->base_pixels;
    bool fresh = false;
    if (!buf) {
        buf = img_alloc_pixels(nullptr, w, h, "");
        if (!buf) {
            comp_mark_dirty(target);
            return -1;
        }
        std::memset(buf, 0, size_t(w) * size_t(h) * 4);
        fresh = true;
    }
    if (sample) sample(buf, sa->pixels, w, h, angle);
    if (fresh) cg_set_pixels(ta, buf, w, h);
    comp_mark_dirty(target);
    ta->has_alpha = angle % 180 != 0 ? 1 : sa->has_alpha;
    return 0;
}

}  // namespace

void cg_rotate_nearest(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle) {
    rotate(dst, src, w, h, angle, Sampler::Nearest);
}
void cg_rotate_span(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle) {
    rotate(dst, src, w, h, angle, Sampler::Span);
}
void cg_rotate_bilinear(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h, int64_t angle) {
    rotate(dst, src, w, h, angle, Sampler::Bilinear);
}

int cg_rotate(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t has_destination, int32_t variant) {
    const SamplerFn sample = variant == CG_ROTATE_NEAREST ? cg_rotate_nearest
                             : variant == CG_ROTATE_SPAN  ? cg_rotate_span
                                                          : nullptr;
    return run(src, dst, angle, has_destination, sample);
}

int cg_rotate_smooth(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t has_destination) {
    return run(src, dst, angle, has_destination, cg_rotate_bilinear);
}
