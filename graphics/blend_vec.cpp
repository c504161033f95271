// Vector forms of the blend rows whose channel formula can be computed exactly: the same
// body compiled for SSE2 and for AVX2. The dividing modes divide in single precision, which
// is exact for their operands, and soft light takes its square roots the same way.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "graphics/blend.h"
#include "graphics/blend_vec.h"

namespace {

namespace vec_sse2 {

// Wraps the SSE2 and AVX2 intrinsics in two structs with the same member names and includes the
// shared row body after each, so the row templates exist once for 16-byte and once for 32-byte
// blocks. Pixel bytes are loaded, widened by lo16 and hi16 to 16-bit lanes, blended and packed
// back, while some rows stay on whole bytes. A member the body uses has to exist in both structs
// with the same result per lane, or the two widths would draw different pixels. blend_vec_overlay
// chooses which of the two sets goes into the row table.
struct V {
    using R = __m128i;
    static constexpr size_t B = 16;
    // Unaligned on purpose: a row may start at any address, and the tail split depends only on the
    // byte count.
    static R load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static R zero() { return _mm_setzero_si128(); }
    static R set16(int v) { return _mm_set1_epi16(int16_t(v)); }
    static R add(R a, R b) { return _mm_add_epi16(a, b); }
    static R sub(R a, R b) { return _mm_sub_epi16(a, b); }
    static R mullo(R a, R b) { return _mm_mullo_epi16(a, b); }
    // Signed, since it multiplies differences that may be negative. With mullo it rebuilds a
    // floored product >> 8: -100 * 128 = -12800 has the halves 0xFFFF and 0xCE00, which join to
    // 0xFFCE = -50.
    static R mulhi(R a, R b) { return _mm_mulhi_epi16(a, b); }
    // Unsigned, for operands of 32768 and more, such as the product s * d of up to 65025 and the
    // multiplier 0x8081 in div255; the signed form would read both as negative.
    static R mulhu(R a, R b) { return _mm_mulhi_epu16(a, b); }
    // The shift must bring in zeros: mul_shr8 ORs the high half of the product into the upper
    // byte, and copied sign bits would spoil it.
    static R srl8(R a) { return _mm_srli_epi16(a, 8); }
    static R sll8(R a) { return _mm_slli_epi16(a, 8); }
    static R min(R a, R b) { return _mm_min_epi16(a, b); }
    static R max(R a, R b) { return _mm_max_epi16(a, b); }
    static R cmplt(R a, R b) { return _mm_cmplt_epi16(a, b); }
    static R cmpgt(R a, R b) { return _mm_cmpgt_epi16(a, b); }
    static R cmpeq(R a, R b) { return _mm_cmpeq_epi16(a, b); }
    static R and_(R a, R b) { return _mm_and_si128(a, b); }
    static R or_(R a, R b) { return _mm_or_si128(a, b); }
    // The first operand is the inverted one: andnot(small_d, high_s) selects lanes where high_s
    // holds and small_d does not.
    static R andnot(R m, R b) { return _mm_andnot_si128(m, b); }
    // a where the mask's lanes are all ones, else b.
    static R blend(R m, R a, R b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    // Stops at 0 instead of wrapping, which gives vivid light its zero for negative numerators: s
    // = 10, d = 100 makes 120 - 255, so 0.
    static R subsu16(R a, R b) { return _mm_subs_epu16(a, b); }
    // A pixel's top byte into the high byte of both its 16-bit lanes, or of its first only.
    static R top_to_lanes(R v) {
        // The weight sits in the high byte of a lane, that is times 256, so that mulhu yields the
        // product >> 8 directly: 100 with weight 128 becomes 100 * 32768 >> 16 = 50.
        const R top = _mm_and_si128(v, _mm_set1_epi32(int32_t(0xFF000000u)));
        return _mm_or_si128(top, _mm_srli_epi32(top, 16));
    }
    // The pixel's second lane stays zero, so the odd-byte product weighs green by the source alpha
    // and adds nothing to the destination's alpha.
    static R top_to_lane0(R v) { return _mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(int32_t(0xFF000000u))), 16); }
    static R lo16(R v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
    static R hi16(R v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
    // Saturates signed lanes to a byte: -3 becomes 0 and 300 becomes 255.
    static R pack(R lo, R hi) { return _mm_packus_epi16(lo, hi); }
    // Selector 0xFF picks lane 3 for all four places; the low and high shuffles handle one pixel
    // each, so an alpha never reaches its neighbour.
    static R alpha_lanes(R px16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF); }
    static R alpha_bytes() { return _mm_set1_epi32(int32_t(0xFF000000u)); }
    static R load_px32(const int32_t* w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)); }
    // The ramp entries of four mask pixels (their blue bytes), straight into the lanes.
    static R ramp(const uint8_t* m, const int32_t* ramp) {
        // SSE2 has no gather, so four scalar reads are needed; the mask advances four bytes per
        // pixel, and setr keeps the first pixel in the lowest lane.
        return _mm_setr_epi32(ramp[m[0]], ramp[m[4]], ramp[m[8]], ramp[m[12]]);
    }
    // A per-pixel 32-bit value into the four 16-bit lanes of its pixel, in lo16's and hi16's order.
    static R px_lo(R w) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi32(w, w), 0), 0); }
    // Keeps only the low 16 bits of each value, enough for the mask weights, which ramp_weights
    // holds to 0..256.
    static R px_hi(R w) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi32(w, w), 0), 0); }
    // Whole bytes and 32-bit lanes.
    static R set8(int v) { return _mm_set1_epi8(int8_t(v)); }
    static R set32(int v) { return _mm_set1_epi32(v); }
    static R cmpgt32(R a, R b) { return _mm_cmpgt_epi32(a, b); }
    static R xor_(R a, R b) { return _mm_xor_si128(a, b); }
    // Wraps modulo 256, which linear light relies on: for s = 200, s + s becomes 144, exactly 2s -
    // 256.
    static R add8(R a, R b) { return _mm_add_epi8(a, b); }
    static R sub8(R a, R b) { return _mm_sub_epi8(a, b); }
    // Clips at 255, so pin light's doubled source of 128 or more never limits d in the minimum.
    static R adds8(R a, R b) { return _mm_adds_epu8(a, b); }
    static R subs8(R a, R b) { return _mm_subs_epu8(a, b); }
    static R min8(R a, R b) { return _mm_min_epu8(a, b); }
    static R max8(R a, R b) { return _mm_max_epu8(a, b); }
    static R neg8(R a) { return _mm_cmplt_epi8(a, _mm_setzero_si128()); }  // bytes 128..255
    // In the add row a 32-bit lane holds at most 255 * 256 = 65280 before this shift, so the
    // 16-bit mullo loses nothing.
    static R srl32_8(R a) { return _mm_srli_epi32(a, 8); }
    static R srl32_24(R a) { return _mm_srli_epi32(a, 24); }
    static R sll32_8(R a) { return _mm_slli_epi32(a, 8); }
    static R sll32_24(R a) { return _mm_slli_epi32(a, 24); }
    // 16-bit lanes to 32-bit ones (zero- or sign-extended) and floats, and back.
    using F = __m128;
    static R lo32(R v) { return _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
    static R hi32(R v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }
    static R lo32s(R v) { return _mm_unpacklo_epi16(v, _mm_srai_epi16(v, 15)); }
    static R hi32s(R v) { return _mm_unpackhi_epi16(v, _mm_srai_epi16(v, 15)); }
    // Saturation matters for large quotients: 255 * 255 / 0.5 = 130050 becomes 32767, which the
    // later minimum turns into 255, where plain truncation to 16 bits would leave a negative
    // value.
    static R pack32(R lo, R hi) { return _mm_packs_epi32(lo, hi); }
    static F tof(R v) { return _mm_cvtepi32_ps(v); }
    // Drops the fraction toward zero whatever rounding mode is set, as C integer division does:
    // 25500 / 110 = 231.8 gives 231.
    static R trunc(F v) { return _mm_cvttps_epi32(v); }
    static F fset(float v) { return _mm_set1_ps(v); }
    static F fmul(F a, F b) { return _mm_mul_ps(a, b); }
    static F fdiv(F a, F b) { return _mm_div_ps(a, b); }
    static F fmin(F a, F b) { return _mm_min_ps(a, b); }
    static F fmax(F a, F b) { return _mm_max_ps(a, b); }
    static F fsub(F a, F b) { return _mm_sub_ps(a, b); }
    static F fsqrt(F a) { return _mm_sqrt_ps(a); }
    static R sll3(R a) { return _mm_slli_epi16(a, 3); }
    // Finishes div255: mulhu has already shifted by 16, and 7 more make 23. For x = 255 the high
    // half is 128, and 128 >> 7 = 1.
    static R srl7(R a) { return _mm_srli_epi16(a, 7); }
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

// The 32-byte counterpart. Many AVX2 instructions work inside each 128-bit half, so an operation
// that moves data between lanes has to keep the pixel order lo16, hi16 and pack agree on.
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
    // AVX2 offers only greater-than for integers, so the operands are swapped.
    static R cmplt(R a, R b) { return _mm256_cmpgt_epi16(b, a); }
    static R cmpgt(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
    static R cmpeq(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
    static R and_(R a, R b) { return _mm256_and_si256(a, b); }
    static R or_(R a, R b) { return _mm256_or_si256(a, b); }
    static R andnot(R m, R b) { return _mm256_andnot_si256(m, b); }
    // Chooses by the top bit of each mask byte and takes the fallback first; masks must be all
    // ones or all zeros per lane to match the SSE2 bitwise form.
    static R blend(R m, R a, R b) { return _mm256_blendv_epi8(b, a, m); }
    static R subsu16(R a, R b) { return _mm256_subs_epu16(a, b); }
    static R top_to_lanes(R v) {
        // An index of -1 writes zero and 3, 7, 11 and 15 are the alpha bytes, so one shuffle does
        // the work of the SSE2 mask, shift and OR. It acts per half, hence the same pattern in
        // both.
        const __m128i c = _mm_setr_epi8(-1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15);
        return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(c));
    }
    static R top_to_lane0(R v) {
        const __m128i c = _mm_setr_epi8(-1, 3, -1, -1, -1, 7, -1, -1, -1, 11, -1, -1, -1, 15, -1, -1);
        return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(c));
    }
    // Unpacking and packing both work within each 128-bit half, so they undo each other.
    static R lo16(R v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
    static R hi16(R v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
    static R pack(R lo, R hi) { return _mm256_packus_epi16(lo, hi); }
    static R alpha_lanes(R px16) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(px16, 0xFF), 0xFF); }
    static R alpha_bytes() { return _mm256_set1_epi32(int32_t(0xFF000000u)); }
    static R load_px32(const int32_t* w) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)); }
    static R ramp(const uint8_t* m, const int32_t* ramp) {
        // Keeps the lowest byte of each mask pixel as an index of 0..255; the gather's scale of 4
        // is the size of a ramp entry. The load reads a full 32 bytes of mask, so callers need a
        // whole block left.
        const R idx = _mm256_and_si256(load(m), _mm256_set1_epi32(0xFF));
        return _mm256_i32gather_epi32(ramp, idx, 4);
    }
    static R px_lo(R w) {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(_mm256_unpacklo_epi32(w, w), 0), 0);
    }
    static R px_hi(R w) {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(_mm256_unpackhi_epi32(w, w), 0), 0);
    }
    static R set8(int v) { return _mm256_set1_epi8(int8_t(v)); }
    static R set32(int v) { return _mm256_set1_epi32(v); }
    static R cmpgt32(R a, R b) { return _mm256_cmpgt_epi32(a, b); }
    static R xor_(R a, R b) { return _mm256_xor_si256(a, b); }
    static R add8(R a, R b) { return _mm256_add_epi8(a, b); }
    static R sub8(R a, R b) { return _mm256_sub_epi8(a, b); }
    static R adds8(R a, R b) { return _mm256_adds_epu8(a, b); }
    static R subs8(R a, R b) { return _mm256_subs_epu8(a, b); }
    static R min8(R a, R b) { return _mm256_min_epu8(a, b); }
    static R max8(R a, R b) { return _mm256_max_epu8(a, b); }
    static R neg8(R a) { return _mm256_cmpgt_epi8(_mm256_setzero_si256(), a); }
    static R srl32_8(R a) { return _mm256_srli_epi32(a, 8); }
    static R srl32_24(R a) { return _mm256_srli_epi32(a, 24); }
    static R sll32_8(R a) { return _mm256_slli_epi32(a, 8); }
    static R sll32_24(R a) { return _mm256_slli_epi32(a, 24); }
    // Within each 128-bit half, as the 16-bit unpacking; pack32 undoes them.
    using F = __m256;
    static R lo32(R v) { return _mm256_unpacklo_epi16(v, _mm256_setzero_si256()); }
    static R hi32(R v) { return _mm256_unpackhi_epi16(v, _mm256_setzero_si256()); }
    static R lo32s(R v) { return _mm256_unpacklo_epi16(v, _mm256_srai_epi16(v, 15)); }
    static R hi32s(R v) { return _mm256_unpackhi_epi16(v, _mm256_srai_epi16(v, 15)); }
    static R pack32(R lo, R hi) { return _mm256_packs_epi32(lo, hi); }
    static F tof(R v) { return _mm256_cvtepi32_ps(v); }
    static R trunc(F v) { return _mm256_cvttps_epi32(v); }
    static F fset(float v) { return _mm256_set1_ps(v); }
    static F fmul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F fdiv(F a, F b) { return _mm256_div_ps(a, b); }
    static F fmin(F a, F b) { return _mm256_min_ps(a, b); }
    static F fmax(F a, F b) { return _mm256_max_ps(a, b); }
    static F fsub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F fsqrt(F a) { return _mm256_sqrt_ps(a); }
    static R sll3(R a) { return _mm256_slli_epi16(a, 3); }
    static R srl7(R a) { return _mm256_srli_epi16(a, 7); }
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

// The table passed in must still hold the plain routines, because overlay first saves it in s_ref
// for the row tails; with vector rows already in place, a tail would call its own routine without
// end. Pass avx2 as true only on a CPU that has it. Each namespace keeps its own s_ref, so the two
// sets do not disturb each other.
void blend_vec_overlay(BlendRowTable* table, bool avx2) {
    if (avx2) vec_avx2::overlay(table);
    else vec_sse2::overlay(table);
}
