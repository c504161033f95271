// Per-byte and per-pixel formulas shared by the plain kernels and the single-byte ends
// of the vector kernels, so that both read from one definition.
#pragma once
#include <algorithm>
#include <cstdint>

#include "graphics/blend.h"
#include "graphics/kern.h"

namespace kern_detail {

inline int32_t clamp_op(int32_t a) { return std::clamp(a, 0, 256); }
inline uint8_t sat8(int v) { return uint8_t(std::min(255, v)); }
inline uint8_t clamp8(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Opacity blend of one byte inside a group: exactly 128 is the one weight where the
// two sets round differently (halves added, or the rounded average).
template <KernSet SET>
inline uint8_t opacity_group(int d, int s, int a) {
    if (a == 128) return SET == KERN_SET_MMX ? uint8_t((d >> 1) + (s >> 1)) : uint8_t((d + s + 1) >> 1);
    return uint8_t(d + (((s - d) * a) >> 8));
}
inline uint8_t opacity_single(int d, int s, int a) { return uint8_t(d + (((s - d) * a) >> 8)); }

// d * (256 - w) + s * (w + 1), over 256: one sum then the shift (MMX set), or each
// product shifted and the bytes added with saturation (SSE set).
template <KernSet SET>
inline uint8_t alpha_group(int d, int s, int w) {
    if (SET == KERN_SET_MMX) return uint8_t(std::min(65535, d * (256 - w) + s * (w + 1)) >> 8);
    return sat8(((d * (256 - w)) >> 8) + ((s * (w + 1)) >> 8));
}

// Alpha blend of n bytes: pixels in pairs through the group formula, an odd last pixel
// through the single-pixel one (its alpha byte kept). Also the end of the vector kernels,
// which hand over from an even pixel.
template <KernSet SET>
inline void blend_alpha_scalar(uint8_t* d, const uint8_t* s, size_t n, int32_t a, bool with_opacity) {
    size_t px = n / 4;
    size_t g = px & ~size_t(1);
    for (size_t p = 0; p < g; ++p) {
        uint8_t* dp = d + 4 * p;
        const uint8_t* sp = s + 4 * p;
        int w = with_opacity ? (a * sp[3]) >> 8 : sp[3];
        for (int c = 0; c < 4; ++c) dp[c] = alpha_group<SET>(dp[c], sp[c], w);
    }
    if (g < px) {
        uint8_t* dp = d + 4 * g;
        const uint8_t* sp = s + 4 * g;
        int sa = sp[3];
        for (int c = 0; c < 3; ++c) {
            if (with_opacity) {
                int w = (a * sa) >> 8;
                dp[c] = uint8_t(((dp[c] * (256 - w)) >> 8) + ((sp[c] * (w + 1)) >> 8));
            } else {
                dp[c] = uint8_t(dp[c] + (((sp[c] - dp[c]) * (sa + 1)) >> 8));
            }
        }
    }
}

// A ramp weight never exceeds 256 when the compositor builds it; larger values are held
// at 256 so a stray ramp cannot push bytes out of range.
inline int ramp_weight(int32_t w) { return std::min(w, 256); }
inline uint8_t threshold_byte(int d, int s, int32_t w) { return clamp8(d - ((ramp_weight(w) * (d - s)) >> 8)); }

// The softness transition's weight for one lane's mask byte; level and softness are the
// record's 16-bit values, and the sum is formed in 32 bits since softness reaches 32767.
inline int transition_weight(int32_t level, int32_t soft, int m) {
    int32_t L = int16_t(level);
    int32_t S = int16_t(soft);
    int32_t v = L + L * (S >> 1) - 128 * S + (S >> 1) * m;
    return std::clamp(v, 0, 255) + 1;
}
inline uint8_t transition_byte(int d, int s, int v) { return clamp8(d + ((s * v) >> 8) - ((d * v) >> 8)); }

inline uint8_t add_weighted(int d, int s, int w) { return uint8_t(d + (((sat8(d + s) - d) * w) >> 8)); }

// Alpha-preserving over with the destination alpha given; colours stored saturated.
inline void over_pixel(uint8_t* dp, const uint8_t* sp, int da) {
    int sa = sp[3];
    int A = da + sa - da * sa / 255;
    int c = g_blend_lut_div16[A][sa];
    for (int k = 0; k < 3; ++k) dp[k] = clamp8(dp[k] + (((sp[k] - dp[k]) * c) >> 8));
    dp[3] = uint8_t(A);
}

// Over with the source scaled by a. With a low destination alpha the weight a * c passes
// 65536 and the colour would leave 0..255 (black at reduced opacity over a transparent
// area turning white): it is saturated on store.
inline void over_opacity_pixel(uint8_t* dp, const uint8_t* sp, int a) {
    int sa = sp[3];
    int da = dp[3];
    int A = da + ((a * (sa - da * sa / 255)) >> 8);
    int c = g_blend_lut_div16[A][sa];
    int k = a * c;
    for (int j = 0; j < 3; ++j) dp[j] = clamp8(dp[j] + (((sp[j] - dp[j]) * k) >> 16));
    dp[3] = uint8_t(A);
}

inline void over_two_pixel(uint8_t* dp, const uint8_t* sp, int a, int b) {
    int sa = sp[3];
    int da = (a * dp[3]) >> 8;
    int A = std::min(255, da + ((b * (sa - ((da * (sa + 1)) >> 8))) >> 8));
    for (int j = 0; j < 3; ++j) dp[j] = clamp8(dp[j] + ((((sp[j] - dp[j]) * b) >> 8) * sa) / (A + 1));
    dp[3] = uint8_t(A);
}

}  // namespace kern_detail
