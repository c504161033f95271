// The kernels of both sets in SSE2. Whole 16-byte blocks go through the vector code;
// what is left of the last group and the bytes after it use the shared scalar formulas,
// so every width and every address gives the reference's bytes.
#include <cstring>

#include "graphics/kern.h"
#include "graphics/kern_impl.h"
#include "graphics/kern_simd.h"
#include "graphics/kern_sse2.h"

using namespace kern_detail;
using namespace kern_simd;

namespace {

// SSE2 row kernels for both rounding sets, which make_sse2 gathers into a KernTable. Most of them
// widen bytes to 16-bit lanes, compute there and pack back with unsigned saturation, and each
// block is loaded before it is stored, so the destination can also be an input. g_kern_table
// starts with the MMX set; kern_select later replaces it with a table built on kern_sse2_table.
// Some over paths read g_blend_lut_div16, which kern_select fills before it installs its table,
// and the mask kernels read g_mask_ramp.
inline uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void zero_sse2(void* dst, size_t n) { std::memset(dst, 0, n); }
void copy_sse2(void* dst, const void* src, size_t n) {
    // memcpy must not be given null pointers even for a length of zero, so an empty row skips the
    // call. The two ranges must not overlap.
    if (n) std::memcpy(dst, src, n);
}

void fill_bytes_sse2(void* dst, size_t n, uint32_t value) {
    auto* d = static_cast<uint8_t*>(dst);
    __m128i v = _mm_set1_epi8(char(value));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) store(d + i, v);
    for (; i < n; ++i) d[i] = uint8_t(value);
}

// The pixel's lowest byte lands first in memory, as in the reference. One to three bytes after the
// last whole pixel stay untouched.
void fill_pixels_sse2(void* dst, size_t n, uint32_t pixel) {
    auto* d = static_cast<uint8_t*>(dst);
    __m128i v = _mm_set1_epi32(int32_t(pixel));
    size_t end = n & ~size_t(3);
    size_t i = 0;
    for (; i + 16 <= end; i += 16) store(d + i, v);
    for (; i < end; i += 4) std::memcpy(d + i, &pixel, 4);
}

// r1 + floor((r2 - r1) * a / 256) on 16 bytes; the set decides the exact-half case.
template <KernSet SET>
inline __m128i crossfade16(__m128i r1, __m128i r2, int32_t a) {
    if (a == 128) {
        __m128i avg = _mm_avg_epu8(r1, r2);
        if (SET == KERN_SET_SSE) return avg;
        // The average rounds up, whereas the MMX set adds two halves that were each rounded down.
        // The two differ by one exactly when either input is odd: 3 and 5 average to 4, less 1 is
        // 3, which equals 1 + 2. An odd input makes the average at least 1, so the subtraction
        // cannot wrap.
        __m128i odd = _mm_and_si128(_mm_or_si128(r1, r2), _mm_set1_epi8(1));
        return _mm_sub_epi8(avg, odd);
    }
    // The differences span -255..255 and the weight reaches 256, so a product may need more than
    // 16 bits; mul_shr8 joins both product halves. Each result lies between r1 and r2, so the pack
    // never clips.
    __m128i w = _mm_set1_epi16(int16_t(a));
    __m128i l1 = lo16(r1), h1 = hi16(r1);
    __m128i lo = _mm_add_epi16(l1, mul_shr8(_mm_sub_epi16(lo16(r2), l1), w));
    __m128i hi = _mm_add_epi16(h1, mul_shr8(_mm_sub_epi16(hi16(r2), h1), w));
    return _mm_packus_epi16(lo, hi);
}

// The row splits into three runs. For n = 29 the vector loop takes bytes 0..15, the group formula
// 16..23 and the single-byte formula 24..28. A leftover group of 8 must not use the single-byte
// formula, which rounds differently at weight 128.
template <KernSet SET>
void crossfade_sse2(uint8_t* out, const uint8_t* r1, const uint8_t* r2, int32_t a, size_t n) {
    a = clamp_op(a);
    size_t g = n & ~size_t(7);
    size_t i = 0;
    for (; i + 16 <= g; i += 16) store(out + i, crossfade16<SET>(load(r1 + i), load(r2 + i), a));
    for (; i < g; ++i) out[i] = opacity_group<SET>(r1[i], r2[i], a);
    for (; i < n; ++i) out[i] = opacity_single(r1[i], r2[i], a);
}

