// AVX2 forms of the frame's hottest kernels, installed by kern_select when the processor
// has AVX2. Each runs whole 32-byte blocks from the start of the row and hands the rest to
// the set's SSE2 form; blocks are multiples of every group size, so the group structure
// (and with it every byte) stays the set's.
#include <immintrin.h>

#include "graphics/kern_impl.h"
#include "graphics/kern_sse2.h"

#define KV_AVX2 __attribute__((target("avx2")))

namespace {

KernTable s_rest[2];  // the SSE2 forms of each set, for what the blocks leave

KV_AVX2 inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KV_AVX2 inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
KV_AVX2 inline __m256i lo16(__m256i v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
KV_AVX2 inline __m256i hi16(__m256i v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
KV_AVX2 inline __m256i mul_shr8(__m256i x, __m256i w) {
    return _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(x, w), 8),
                           _mm256_slli_epi16(_mm256_mulhi_epi16(x, w), 8));
}
KV_AVX2 inline __m256i alpha_lanes(__m256i px16) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px16, 0xFF), 0xFF);
}

template <KernSet SET>
KV_AVX2 inline __m256i crossfade32(__m256i r1, __m256i r2, int32_t a) {
    if (a == 128) {
        __m256i avg = _mm256_avg_epu8(r1, r2);
        if (SET == KERN_SET_SSE) return avg;
        return _mm256_sub_epi8(avg, _mm256_and_si256(_mm256_or_si256(r1, r2), _mm256_set1_epi8(1)));
    }
    __m256i w = _mm256_set1_epi16(int16_t(a));
    __m256i l1 = lo16(r1), h1 = hi16(r1);
    __m256i lo = _mm256_add_epi16(l1, mul_shr8(_mm256_sub_epi16(lo16(r2), l1), w));
    __m256i hi = _mm256_add_epi16(h1, mul_shr8(_mm256_sub_epi16(hi16(r2), h1), w));
    return _mm256_packus_epi16(lo, hi);
}

template <KernSet SET>
KV_AVX2 void crossfade_avx2(uint8_t* out, const uint8_t* r1, const uint8_t* r2, int32_t a, size_t n) {
    a = kern_detail::clamp_op(a);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) store(out + i, crossfade32<SET>(load(r1 + i), load(r2 + i), a));
    s_rest[SET].kern_crossfade(out + i, r1 + i, r2 + i, a, n - i);
}

template <KernSet SET>
KV_AVX2 void blend_opacity_avx2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    crossfade_avx2<SET>(d, d, s, a, n);
}

template <KernSet SET>
KV_AVX2 inline __m256i alpha_mix16(__m256i d, __m256i s, __m256i w) {
    __m256i dw = _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(256), w));
    __m256i sw = _mm256_mullo_epi16(s, _mm256_add_epi16(w, _mm256_set1_epi16(1)));
    if (SET == KERN_SET_MMX) return _mm256_srli_epi16(_mm256_adds_epu16(dw, sw), 8);
    return _mm256_add_epi16(_mm256_srli_epi16(dw, 8), _mm256_srli_epi16(sw, 8));
}

template <KernSet SET, bool OPACITY>
KV_AVX2 size_t blend_alpha_blocks(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    // Only whole pixel pairs go through the blocks; an odd last pixel is the tail's.
    size_t g = (n / 8) * 8;
    __m256i av = _mm256_set1_epi16(int16_t(a));
    size_t i = 0;
    for (; i + 32 <= g; i += 32) {
        __m256i dv = load(d + i), sv = load(s + i);
        __m256i sl = lo16(sv), sh = hi16(sv);
        __m256i wl = alpha_lanes(sl), wh = alpha_lanes(sh);
        if (OPACITY) {
            wl = _mm256_srli_epi16(_mm256_mullo_epi16(wl, av), 8);
            wh = _mm256_srli_epi16(_mm256_mullo_epi16(wh, av), 8);
        }
        store(d + i, _mm256_packus_epi16(alpha_mix16<SET>(lo16(dv), sl, wl), alpha_mix16<SET>(hi16(dv), sh, wh)));
    }
    return i;
}

template <KernSet SET>
KV_AVX2 void blend_alpha_avx2(uint8_t* d, const uint8_t* s, size_t n) {
    size_t i = blend_alpha_blocks<SET, false>(d, s, 256, n);
    s_rest[SET].kern_blend_alpha(d + i, s + i, n - i);
}

template <KernSet SET>
KV_AVX2 void blend_alpha_opacity_avx2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = kern_detail::clamp_op(a);
    size_t i = blend_alpha_blocks<SET, true>(d, s, a, n);
    s_rest[SET].kern_blend_alpha_opacity(d + i, s + i, a, n - i);
}

