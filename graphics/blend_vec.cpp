// Vector forms of the blend rows whose channel formula is exact integer arithmetic: the
// same body compiled for SSE2 and for AVX2. The modes that need a division or a square
// root keep their lookup-table rows.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "graphics/blend.h"
#include "graphics/blend_vec.h"

namespace {

namespace vec_sse2 {

struct V {
    using R = __m128i;
    static constexpr size_t B = 16;
    static R load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static R zero() { return _mm_setzero_si128(); }
    static R set16(int v) { return _mm_set1_epi16(int16_t(v)); }
    static R add(R a, R b) { return _mm_add_epi16(a, b); }
    static R sub(R a, R b) { return _mm_sub_epi16(a, b); }
    static R mullo(R a, R b) { return _mm_mullo_epi16(a, b); }
    static R mulhi(R a, R b) { return _mm_mulhi_epi16(a, b); }
    static R mulhu(R a, R b) { return _mm_mulhi_epu16(a, b); }
    static R srl8(R a) { return _mm_srli_epi16(a, 8); }
    static R sll8(R a) { return _mm_slli_epi16(a, 8); }
    static R min(R a, R b) { return _mm_min_epi16(a, b); }
    static R max(R a, R b) { return _mm_max_epi16(a, b); }
    static R cmplt(R a, R b) { return _mm_cmplt_epi16(a, b); }
    static R cmpgt(R a, R b) { return _mm_cmpgt_epi16(a, b); }
    static R cmpeq(R a, R b) { return _mm_cmpeq_epi16(a, b); }
    static R and_(R a, R b) { return _mm_and_si128(a, b); }
    static R or_(R a, R b) { return _mm_or_si128(a, b); }
    static R andnot(R m, R b) { return _mm_andnot_si128(m, b); }
    static R lo16(R v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
    static R hi16(R v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
    static R pack(R lo, R hi) { return _mm_packus_epi16(lo, hi); }
    static R alpha_lanes(R px16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF); }
    static R alpha_bytes() { return _mm_set1_epi32(int32_t(0xFF000000u)); }
    static R load_px32(const int32_t* w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)); }
    // A per-pixel 32-bit value into the four 16-bit lanes of its pixel, in lo16's and hi16's order.
    static R px_lo(R w) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi32(w, w), 0), 0); }
    static R px_hi(R w) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi32(w, w), 0), 0); }
};
using R = V::R;
#include "graphics/blend_vec_body.h"

}  // namespace vec_sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace vec_avx2 {

struct V {
    using R = __m256i;
    static constexpr size_t B = 32;
    static R load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint8_t* p, R v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static R zero() { return _mm256_setzero_si256(); }
    static R set16(int v) { return _mm256_set1_epi16(int16_t(v)); }
    static R add(R a, R b) { return _mm256_add_epi16(a, b); }
    static R sub(R a, R b) { return _mm256_sub_epi16(a, b); }
    static R mullo(R a, R b) { return _mm256_mullo_epi16(a, b); }
    static R mulhi(R a, R b) { return _mm256_mulhi_epi16(a, b); }
    static R mulhu(R a, R b) { return _mm256_mulhi_epu16(a, b); }
    static R srl8(R a) { return _mm256_srli_epi16(a, 8); }
    static R sll8(R a) { return _mm256_slli_epi16(a, 8); }
    static R min(R a, R b) { return _mm256_min_epi16(a, b); }
    static R max(R a, R b) { return _mm256_max_epi16(a, b); }
    static R cmplt(R a, R b) { return _mm256_cmpgt_epi16(b, a); }
    static R cmpgt(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
    static R cmpeq(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
    static R and_(R a, R b) { return _mm256_and_si256(a, b); }
    static R or_(R a, R b) { return _mm256_or_si256(a, b); }
    static R andnot(R m, R b) { return _mm256_andnot_si256(m, b); }
    // Unpacking and packing both work within each 128-bit half, so they undo each other.
    static R lo16(R v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
    static R hi16(R v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
    static R pack(R lo, R hi) { return _mm256_packus_epi16(lo, hi); }
    static R alpha_lanes(R px16) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px16, 0xFF), 0xFF); }
    static R alpha_bytes() { return _mm256_set1_epi32(int32_t(0xFF000000u)); }
    static R load_px32(const int32_t* w) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)); }
    static R px_lo(R w) {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(_mm256_unpacklo_epi32(w, w), 0), 0);
    }
    static R px_hi(R w) {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(_mm256_unpackhi_epi32(w, w), 0), 0);
    }
};
using R = V::R;
#include "graphics/blend_vec_body.h"

}  // namespace vec_avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

void blend_vec_overlay(BlendRowTable* table, bool avx2) {
    if (avx2) vec_avx2::overlay(table);
    else vec_sse2::overlay(table);
}