template <KernSet SET>
void blend_opacity_sse2(uint8_t* dst, const uint8_t* src, int32_t a, size_t n) {
    crossfade_sse2<SET>(dst, dst, src, a, n);
}

// Two pixels in 16-bit lanes, each mixed by its own weight w (in all four lanes).
template <KernSet SET>
inline __m128i alpha_mix16(__m128i d, __m128i s, __m128i w) {
    // Each product is at most 255 * 256 = 65280 and fits an unsigned lane, so the shifts must be
    // logical.
    __m128i dw = _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(256), w));
    __m128i sw = _mm_mullo_epi16(s, _mm_add_epi16(w, _mm_set1_epi16(1)));
    // The sum peaks at 255 * 257 = 65535, just inside the lane. One shift after the sum keeps the
    // fractions that the other set drops: d = s = 1 with w = 128 gives (128 + 129) >> 8 = 1 here,
    // but 0 + 0 = 0 with separate shifts.
    if (SET == KERN_SET_MMX) return _mm_srli_epi16(_mm_adds_epu16(dw, sw), 8);
    return _mm_add_epi16(_mm_srli_epi16(dw, 8), _mm_srli_epi16(sw, 8));
}

// a must already be clamped to 0..256, because the 16-bit product with a source alpha has to stay
// within 65280. Of 7 pixels the vector loop takes 4, the scalar pair formula 2 and the
// single-pixel formula the last one, which keeps its alpha. Paired pixels have their alpha byte
// blended like a colour.
template <KernSet SET, bool OPACITY>
void blend_alpha_any_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    size_t px = n / 4;
    size_t g = px & ~size_t(1);  // pixels handled in pairs
    size_t p = 0;
    __m128i av = _mm_set1_epi16(int16_t(a));
    for (; p + 4 <= g; p += 4) {
        __m128i dv = load(d + 4 * p), sv = load(s + 4 * p);
        __m128i sl = lo16(sv), sh = hi16(sv);
        __m128i wl = alpha_lanes(sl), wh = alpha_lanes(sh);
        if (OPACITY) {
            wl = _mm_srli_epi16(_mm_mullo_epi16(wl, av), 8);
            wh = _mm_srli_epi16(_mm_mullo_epi16(wh, av), 8);
        }
        __m128i lo = alpha_mix16<SET>(lo16(dv), sl, wl);
        __m128i hi = alpha_mix16<SET>(hi16(dv), sh, wh);
        store(d + 4 * p, _mm_packus_epi16(lo, hi));
    }
    // p is a multiple of 4, so the pairing of the rest matches the whole run's.
    blend_alpha_scalar<SET>(d + 4 * p, s + 4 * p, n - 4 * p, a, OPACITY);
}

template <KernSet SET>
void blend_alpha_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    blend_alpha_any_sse2<SET, false>(d, s, 256, n);
}
template <KernSet SET>
void blend_alpha_opacity_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    blend_alpha_any_sse2<SET, true>(d, s, clamp_op(a), n);
}

// Ramp threshold: per pixel W = ramp[mask blue]; W <= 1 leaves the pixel; alpha kept.
void mask_threshold_sse2(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t, int32_t, size_t n) {
    size_t px = n / 4;
    size_t p = 0;
    const __m128i keep_alpha = alpha_lane_mask();
    for (; p + 2 <= px; p += 2) {
        int w0 = g_mask_ramp[m[4 * p]], w1 = g_mask_ramp[m[4 * p + 4]];
        // Skipping the store when neither pixel changes gives the same bytes and saves the work.
        if (w0 <= 1 && w1 <= 1) continue;
        int16_t a0 = int16_t(ramp_weight(w0)), a1 = int16_t(ramp_weight(w1));
        __m128i w = _mm_set_epi16(a1, a1, a1, a1, a0, a0, a0, a0);
        __m128i dv = lo16(load64(d + 4 * p)), sv = lo16(load64(s + 4 * p));
        // The difference is taken as d - s and the floored product subtracted, since the other
        // direction rounds differently. For d = 10, s = 11, w = 128 this gives 10 - (-1) = 11,
        // while 10 + (128 >> 8) would stay 10.
        __m128i r = _mm_sub_epi16(dv, mul_shr8(_mm_sub_epi16(dv, sv), w));
        // Untouched pixels and every alpha lane keep the destination.
        __m128i skip = _mm_set_epi16(w1 <= 1 ? -1 : 0, w1 <= 1 ? -1 : 0, w1 <= 1 ? -1 : 0, w1 <= 1 ? -1 : 0,
                                     w0 <= 1 ? -1 : 0, w0 <= 1 ? -1 : 0, w0 <= 1 ? -1 : 0, w0 <= 1 ? -1 : 0);
        // A pixel with a weight up to 1 can share the register with one that changes, so it is
        // masked here rather than relying on its small weight to leave it alone.
        r = select(_mm_or_si128(skip, keep_alpha), dv, r);
        store64(d + 4 * p, _mm_packus_epi16(r, r));
    }
    // At most one pixel is left, when the pixel count is odd.
    for (; p < px; ++p) {
        int w = g_mask_ramp[m[4 * p]];
        if (w <= 1) continue;
        for (int c = 0; c < 3; ++c) d[4 * p + c] = threshold_byte(d[4 * p + c], s[4 * p + c], w);
    }
}

