// The blend rows of the 19 modes as one family, and the table that picks one per layer.
//
// Row 0 blends all four bytes (alpha included); rows 1 to 3 blend blue, green and red and
// keep the destination's alpha. Where a kernel serves a slot, the row calls it through
// g_kern_table, so the installed set decides the rounding and the kernel's own arithmetic
// holds, alpha included: normal with source alpha mixes the destination alpha of pixel
// pairs, and the SSE set's add with alpha below full opacity raises it.
#include <algorithm>
#include <utility>

#include "graphics/blend.h"
#include "graphics/blend_vec.h"
#include "graphics/kern.h"
#include "graphics/kern_impl.h"

namespace {

// Channel formulas: F(s, d).
template <int MODE>
struct Chan {
    static uint8_t f(int s, int d) { return g_blend_luts[MODE - BLEND_MUL][s * 256 + d]; }
};
template <>
struct Chan<BLEND_NORMAL> {
    static uint8_t f(int s, int) { return uint8_t(s); }
};
template <>
struct Chan<BLEND_ADD> {
    static uint8_t f(int s, int d) { return g_blend_lut_add[d + s]; }
};
template <>
struct Chan<BLEND_SUB> {
    static uint8_t f(int s, int d) { return g_blend_lut_sub[s - d + 255]; }
};

template <int MODE>
void row_opaque_full(uint8_t* d, const uint8_t* s, int32_t, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = Chan<MODE>::f(s[i], d[i]);
}

template <int MODE>
void row_opaque(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = kern_detail::clamp_op(a);
    for (size_t i = 0; i < n; ++i) {
        int dv = d[i];
        if (MODE == BLEND_DIFF) {
            // Difference rounds toward zero here, through the /256 product table.
            d[i] = uint8_t(dv + g_blend_mul16_256[a][Chan<MODE>::f(s[i], dv) - dv + 255]);
        } else {
            d[i] = uint8_t(dv + (((Chan<MODE>::f(s[i], dv) - dv) * a) >> 8));
        }
    }
}

template <int MODE>
inline void mix3(uint8_t* __restrict dp, const uint8_t* __restrict sp, int w) {
    // All three loads before any store: the channels are independent.
    int d0 = dp[0], d1 = dp[1], d2 = dp[2];
    int f0 = Chan<MODE>::f(sp[0], d0), f1 = Chan<MODE>::f(sp[1], d1), f2 = Chan<MODE>::f(sp[2], d2);
    dp[0] = uint8_t(d0 + (((f0 - d0) * w) >> 8));
    dp[1] = uint8_t(d1 + (((f1 - d1) * w) >> 8));
    dp[2] = uint8_t(d2 + (((f2 - d2) * w) >> 8));
}

template <int MODE>
void row_alpha_full(uint8_t* d, const uint8_t* s, int32_t, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) mix3<MODE>(d + i, s + i, s[i + 3] + 1);
}

template <int MODE>
void row_alpha(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = kern_detail::clamp_op(a);
    for (size_t i = 0; i + 4 <= n; i += 4) mix3<MODE>(d + i, s + i, (a * s[i + 3] + a) >> 8);
}

template <int MODE>
void row_mask(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t, int32_t, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        int w = g_mask_ramp[m[i]];
        if (w > 1) mix3<MODE>(d + i, s + i, kern_detail::ramp_weight(w));
    }
}

// Normal through a mask with source alpha weighs by sA, the others by sA + 1.
template <int MODE>
void row_mask_alpha(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t, int32_t, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        int w = g_mask_ramp[m[i]];
        if (w <= 1) continue;
        int ws = kern_detail::ramp_weight(w) * (MODE == BLEND_NORMAL ? s[i + 3] : s[i + 3] + 1);
        for (int c = 0; c < 3; ++c) {
            int dv = d[i + c];
            d[i + c] = uint8_t(dv + (((Chan<MODE>::f(s[i + c], dv) - dv) * ws) >> 16));
        }
    }
}

// Kernel slots, called with the row's arguments.
void k_copy(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_copy(d, s, n); }
void k_blend_opacity(uint8_t* d, const uint8_t* s, int32_t a, size_t n) { g_kern_table.kern_blend_opacity(d, s, a, n); }
void k_blend_alpha(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_blend_alpha(d, s, n); }
void k_blend_alpha_opacity(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    g_kern_table.kern_blend_alpha_opacity(d, s, a, n);
}
void k_mask_transition(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t level, int32_t soft, size_t n) {
    g_kern_table.kern_mask_transition(d, s, m, level, soft, n);
}
void k_add_sat(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_add_sat(d, s, n); }
void k_add_opacity(uint8_t* d, const uint8_t* s, int32_t a, size_t n) { g_kern_table.kern_add_opacity(d, s, a, n); }
void k_add_alpha(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_add_alpha(d, s, n); }
void k_add_alpha_opacity(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    g_kern_table.kern_add_alpha_opacity(d, s, a, n);
}
void k_sub_sat(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_sub_sat(d, s, n); }
void k_mul(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_mul(d, s, n); }
void k_screen(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_screen(d, s, n); }
void k_screen_opacity(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    g_kern_table.kern_screen_opacity(d, s, a, n);
}
void k_max(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_max(d, s, n); }
void k_min(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_min(d, s, n); }
void k_linear_burn(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_linear_burn(d, s, n); }
void k_linear_light(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_kern_table.kern_linear_light(d, s, n); }

