// SSE2 building blocks shared by the vector kernels.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace kern_simd {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// floor(x * w / 256) for signed 16-bit x and w whose exact quotient fits in 16 bits:
// the 32-bit product's middle 16 bits.
inline __m128i mul_shr8(__m128i x, __m128i w) {
    return _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(x, w), 8), _mm_slli_epi16(_mm_mulhi_epi16(x, w), 8));
}
// The same for unsigned lanes (products up to 65536 * 255).
inline __m128i mul_shr8_u(__m128i x, __m128i w) {
    return _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(x, w), 8), _mm_slli_epi16(_mm_mulhi_epu16(x, w), 8));
}
// floor(x / 255) for 0 <= x <= 65535.
inline __m128i div255(__m128i x) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}
// Each pixel's alpha lane copied into its four 16-bit lanes (two pixels per register).
inline __m128i alpha_lanes(__m128i px16) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF);
}
// 16-bit lanes: 0xFFFF on the alpha lane of each pixel.
inline __m128i alpha_lane_mask() { return _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0); }
inline __m128i alpha_byte_mask() { return _mm_set1_epi32(int32_t(0xFF000000u)); }

inline __m128i lo16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i hi16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline __m128i select(__m128i mask, __m128i a, __m128i b) {  // mask ? a : b
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

}  // namespace kern_simd