// Weights for eight mask bytes in 16-bit lanes: clamp(base + k * m, 0, 255) + 1 formed in
// 32-bit lanes, since k * m overflows 16 bits once the softness passes 255.
inline __m128i transition_weights(__m128i m16, __m128i k, __m128i base) {
    // The low and high product halves are interleaved into full 32-bit products. With a softness
    // of 32767, k is 16383 and the product reaches 4177665.
    __m128i plo = _mm_mullo_epi16(m16, k), phi = _mm_mulhi_epi16(m16, k);
    __m128i q0 = _mm_add_epi32(_mm_unpacklo_epi16(plo, phi), base);
    __m128i q1 = _mm_add_epi32(_mm_unpackhi_epi16(plo, phi), base);
    // The signed pack saturates at 16-bit limits, far outside 0..255, so the clamp that follows
    // gives the same result as on the 32-bit values.
    __m128i v = _mm_packs_epi32(q0, q1);
    v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
    return _mm_add_epi16(v, _mm_set1_epi16(1));
}

// The two products are shifted separately, as in transition_byte. For d = 101, s = 102, v = 128
// this gives 101 + 51 - 50 = 102, where shifting the difference once would give 101. With v in
// 1..256 each product fits an unsigned lane.
inline __m128i transition16(__m128i d, __m128i s, __m128i v) {
    __m128i sv = _mm_srli_epi16(_mm_mullo_epi16(s, v), 8);
    __m128i dv = _mm_srli_epi16(_mm_mullo_epi16(d, v), 8);
    return _mm_sub_epi16(_mm_add_epi16(d, sv), dv);
}

void mask_transition_sse_sse2(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t level, int32_t soft,
                              size_t n) {
    // Softness 256 changes more than the weights: the threshold kernel reads one mask byte per
    // pixel and keeps alpha, while the path below treats each byte alone, alpha included.
    if (int16_t(soft) == 256) {
        mask_threshold_sse2(d, s, m, level, soft, n);
        return;
    }
    int32_t L = int16_t(level), S = int16_t(soft);
    __m128i k = _mm_set1_epi16(int16_t(S >> 1));
    // This is the part of transition_weight's sum that does not depend on the mask. Level 100 and
    // softness 64 give 100 + 3200 - 8192 = -4892 with k = 32, so mask 150 yields -92, which clamps
    // to 0 and becomes weight 1.
    __m128i base = _mm_set1_epi32(L + L * (S >> 1) - 128 * S);
    size_t g = n & ~size_t(7);
    size_t i = 0;
    for (; i + 16 <= g; i += 16) {
        __m128i mv = load(m + i), dv = load(d + i), sv = load(s + i);
        __m128i lo = transition16(lo16(dv), lo16(sv), transition_weights(lo16(mv), k, base));
        __m128i hi = transition16(hi16(dv), hi16(sv), transition_weights(hi16(mv), k, base));
        store(d + i, _mm_packus_epi16(lo, hi));
    }
    for (; i < g; ++i) d[i] = transition_byte(d[i], s[i], transition_weight(level, soft, m[i]));
    // The last bytes, fewer than 8, take their weight from the ramp, whatever level and soft say.
    for (; i < n; ++i) {
        int w = g_mask_ramp[m[i]];
        if (w > 1) d[i] = threshold_byte(d[i], s[i], w);
    }
}