template <int MODE>
constexpr void fill_rule(BlendRowTable& t) {
    int lo = MODE * 2, hi = MODE * 2 + 1;
    t[0][lo].plain = row_opaque<MODE>;
    t[0][hi].plain = row_opaque_full<MODE>;
    t[1][lo].plain = row_alpha<MODE>;
    t[1][hi].plain = row_alpha_full<MODE>;
    t[2][lo].masked = t[2][hi].masked = row_mask<MODE>;
    t[3][lo].masked = t[3][hi].masked = row_mask_alpha<MODE>;  // the odd slot is never read
}

template <int... MODES>
constexpr void fill_all(BlendRowTable& t, std::integer_sequence<int, MODES...>) {
    (fill_rule<MODES>(t), ...);
}

constexpr BlendRowTable make_row_table() {
    BlendRowTable t{};
    fill_all(t, std::make_integer_sequence<int, BLEND_MODE_COUNT>{});
    // Members served by kernels.
    t[0][1].plain = k_copy;
    t[0][0].plain = k_blend_opacity;
    t[1][1].plain = k_blend_alpha;
    t[1][0].plain = k_blend_alpha_opacity;
    t[2][1].masked = k_mask_transition;
    t[0][3].plain = k_add_sat;
    t[0][2].plain = k_add_opacity;
    t[1][3].plain = k_add_alpha;
    t[1][2].plain = k_add_alpha_opacity;
    t[0][BLEND_SUB * 2 + 1].plain = k_sub_sat;
    t[0][BLEND_MUL * 2 + 1].plain = k_mul;
    t[0][BLEND_SCREEN * 2 + 1].plain = k_screen;
    t[0][BLEND_SCREEN * 2].plain = k_screen_opacity;
    t[0][BLEND_LIGHTEN * 2 + 1].plain = k_max;
    t[0][BLEND_DARKEN * 2 + 1].plain = k_min;
    t[0][BLEND_LINBURN * 2 + 1].plain = k_linear_burn;
    t[0][BLEND_LINLIGHT * 2 + 1].plain = k_linear_light;
    // The spare slots hold the normal mode's routines: no slot is ever empty.
    for (int r = 0; r < 4; ++r)
        for (int k = BLEND_MODE_COUNT * 2; k < BLEND_ROW_SLOTS; ++k) t[r][k] = t[r][k & 1];
    return t;
}

}  // namespace

// Filled from the start: a routine is never missing, even before the lookup tables exist.
constinit BlendRowTable g_blend_row_table = make_row_table();

BlendRowTable blend_ref_row_table() { return make_row_table(); }

BlendRowTable blend_vec_row_table(bool avx2) {
    BlendRowTable t = make_row_table();
    blend_vec_overlay(&t, avx2);
    for (int r = 0; r < 4; ++r)
        for (int k = BLEND_MODE_COUNT * 2; k < BLEND_ROW_SLOTS; ++k) t[r][k] = t[r][k & 1];
    return t;
}

// The vector rows only where the kernel choice allows SSE2 code, as for the kernels.
void blend_fill_row_table() {
    g_blend_row_table = g_kern_level == 3 ? blend_vec_row_table(g_kern_avx2 != 0) : make_row_table();
}

namespace {
int slot_of(int mode, int32_t opacity) {
    if (mode < 0 || mode >= BLEND_MODE_COUNT) mode = BLEND_NORMAL;  // unknown modes draw as normal
    return mode * 2 + (std::clamp(opacity, 0, 256) >> 8);
}
}  // namespace

BlendRowFn blend_row_plain(int row, int mode, int32_t opacity) {
    return g_blend_row_table[row == BLEND_ROW_ALPHA ? 1 : 0][slot_of(mode, opacity)].plain;
}

BlendMaskRowFn blend_row_masked(int row, int mode, int32_t opacity) {
    if (row == BLEND_ROW_MASK_ALPHA) return g_blend_row_table[3][slot_of(mode, 0)].masked;
    return g_blend_row_table[2][slot_of(mode, opacity)].masked;
}