template <KernSet SET>
KV_AVX2 void add_sat_avx2(uint8_t* d, const uint8_t* s, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) store(d + i, _mm256_adds_epu8(load(d + i), load(s + i)));
    s_rest[SET].kern_add_sat(d + i, s + i, n - i);
}

template <KernSet SET>
KV_AVX2 void add_opacity_avx2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = kern_detail::clamp_op(a);
    size_t g = n & ~size_t(7);
    __m256i av = _mm256_set1_epi16(int16_t(a));
    size_t i = 0;
    for (; i + 32 <= g; i += 32) {
        __m256i sv = load(s + i);
        __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(lo16(sv), av), 8);
        __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(hi16(sv), av), 8);
        store(d + i, _mm256_adds_epu8(load(d + i), _mm256_packus_epi16(lo, hi)));
    }
    s_rest[SET].kern_add_opacity(d + i, s + i, a, n - i);
}

// Eight pixels of over, weights included. The weight 256 * sa / A comes from a refined
// reciprocal: its error stays below 1e-4 of the quotient's 0..256, and 1/512 is added
// before truncating, which never reaches the next whole number since a quotient that is
// not whole (A <= 255) lies at least 1 / 255 below it. So it matches the table's division.
template <bool DST_OPACITY>
KV_AVX2 inline void over8(uint8_t* dp, const uint8_t* sp, __m256i av) {
    const __m256i s = load(sp), d = load(dp);
    // Alphas in 32-bit lanes whose high halves stay 0, so 16-bit arithmetic serves.
    const __m256i sa = _mm256_srli_epi32(s, 24);
    __m256i da = _mm256_srli_epi32(d, 24);
    if (DST_OPACITY) da = _mm256_srli_epi32(_mm256_mullo_epi16(da, av), 8);
    const __m256i x = _mm256_mullo_epi16(da, sa);
    const __m256i q =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
    const __m256i A = _mm256_sub_epi32(_mm256_add_epi32(da, sa), q);
    // A is 0 only with sa 0, whose weight is 0 either way.
    const __m256 den = _mm256_cvtepi32_ps(_mm256_max_epi32(A, _mm256_set1_epi32(1)));
    __m256 r = _mm256_rcp_ps(den);
    r = _mm256_mul_ps(r, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(den, r)));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(sa, 8)), r),
                                   _mm256_set1_ps(1.0f / 512));
    const __m256i c = _mm256_cvttps_epi32(v);
    // Each pixel's weight into its four 16-bit lanes, in the order lo16 and hi16 take pixels.
    const __m256i wlo = _mm256_shuffle_epi8(
        c, _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5));
    const __m256i whi = _mm256_shuffle_epi8(c, _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8,
                                                                9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13));
    // d + floor((s - d) * c / 256) = floor((d * (256 - c) + s * c) / 256), at most 65280.
    const __m256i k256 = _mm256_set1_epi16(256);
    const __m256i rl = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lo16(d), _mm256_sub_epi16(k256, wlo)),
                                                          _mm256_mullo_epi16(lo16(s), wlo)),
                                         8);
    const __m256i rh = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(hi16(d), _mm256_sub_epi16(k256, whi)),
                                                          _mm256_mullo_epi16(hi16(s), whi)),
                                         8);
    const __m256i rgb = _mm256_and_si256(_mm256_packus_epi16(rl, rh), _mm256_set1_epi32(0x00FFFFFF));
    store(dp, _mm256_or_si256(rgb, _mm256_slli_epi32(A, 24)));
}

template <KernSet SET>
KV_AVX2 void over_avx2(uint8_t* d, const uint8_t* s, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) over8<false>(d + i, s + i, _mm256_setzero_si256());
    s_rest[SET].kern_over(d + i, s + i, n - i);
}

template <KernSet SET>
KV_AVX2 void over_dst_opacity_avx2(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = kern_detail::clamp_op(a);
    const __m256i av = _mm256_set1_epi32(a);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) over8<true>(d + i, s + i, av);
    s_rest[SET].kern_over_dst_opacity(d + i, s + i, a, n - i);
}

template <KernSet SET>
void overlay(KernTable* t) {
    s_rest[SET] = kern_sse2_table(SET);
    t->kern_blend_opacity = blend_opacity_avx2<SET>;
    t->kern_crossfade = crossfade_avx2<SET>;
    t->kern_blend_alpha = blend_alpha_avx2<SET>;
    t->kern_blend_alpha_opacity = blend_alpha_opacity_avx2<SET>;
    t->kern_add_sat = add_sat_avx2<SET>;
    t->kern_add_opacity = add_opacity_avx2<SET>;
    t->kern_over = over_avx2<SET>;
    t->kern_over_dst_opacity = over_dst_opacity_avx2<SET>;
}

}  // namespace

void kern_avx2_overlay(KernTable* table, KernSet set) {
    if (set == KERN_SET_MMX) overlay<KERN_SET_MMX>(table);
    else overlay<KERN_SET_SSE>(table);
}