// op and tail must compute the same function, since the row length alone decides which of them
// handles a byte. Both receive the destination first and the source second, which matters for the
// subtraction. Kernels with a separate group formula cannot use this helper.
template <typename Op, typename Tail>
inline void bytewise(uint8_t* d, const uint8_t* s, size_t n, Op op, Tail tail) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) store(d + i, op(load(d + i), load(s + i)));
    for (; i < n; ++i) d[i] = tail(d[i], s[i]);
}

void add_sat_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    bytewise(d, s, n, [](__m128i a, __m128i b) { return _mm_adds_epu8(a, b); },
             [](int a, int b) { return sat8(a + b); });
}

void add_opacity_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    size_t g = n & ~size_t(7);
    __m128i av = _mm_set1_epi16(int16_t(a));
    size_t i = 0;
    for (; i + 16 <= g; i += 16) {
        __m128i sv = load(s + i);
        // 255 * 256 = 65280 still fits an unsigned lane, so the low product half and a logical
        // shift are enough.
        __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(lo16(sv), av), 8);
        __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(hi16(sv), av), 8);
        store(d + i, _mm_adds_epu8(load(d + i), _mm_packus_epi16(lo, hi)));
    }
    for (; i < g; ++i) d[i] = sat8(d[i] + ((a * s[i]) >> 8));
    // Here the saturated increase is scaled, not the source, so these bytes must not be folded
    // into the loop above.
    for (; i < n; ++i) d[i] = uint8_t(d[i] + ((a * (sat8(d[i] + s[i]) - d[i])) >> 8));
}

// d + ((sat(d + s) - d) * w >> 8) on two pixels in 16-bit lanes.
inline __m128i add_weighted16(__m128i d8, __m128i s8, __m128i w, bool hi) {
    // Saturating on bytes before widening keeps the increase in 0..255. With a weight of at most
    // 256 the result cannot pass the saturated sum, so the caller's pack does not clip.
    __m128i sum = _mm_adds_epu8(d8, s8);
    __m128i d16 = hi ? hi16(d8) : lo16(d8);
    __m128i inc = _mm_sub_epi16(hi ? hi16(sum) : lo16(sum), d16);
    return _mm_add_epi16(d16, mul_shr8_u(inc, w));
}

template <KernSet SET, bool OPACITY>
void add_alpha_any_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    size_t px = n / 4;
    size_t p = 0;
    // Only the SSE set with opacity changes the destination alpha. The vector path expresses this
    // through the keep mask and the scalar tail through its channel count, and the two must stay
    // in step.
    const bool all_lanes = OPACITY && SET == KERN_SET_SSE;
    const __m128i keep = all_lanes ? _mm_setzero_si128() : alpha_byte_mask();
    const __m128i one = _mm_set1_epi16(1), av = _mm_set1_epi16(int16_t(a));
    for (; p + 4 <= px; p += 4) {
        __m128i dv = load(d + 4 * p), sv = load(s + 4 * p);
        __m128i wl = _mm_add_epi16(alpha_lanes(lo16(sv)), one);  // sA + 1
        __m128i wh = _mm_add_epi16(alpha_lanes(hi16(sv)), one);
        if (SET == KERN_SET_SSE) {
            wl = _mm_min_epi16(wl, _mm_set1_epi16(255));
            wh = _mm_min_epi16(wh, _mm_set1_epi16(255));
        }
        if (OPACITY) {  // (a * w) >> 8, the MMX set's (a * sA + a) >> 8 included
            // Both factors can be 256, and 65536 does not fit in 16 bits: the low half is 0 and
            // the high half 1, which mul_shr8_u turns back into 256. A low-half product alone
            // would make a fully opaque source add nothing.
            wl = mul_shr8_u(wl, av);
            wh = mul_shr8_u(wh, av);
        }
        __m128i r = _mm_packus_epi16(add_weighted16(dv, sv, wl, false), add_weighted16(dv, sv, wh, true));
        store(d + 4 * p, select(keep, dv, r));
    }
    // Up to three pixels remain. They use the same formula as the vector loop, so no pairing has
    // to be respected here.
    for (; p < px; ++p) {
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        int w = sp[3] + 1;
        if (SET == KERN_SET_SSE) w = std::min(255, w);
        if (OPACITY) w = (a * w) >> 8;
        for (int c = 0; c < (all_lanes ? 4 : 3); ++c) dp[c] = add_weighted(dp[c], sp[c], w);
    }
}

