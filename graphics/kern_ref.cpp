// The kernels as plain C++: the definition of both sets, byte for byte. The vector
// forms in kern_sse2.cpp and kern_avx2.cpp must give exactly these bytes.
//
// Where a routine works in groups (8 bytes, or 4 where the arithmetic is 16-bit), the
// groups are counted from the first byte of the row and the bytes after the last whole
// group use the single-byte formula: the result never depends on the buffer's address.
#include <cstring>

#include "graphics/blend.h"
#include "graphics/kern.h"
#include "graphics/kern_impl.h"

namespace {

using namespace kern_detail;

// Plain loops that blend a source row into a destination row, collected by make_ref into one
// KernTable per set. Kernels whose rounding or weights differ between the sets are templates on
// KernSet, and the rest are shared. Opacities are clamped to 0..256 on entry, so 256 is full
// weight and the products stay in range. Loops that step by whole pixels leave a trailing partial
// pixel untouched. The mask kernels read g_mask_ramp and the over kernels read g_blend_lut_div16,
// so blend_build_div16 must have run before an over kernel is called.
void zero_ref(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = 0;
}

void fill_bytes_ref(void* dst, size_t n, uint32_t value) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(value);
}

void fill_pixels_ref(void* dst, size_t n, uint32_t pixel) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        d[i] = uint8_t(pixel);
        d[i + 1] = uint8_t(pixel >> 8);
        d[i + 2] = uint8_t(pixel >> 16);
        d[i + 3] = uint8_t(pixel >> 24);
    }
}

void copy_ref(void* dst, const void* src, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

// At weight 128 the position of a byte decides its rounding. For 1 and 3 the group formula gives 0
// + 1 = 1 in the MMX set and 5 >> 1 = 2 in the SSE set, while the single-byte tail gives 1 + 1 = 2
// in both.
template <KernSet SET>
void crossfade_ref(uint8_t* out, const uint8_t* r1, const uint8_t* r2, int32_t a, size_t n) {
    a = clamp_op(a);
    size_t g = n & ~size_t(7);
    for (size_t i = 0; i < g; ++i) out[i] = opacity_group<SET>(r1[i], r2[i], a);
    for (size_t i = g; i < n; ++i) out[i] = opacity_single(r1[i], r2[i], a);
}

// dst serves as both output and first input, which works because each byte is read before it is
// written. Weight 0 keeps dst and 256 gives src.
template <KernSet SET>
void blend_opacity_ref(uint8_t* dst, const uint8_t* src, int32_t a, size_t n) {
    crossfade_ref<SET>(dst, dst, src, a, n);
}

// The 256 is only a filler: with_opacity is false, so the weight comes from the source alpha
// alone.
template <KernSet SET>
void blend_alpha_ref(uint8_t* d, const uint8_t* s, size_t n) {
    blend_alpha_scalar<SET>(d, s, n, 256, false);
}

template <KernSet SET>
void blend_alpha_opacity_ref(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    blend_alpha_scalar<SET>(d, s, n, clamp_op(a), true);
}

// The first mask byte of a pixel selects the weight for its three colours. Weights up to 1 are
// skipped because the floor would still move a colour: d = 10, s = 20, w = 1 gives 10 - (-10 >> 8)
// = 11. The two unnamed parameters keep the signature equal to the transition kernel's, as both
// fill the same slot.
void kern_mask_threshold(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t, int32_t, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        int w = g_mask_ramp[m[i]];
        if (w <= 1) continue;
        for (int c = 0; c < 3; ++c) d[i + c] = threshold_byte(d[i + c], s[i + c], w);
    }
}

// Outside the softness 256 case each byte, alpha included, follows its own mask byte. With level
// 100 and softness 64, mask 160 gives 100 + 3200 - 8192 + 5120 = 228, so weight 229. The tail
// ignores level and soft and uses the ramp.
void kern_mask_transition_sse(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t level, int32_t soft,
                              size_t n) {
    if (int16_t(soft) == 256) {
        kern_mask_threshold(d, s, m, level, soft, n);
        return;
    }
    size_t g = n & ~size_t(7);
    for (size_t i = 0; i < g; ++i) d[i] = transition_byte(d[i], s[i], transition_weight(level, soft, m[i]));
    for (size_t i = g; i < n; ++i) {
        int w = g_mask_ramp[m[i]];
        if (w > 1) d[i] = threshold_byte(d[i], s[i], w);
    }
}

void add_sat_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = sat8(d[i] + s[i]);
}

// Groups scale the source and then saturate, while the tail saturates first and scales the
// increase. For d = 200, s = 100, a = 128 a group byte becomes 250 and a tail byte 200 + 27 = 227.
void add_opacity_ref(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    size_t g = n & ~size_t(7);
    for (size_t i = 0; i < g; ++i) d[i] = sat8(d[i] + ((a * s[i]) >> 8));
    for (size_t i = g; i < n; ++i) d[i] = uint8_t(d[i] + ((a * (sat8(d[i] + s[i]) - d[i])) >> 8));
}

// The cap at 255 makes an opaque source add slightly less in the SSE set: 255 onto 0 gives 254,
// against 255 in the MMX set.
template <KernSet SET>
void add_alpha_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        int w = SET == KERN_SET_MMX ? s[i + 3] + 1 : std::min(255, s[i + 3] + 1);
        for (int c = 0; c < 3; ++c) d[i + c] = add_weighted(d[i + c], s[i + c], w);
    }
}

