#include "platform/movie_yuv.h"

#include <algorithm>
#include <atomic>

#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_YUV_X86 1
#define KV_AVX2 __attribute__((target("avx2")))
#endif

namespace {

// Fixed point in 1/64 of a level. Luma: (Y << 8) x CY >> 16 = Y x 255/219 x 64. Chroma:
// ((C - 128) << 8) x K, rounded >> 15 = (C - 128) x k x 64. The sum is offset so that the
// final >> 6 rounds, saturated to 16 bits (only ever past 255, which stays 255).
constexpr int32_t CY = 19074;      // 255/219 x 64 x 256
constexpr int32_t OFF_Y = 1160;    // 16 x 255/219 x 64, less the rounding half (32)
constexpr int32_t CB_B = 16525;    // 1.772 x 255/224 x 8192
constexpr int32_t CR_R = 13075;    // 1.402 x 255/224 x 8192
constexpr int32_t CB_G = -3209;    // -(1.772 x 0.114 / 0.587) x 255/224 x 8192
constexpr int32_t CR_G = -6660;    // -(1.402 x 0.299 / 0.587) x 255/224 x 8192

inline int32_t mulhrs(int32_t a, int32_t b) { return (a * b + 0x4000) >> 15; }
inline int32_t sat16(int32_t v) { return std::clamp(v, -32768, 32767); }
inline uint8_t level(int32_t y, int32_t term) { return uint8_t(std::clamp(sat16(y + term) >> 6, 0, 255)); }

// Pixels [x0, w) of one row, one at a time, with the vector path's arithmetic bit for bit.
void row_tail(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, uint8_t* d, int32_t x0, int32_t w) {
    for (int32_t x = x0; x < w; ++x) {
        const int32_t y = ((int32_t(ys[x]) << 8) * CY >> 16) - OFF_Y;
        const int32_t u = (int32_t(us[x >> 1]) - 128) * 256, v = (int32_t(vs[x >> 1]) - 128) * 256;
        uint8_t* p = d + size_t(x) * 4;
        p[0] = level(y, mulhrs(u, CB_B));
        p[1] = level(y, mulhrs(u, CB_G) + mulhrs(v, CR_G));
        p[2] = level(y, mulhrs(v, CR_R));
        p[3] = 255;
    }
}

#ifdef KV_YUV_X86
// One channel of 32 pixels, as bytes in pixel order: luma of the even and the odd pixels
// plus their shared chroma term.
KV_AVX2 inline __m256i channel(__m256i ye, __m256i yo, __m256i t, __m256i order) {
    const __m256i e = _mm256_srai_epi16(_mm256_adds_epi16(ye, t), 6);
    const __m256i o = _mm256_srai_epi16(_mm256_adds_epi16(yo, t), 6);
    return _mm256_shuffle_epi8(_mm256_packus_epi16(e, o), order);
}

// Streaming stores write around the caches, without first reading the lines they fill.
template <bool STREAM>
KV_AVX2 inline void put(__m256i* p, __m256i v) {
    if constexpr (STREAM) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        if ((a & 31) == 0) {
            _mm256_stream_si256(p, v);
            return;
        }
        if ((a & 15) == 0) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
            _mm_stream_si128(reinterpret_cast<__m128i*>(p) + 1, _mm256_extracti128_si256(v, 1));
            return;
        }
    }
    _mm256_storeu_si256(p, v);
}

// 16 chroma samples, spread as below, as (C - 128) << 8.
KV_AVX2 inline __m256i chroma16(const uint8_t* c, __m256i spread) {
    const __m256i wide = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    return _mm256_xor_si256(_mm256_slli_epi16(_mm256_permutevar8x32_epi32(wide, spread), 8),
                            _mm256_set1_epi16(int16_t(0x8000)));
}