template <KernSet SET>
void add_alpha_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    add_alpha_any_sse2<SET, false>(d, s, 256, n);
}
template <KernSet SET>
void add_alpha_opacity_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    add_alpha_any_sse2<SET, true>(d, s, clamp_op(a), n);
}

// The operands are swapped in the intrinsic because the result is source minus destination,
// floored at 0.
void sub_sat_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    bytewise(d, s, n, [](__m128i a, __m128i b) { return _mm_subs_epu8(b, a); },
             [](int a, int b) { return uint8_t(std::max(0, b - a)); });
}

// The groups here are 4 bytes, not 8. For n = 23 the vector loop takes 16 bytes, the shift formula
// bytes 16..19 and the division by 255 bytes 20..22.
void mul_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    size_t g = n & ~size_t(3);
    const __m128i one = _mm_set1_epi16(1);
    auto op = [&](__m128i dv, __m128i sv) {
        __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(lo16(sv), one), lo16(dv)), 8);
        __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_add_epi16(hi16(sv), one), hi16(dv)), 8);
        return _mm_packus_epi16(lo, hi);
    };
    size_t i = 0;
    for (; i + 16 <= g; i += 16) store(d + i, op(load(d + i), load(s + i)));
    for (; i < g; ++i) d[i] = uint8_t(((s[i] + 1) * d[i]) >> 8);
    for (; i < n; ++i) d[i] = uint8_t(s[i] * d[i] / 255);
}

void screen_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    size_t g = n & ~size_t(3);
    const __m128i one = _mm_set1_epi16(1);
    auto half = [&](__m128i d16, __m128i s16) {
        __m128i p = _mm_srli_epi16(_mm_mullo_epi16(d16, _mm_add_epi16(s16, one)), 8);
        // The sum reaches 510 in a 16-bit lane before the product is taken off, and the result is
        // back within 0..255. With s = 255 the product term equals d, which leaves exactly 255.
        return _mm_sub_epi16(_mm_add_epi16(s16, d16), p);
    };
    size_t i = 0;
    for (; i + 16 <= g; i += 16) {
        __m128i dv = load(d + i), sv = load(s + i);
        store(d + i, _mm_packus_epi16(half(lo16(dv), lo16(sv)), half(hi16(dv), hi16(sv))));
    }
    for (; i < g; ++i) d[i] = uint8_t(s[i] + d[i] - ((d[i] * (s[i] + 1)) >> 8));
    for (; i < n; ++i) d[i] = uint8_t(s[i] + d[i] - s[i] * d[i] / 255);
}

void screen_opacity_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    const __m128i av = _mm_set1_epi16(int16_t(a));
    auto half = [&](__m128i d16, __m128i s16) {
        // The product is at most 255 * 255 = 65025, which div255 divides exactly, so vector and
        // scalar bytes agree without a separate group formula. f is never below d, so the scaled
        // difference is not negative.
        __m128i f = _mm_sub_epi16(_mm_add_epi16(s16, d16), div255(_mm_mullo_epi16(s16, d16)));
        return _mm_add_epi16(d16, mul_shr8(_mm_sub_epi16(f, d16), av));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i dv = load(d + i), sv = load(s + i);
        store(d + i, _mm_packus_epi16(half(lo16(dv), lo16(sv)), half(hi16(dv), hi16(sv))));
    }
    for (; i < n; ++i) {
        int f = s[i] + d[i] - s[i] * d[i] / 255;
        d[i] = uint8_t(d[i] + (((f - d[i]) * a) >> 8));
    }
}

void max_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    bytewise(d, s, n, [](__m128i a, __m128i b) { return _mm_max_epu8(a, b); },
             [](int a, int b) { return uint8_t(std::max(a, b)); });
}
void min_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    bytewise(d, s, n, [](__m128i a, __m128i b) { return _mm_min_epu8(a, b); },
             [](int a, int b) { return uint8_t(std::min(a, b)); });
}
// Inverting b gives 255 - b, so one saturating subtraction computes a + b - 255 floored at 0: 200
// and 100 give 200 - 155 = 45.
void linear_burn_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    bytewise(d, s, n, [](__m128i a, __m128i b) { return _mm_subs_epu8(a, _mm_xor_si128(b, _mm_set1_epi8(-1))); },
             [](int a, int b) { return clamp8(a + b - 255); });
}
void linear_light_sse2(uint8_t* d, const uint8_t* s, size_t n) {
    const __m128i k = _mm_set1_epi16(256);
    // Values run from -256 to 509, which signed lanes hold; the unsigned pack then clamps them as
    // clamp8 does.
    auto half = [&](__m128i d16, __m128i s16) { return _mm_sub_epi16(_mm_add_epi16(d16, _mm_add_epi16(s16, s16)), k); };
    bytewise(d, s, n,
             [&](__m128i a, __m128i b) { return _mm_packus_epi16(half(lo16(a), lo16(b)), half(hi16(a), hi16(b))); },
             [](int a, int b) { return clamp8(a + 2 * b - 256); });
}