template <KernSet SET>
void add_alpha_opacity_ref(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        int sa = s[i + 3];
        if (SET == KERN_SET_MMX) {
            int w = (a * sa + a) >> 8;
            for (int c = 0; c < 3; ++c) d[i + c] = add_weighted(d[i + c], s[i + c], w);
        } else {
            // This set raises the destination alpha as well.
            int w = (a * std::min(255, sa + 1)) >> 8;
            for (int c = 0; c < 4; ++c) d[i + c] = add_weighted(d[i + c], s[i + c], w);
        }
    }
}

// The destination is subtracted from the source, not the reverse: d = 30, s = 100 gives 70.
void sub_sat_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(std::max(0, s[i] - d[i]));
}

// The two formulas can differ by rounding: d = 2, s = 127 gives 256 >> 8 = 1 in a group but 254 /
// 255 = 0 in the tail.
void mul_ref(uint8_t* d, const uint8_t* s, size_t n) {
    size_t g = n & ~size_t(3);
    for (size_t i = 0; i < g; ++i) d[i] = uint8_t(((s[i] + 1) * d[i]) >> 8);
    for (size_t i = g; i < n; ++i) d[i] = uint8_t(s[i] * d[i] / 255);
}

void screen_ref(uint8_t* d, const uint8_t* s, size_t n) {
    size_t g = n & ~size_t(3);
    for (size_t i = 0; i < g; ++i) d[i] = uint8_t(s[i] + d[i] - ((d[i] * (s[i] + 1)) >> 8));
    for (size_t i = g; i < n; ++i) d[i] = uint8_t(s[i] + d[i] - s[i] * d[i] / 255);
}

void screen_opacity_ref(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    for (size_t i = 0; i < n; ++i) {
        int f = s[i] + d[i] - s[i] * d[i] / 255;
        d[i] = uint8_t(d[i] + (((f - d[i]) * a) >> 8));
    }
}

void max_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = std::max(d[i], s[i]);
}

void min_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = std::min(d[i], s[i]);
}

void linear_burn_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = clamp8(d[i] + s[i] - 255);
}

// A source of 128 leaves the destination as it is; lower values darken it and higher ones lighten
// it.
void linear_light_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = clamp8(d[i] + 2 * s[i] - 256);
}

// pitch_px is in pixels and count is in output pixels, so 2 * count pixels are read from each of
// two rows. The average rounds down: 1, 2, 2, 2 gives 7 >> 2 = 1.
void half_average_ref(uint8_t* d, const uint8_t* s, size_t pitch_px, size_t count) {
    const uint8_t* s2 = s + pitch_px * 4;
    for (size_t p = 0; p < count; ++p)
        for (int c = 0; c < 4; ++c) {
            size_t k = p * 8 + c;
            d[p * 4 + c] = uint8_t((s[k] + s[k + 4] + s2[k] + s2[k + 4]) >> 2);
        }
}

void over_ref(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) over_pixel(d + i, s + i, d[i + 3]);
}

void over_opacity_ref(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    for (size_t i = 0; i + 4 <= n; i += 4) over_opacity_pixel(d + i, s + i, a);
}

// Only the destination alpha is scaled before the blend. With a = 128, alphas 200 and 100 become
// 100 and 100, and the result alpha is 200 - 39 = 161.
void over_dst_opacity_ref(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    for (size_t i = 0; i + 4 <= n; i += 4) over_pixel(d + i, s + i, (a * d[i + 3]) >> 8);
}

void over_two_opacity_ref(uint8_t* d, const uint8_t* s, int32_t a, int32_t b, size_t n) {
    a = clamp_op(a);
    b = clamp_op(b);
    for (size_t i = 0; i + 4 <= n; i += 4) over_two_pixel(d + i, s + i, a, b);
}

// The initialisers are positional and must follow the field order of KernTable. Many slots share a
// signature, so swapping add_sat_ref and sub_sat_ref, for example, would still compile.
template <KernSet SET>
constexpr KernTable make_ref() {
    return KernTable{
        zero_ref,
        fill_bytes_ref,
        fill_pixels_ref,
        copy_ref,
        blend_opacity_ref<SET>,
        blend_alpha_ref<SET>,
        blend_alpha_opacity_ref<SET>,
        SET == KERN_SET_MMX ? kern_mask_threshold : kern_mask_transition_sse,
        crossfade_ref<SET>,
        add_sat_ref,
        add_opacity_ref,
        add_alpha_ref<SET>,
        add_alpha_opacity_ref<SET>,
        sub_sat_ref,
        mul_ref,
        screen_ref,
        screen_opacity_ref,
        max_ref,
        min_ref,
        linear_burn_ref,
        linear_light_ref,
        half_average_ref,
        over_ref,
        over_opacity_ref,
        over_dst_opacity_ref,
        over_two_opacity_ref,
    };
}

}  // namespace

KernTable kern_ref_table(KernSet set) {
    return set == KERN_SET_MMX ? make_ref<KERN_SET_MMX>() : make_ref<KERN_SET_SSE>();
}