// 32 pixels of up to two rows that share their chroma: 16 Cb and 16 Cr samples.
template <bool STREAM>
KV_AVX2 inline void block32(const uint8_t* y0, const uint8_t* y1, const uint8_t* us, const uint8_t* vs, uint8_t* d0,
                            uint8_t* d1) {
    // Luma and chroma are spread over the two lanes by 4-pixel groups (lane 0: pixels 0-3,
    // 8-11, 16-19, 24-27; lane 1 the groups between), so that the in-lane interleaving at the
    // end yields eight pixels in order per store. Chroma sample k sits in the 16-bit lane of
    // luma pair (2k, 2k + 1).
    const __m256i spread = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i u = chroma16(us, spread), v = chroma16(vs, spread);
    const __m256i tb = _mm256_mulhrs_epi16(u, _mm256_set1_epi16(int16_t(CB_B)));
    const __m256i tr = _mm256_mulhrs_epi16(v, _mm256_set1_epi16(int16_t(CR_R)));
    const __m256i tg = _mm256_add_epi16(_mm256_mulhrs_epi16(u, _mm256_set1_epi16(int16_t(CB_G))),
                                        _mm256_mulhrs_epi16(v, _mm256_set1_epi16(int16_t(CR_G))));
    // Bytes (even pixels, odd pixels) of each lane back into pixel order.
    const __m256i order =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6,
                         14, 7, 15);
    const __m256i alpha = _mm256_set1_epi8(-1);
    const __m256i cy = _mm256_set1_epi16(int16_t(CY)), off = _mm256_set1_epi16(int16_t(OFF_Y));
    for (int i = 0; i < 2; ++i) {
        const uint8_t* ys = i == 0 ? y0 : y1;
        uint8_t* d = i == 0 ? d0 : d1;
        if (!d) continue;
        const __m256i yv =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys)), spread);
        const __m256i ye = _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(yv, 8), cy), off);
        const __m256i yo = _mm256_sub_epi16(
            _mm256_mulhi_epu16(_mm256_and_si256(yv, _mm256_set1_epi16(int16_t(0xFF00))), cy), off);
        const __m256i b = channel(ye, yo, tb, order), g = channel(ye, yo, tg, order), r = channel(ye, yo, tr, order);
        const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
        const __m256i ra_lo = _mm256_unpacklo_epi8(r, alpha), ra_hi = _mm256_unpackhi_epi8(r, alpha);
        auto* out = reinterpret_cast<__m256i*>(d);
        put<STREAM>(out + 0, _mm256_unpacklo_epi16(bg_lo, ra_lo));
        put<STREAM>(out + 1, _mm256_unpackhi_epi16(bg_lo, ra_lo));
        put<STREAM>(out + 2, _mm256_unpacklo_epi16(bg_hi, ra_hi));
        put<STREAM>(out + 3, _mm256_unpackhi_epi16(bg_hi, ra_hi));
    }
}

template <bool STREAM>
KV_AVX2 void rows_avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* us, const uint8_t* vs, uint8_t* d0,
                       uint8_t* d1, int32_t w) {
    int32_t x = 0;
    for (; x + 32 <= w; x += 32)
        block32<STREAM>(y0 + x, y1 + x, us + x / 2, vs + x / 2, d0 ? d0 + size_t(x) * 4 : nullptr,
                d1 ? d1 + size_t(x) * 4 : nullptr);
    if (d0) row_tail(y0, us, vs, d0, x, w);
    if (d1) row_tail(y1, us, vs, d1, x, w);
}
#endif

bool detect() {
#ifdef KV_YUV_X86
    return plat_cpu_has_avx2(plat_cpuid);
#else
    return false;
#endif
}

const bool s_has_avx2 = detect();
std::atomic<bool> s_fast{s_has_avx2};

struct Buffer {
    uint8_t* dst;
    ptrdiff_t stride;
};
uint8_t* buffer_row(void* ctx, int32_t r) {
    auto* b = static_cast<Buffer*>(ctx);
    return b->dst + b->stride * r;
}

}  // namespace

bool plat_yuv420_fast() { return s_fast.load(std::memory_order_relaxed); }
void plat_yuv420_set_fast(bool on) { s_fast.store(on && s_has_avx2, std::memory_order_relaxed); }

namespace {

void convert(const PlatYuvPicture& pic, PlatYuvRowFn row, void* ctx, bool stream) {
    const bool fast = plat_yuv420_fast();
    for (int32_t r = 0; r < pic.h; r += 2) {
        const uint8_t* y0 = pic.plane[0] + pic.stride[0] * r;
        const bool pair = r + 1 < pic.h;
        const uint8_t* y1 = pair ? y0 + pic.stride[0] : y0;
        const uint8_t* us = pic.plane[1] + pic.stride[1] * (r / 2);
        const uint8_t* vs = pic.plane[2] + pic.stride[2] * (r / 2);
        uint8_t* d0 = row(ctx, r);
        uint8_t* d1 = pair ? row(ctx, r + 1) : nullptr;
#ifdef KV_YUV_X86
        if (fast) {
            if (stream)
                rows_avx2<true>(y0, y1, us, vs, d0, d1, pic.w);
            else
                rows_avx2<false>(y0, y1, us, vs, d0, d1, pic.w);
            continue;
        }
#endif
        if (d0) row_tail(y0, us, vs, d0, 0, pic.w);
        if (d1) row_tail(y1, us, vs, d1, 0, pic.w);
    }
#ifdef KV_YUV_X86
    // Streamed bytes are ordered before whatever hands the picture on.
    if (fast && stream) _mm_sfence();
#endif
}

}  // namespace

void plat_yuv420_bgra(const PlatYuvPicture& pic, PlatYuvRowFn row, void* ctx) { convert(pic, row, ctx, false); }

void plat_yuv420_bgra_buffer(const PlatYuvPicture& pic, uint8_t* dst, ptrdiff_t dst_stride, bool stream) {
    Buffer b{dst, dst_stride};
    convert(pic, buffer_row, &b, stream);
}