// Each step reads four source pixels from both rows and writes two. An odd last output pixel goes
// through the scalar loop, because a 16-byte load there would read past the 2 * count pixels in
// use.
void half_average_sse2(uint8_t* d, const uint8_t* s, size_t pitch_px, size_t count) {
    const uint8_t* s2 = s + pitch_px * 4;
    size_t p = 0;
    for (; p + 2 <= count; p += 2) {
        __m128i r0 = load(s + p * 8), r1 = load(s2 + p * 8);
        __m128i a = _mm_add_epi16(lo16(r0), lo16(r1));  // source pixels 0 and 1
        __m128i b = _mm_add_epi16(hi16(r0), hi16(r1));  // source pixels 2 and 3
        // Adding the upper pixel to the lower one leaves the sum of a 2x2 block in the low 64
        // bits. The largest sum is 1020, so 16-bit lanes suffice, and what remains in the upper
        // half is dropped by the unpack below.
        a = _mm_add_epi16(a, _mm_srli_si128(a, 8));
        b = _mm_add_epi16(b, _mm_srli_si128(b, 8));
        __m128i r = _mm_srli_epi16(_mm_unpacklo_epi64(a, b), 2);
        store64(d + p * 4, _mm_packus_epi16(r, r));
    }
    for (; p < count; ++p)
        for (int c = 0; c < 4; ++c) {
            size_t k = p * 8 + c;
            d[p * 4 + c] = uint8_t((s[k] + s[k + 4] + s2[k] + s2[k + 4]) >> 2);
        }
}

// Over kernels: the weights need a division table per pixel, so they are formed in scalar
// code; the colour arithmetic of two pixels runs in the vector unit.
struct OverWeights {
    // c holds the colour weights and A the finished result alphas of the two pixels.
    int16_t c[2];
    uint8_t A[2];
};

// The alpha lanes of r16 were blended like colours and are meaningless, so bytes 3 and 7 are
// replaced before the eight bytes go to the destination.
inline void over_store2(uint8_t* dp, __m128i r16, const OverWeights& w) {
    uint8_t out[8];
    store64(out, _mm_packus_epi16(r16, r16));
    out[3] = w.A[0];
    out[7] = w.A[1];
    std::memcpy(dp, out, 8);
}

// Four pixels of over, weights included: the division by 255 as a multiply and shift, and
// 256 * sa / A in single precision, which is exact here: A <= 255, so a quotient that is
// not whole lies at least 1 / 255 from the next whole number, far beyond the rounding.
template <bool DST_OPACITY>
inline void over4(uint8_t* dp, const uint8_t* sp, __m128i av) {
    const __m128i s = load(sp), d = load(dp);
    // Alphas in 32-bit lanes whose high halves stay 0, so 16-bit arithmetic serves.
    const __m128i sa = _mm_srli_epi32(s, 24);
    // From here on da stands for the destination alpha that takes part in the blend. The scaled
    // value must feed both A and, through A, the colour weight.
    __m128i da = _mm_srli_epi32(d, 24);
    if (DST_OPACITY) da = _mm_srli_epi32(_mm_mullo_epi16(da, av), 8);
    const __m128i A = _mm_sub_epi32(_mm_add_epi32(da, sa), div255(_mm_mullo_epi16(da, sa)));
    // A is 0 only with sa 0, whose weight is 0 either way.
    const __m128 num = _mm_cvtepi32_ps(_mm_slli_epi32(sa, 8));
    // The lower bound of 1 prevents 0 / 0, whose converted result would not be a zero weight.
    const __m128 den = _mm_cvtepi32_ps(_mm_max_epi16(A, _mm_set1_epi32(1)));
    // A is never below sa, so the weight stays within 0..256. For both alphas 128, A = 256 - 64 =
    // 192 and the weight is 32768 / 192, truncated to 170.
    __m128i c = _mm_cvttps_epi32(_mm_div_ps(num, den));
    c = _mm_packs_epi32(c, c);
    // Two rounds of unpacking repeat each weight across the four lanes of its pixel, two pixels
    // per register.
    c = _mm_unpacklo_epi16(c, c);
    const __m128i wlo = _mm_unpacklo_epi32(c, c), whi = _mm_unpackhi_epi32(c, c);
    const __m128i dl = lo16(d), dh = hi16(d);
    const __m128i rl = _mm_add_epi16(dl, mul_shr8(_mm_sub_epi16(lo16(s), dl), wlo));
    const __m128i rh = _mm_add_epi16(dh, mul_shr8(_mm_sub_epi16(hi16(s), dh), whi));
    store(dp, select(alpha_byte_mask(), _mm_slli_epi32(A, 24), _mm_packus_epi16(rl, rh)));
}

// After the loop of four at most three pixels remain: one pair, then one single. The pair and the
// single take their weight from the table while over4 computes it, so the two must agree for the
// bytes not to depend on a pixel's position. a must arrive clamped.
template <bool DST_OPACITY>
void over_any_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    size_t px = n / 4;
    size_t p = 0;
    const __m128i av = _mm_set1_epi32(a);
    for (; p + 4 <= px; p += 4) over4<DST_OPACITY>(d + 4 * p, s + 4 * p, av);
    for (; p + 2 <= px; p += 2) {
        OverWeights w;
        for (int k = 0; k < 2; ++k) {
            int sa = s[4 * (p + k) + 3];
            int da = d[4 * (p + k) + 3];
            if (DST_OPACITY) da = (a * da) >> 8;
            int A = da + sa - da * sa / 255;
            w.A[k] = uint8_t(A);
            w.c[k] = int16_t(g_blend_lut_div16[A][sa]);
        }
        __m128i wv = _mm_set_epi16(w.c[1], w.c[1], w.c[1], w.c[1], w.c[0], w.c[0], w.c[0], w.c[0]);
        __m128i dv = lo16(load64(d + 4 * p)), sv = lo16(load64(s + 4 * p));
        over_store2(d + 4 * p, _mm_add_epi16(dv, mul_shr8(_mm_sub_epi16(sv, dv), wv)), w);
    }
    for (; p < px; ++p) over_pixel(d + 4 * p, s + 4 * p, DST_OPACITY ? (a * d[4 * p + 3]) >> 8 : d[4 * p + 3]);
}

void over_sse2(uint8_t* d, const uint8_t* s, size_t n) { over_any_sse2<false>(d, s, 256, n); }
void over_dst_opacity_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    over_any_sse2<true>(d, s, clamp_op(a), n);
}

// floor(x * k / 65536) per 32-bit lane for |x| <= 255 and k < 2^17: k is split as
// k1 * 128 + k0 so that one multiply-add of 16-bit pairs gives x * k exactly.
inline __m128i mul_k_shr16(__m128i x16_pixel, int k) {
    // For k = 70000, k1 is 546 and k0 is 112. With x = -100 the pair sums to -7000000, and the
    // arithmetic shift floors it to -107. x * 128 is at most 32640 in size, so it still fits a
    // signed lane.
    int16_t k0 = int16_t(k & 127), k1 = int16_t(k >> 7);
    __m128i x128 = _mm_slli_epi16(x16_pixel, 7);
    __m128i pairs = _mm_unpacklo_epi16(x16_pixel, x128);  // x, x * 128 per lane
    __m128i ks = _mm_set_epi16(k1, k0, k1, k0, k1, k0, k1, k0);
    return _mm_srai_epi32(_mm_madd_epi16(pairs, ks), 16);
}

void over_opacity_sse2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    size_t px = n / 4;
    for (size_t p = 0; p < px; ++p) {
        uint8_t* dp = d + 4 * p;
        int sa = s[4 * p + 3], da = dp[3];
        int A = da + ((a * (sa - da * sa / 255)) >> 8);
        // k can pass 65536: an opaque source at a = 128 over alpha 0 gives A = 127, a weight of
        // 65280 / 127 = 514 and k = 65792. That is why the product is formed in 32-bit lanes.
        int k = a * g_blend_lut_div16[A][sa];
        // le32 reads exactly four bytes, so the last pixel of a row causes no read beyond it.
        __m128i dv = lo16(_mm_cvtsi32_si128(int32_t(le32(dp)))), sv = lo16(_mm_cvtsi32_si128(int32_t(le32(s + 4 * p))));
        __m128i q = _mm_add_epi32(_mm_unpacklo_epi16(dv, _mm_setzero_si128()), mul_k_shr16(_mm_sub_epi16(sv, dv), k));
        __m128i r = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());  // saturated store
        uint32_t v = uint32_t(_mm_cvtsi128_si32(r));
        // Only the three colours are taken from v. Its top byte is the alpha blended as a colour,
        // and the real alpha is A.
        dp[0] = uint8_t(v);
        dp[1] = uint8_t(v >> 8);
        dp[2] = uint8_t(v >> 16);
        dp[3] = uint8_t(A);
    }
}

void over_two_opacity_sse2(uint8_t* d, const uint8_t* s, int32_t a, int32_t b, size_t n) {
    a = clamp_op(a);
    b = clamp_op(b);
    size_t px = n / 4;
    const __m128i bv = _mm_set1_epi16(int16_t(b));
    for (size_t p = 0; p < px; ++p) {
        uint8_t* dp = d + 4 * p;
        int sa = s[4 * p + 3];
        int da = (a * dp[3]) >> 8;
        int A = std::min(255, da + ((b * (sa - ((da * (sa + 1)) >> 8))) >> 8));
        __m128i dv = lo16(_mm_cvtsi32_si128(int32_t(le32(dp)))), sv = lo16(_mm_cvtsi32_si128(int32_t(le32(s + 4 * p))));
        __m128i t = mul_shr8(_mm_sub_epi16(sv, dv), bv);  // floor((s - d) * b / 256)
        // t and sa can give a product of up to 65025 in size with either sign, so the low and high
        // halves are joined into signed 32-bit lanes.
        __m128i y = _mm_mullo_epi16(t, _mm_set1_epi16(int16_t(sa)));
        __m128i yh = _mm_mulhi_epi16(t, _mm_set1_epi16(int16_t(sa)));
        __m128 yf = _mm_cvtepi32_ps(_mm_unpacklo_epi16(y, yh));
        // The quotient of two exact integers below 2^16 is correctly rounded, so truncating
        // the float quotient gives the integer division.
        __m128i q = _mm_cvttps_epi32(_mm_div_ps(yf, _mm_set1_ps(float(A + 1))));
        q = _mm_add_epi32(q, _mm_unpacklo_epi16(dv, _mm_setzero_si128()));
        __m128i r = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
        uint32_t v = uint32_t(_mm_cvtsi128_si32(r));
        dp[0] = uint8_t(v);
        dp[1] = uint8_t(v >> 8);
        dp[2] = uint8_t(v >> 16);
        dp[3] = uint8_t(A);
    }
}

// The slots are filled by position and must keep KernTable's field order. The function has to stay
// constexpr, because the constinit definition of g_kern_table depends on it.
template <KernSet SET>
constexpr KernTable make_sse2() {
    return KernTable{
        zero_sse2,
        fill_bytes_sse2,
        fill_pixels_sse2,
        copy_sse2,
        blend_opacity_sse2<SET>,
        blend_alpha_sse2<SET>,
        blend_alpha_opacity_sse2<SET>,
        SET == KERN_SET_MMX ? mask_threshold_sse2 : mask_transition_sse_sse2,
        crossfade_sse2<SET>,
        add_sat_sse2,
        add_opacity_sse2,
        add_alpha_sse2<SET>,
        add_alpha_opacity_sse2<SET>,
        sub_sat_sse2,
        mul_sse2,
        screen_sse2,
        screen_opacity_sse2,
        max_sse2,
        min_sse2,
        linear_burn_sse2,
        linear_light_sse2,
        half_average_sse2,
        over_sse2,
        over_opacity_sse2,
        over_dst_opacity_sse2,
        over_two_opacity_sse2,
    };
}

}  // namespace

// The MMX set until kern_select runs: constant-initialised, so no slot is ever empty,
// not even for code that runs before main.
constinit KernTable g_kern_table = make_sse2<KERN_SET_MMX>();

// The table is returned by value, so kern_set_table can overlay AVX2 entries on its own copy
// without touching g_kern_table.
KernTable kern_sse2_table(KernSet set) {
    return set == KERN_SET_MMX ? make_sse2<KERN_SET_MMX>() : make_sse2<KERN_SET_SSE>();
}
