// The drawing device's vector shader: the spans of a triangle whose textures and target
// are 32-bit, shaded four channels at a time. Every channel goes through the float
// operations of the reference shading in the same order (IEEE single precision, no fused
// multiply-add), so the bytes are the same; what is saved is the per-channel scalar
// code, the per-pixel state switches and, for an unrotated quad, the coordinate work:
// there u depends on the column only and v on the row only, so the sample positions
// are found once per column and once per row.
#include <immintrin.h>

#include <cstring>

#include "platform/cpu.h"
#include "platform/d3d_internal.h"

namespace {

// Where one column (or row) samples: byte offsets of its two texels and the weight.
struct D3dFastCol {
    int32_t o0, o1;
    float w;
};

struct RowAt {
    const uint8_t* r0;
    const uint8_t* r1;
    float w;
};

// The reference's sample positions: point, or the two neighbours and the weight.
inline D3dFastCol col_of(const D3dFastTex& t, float u) {
    const int32_t w = t.width;
    if (!t.linear) {
        const int32_t o = d3d_clamp_i(d3d_floor_i(u * float(w)), w - 1) * 4;
        return {o, o, 0.f};
    }
    const float fx = u * float(w) - 0.5f;
    const int32_t ix = d3d_floor_i(fx);
    return {d3d_clamp_i(ix, w - 1) * 4, d3d_clamp_i(ix + 1, w - 1) * 4, fx - float(ix)};
}

inline RowAt row_of(const D3dFastTex& t, float v) {
    const int32_t h = t.height;
    const size_t pitch = size_t(t.pitch);
    if (!t.linear) {
        const uint8_t* r = t.bits + size_t(d3d_clamp_i(d3d_floor_i(v * float(h)), h - 1)) * pitch;
        return {r, r, 0.f};
    }
    const float fy = v * float(h) - 0.5f;
    const int32_t iy = d3d_floor_i(fy);
    return {t.bits + size_t(d3d_clamp_i(iy, h - 1)) * pitch, t.bits + size_t(d3d_clamp_i(iy + 1, h - 1)) * pitch,
            fy - float(iy)};
}

inline float coord(const double p[3], int32_t x, double py) { return float(p[0] * x + (p[1] * py + p[2])); }

// Argument sources of a stage: 0 diffuse, 1 current, 2 texture, 3 factor.
inline int source_of(uint32_t arg) {
    switch (arg & 0xF) {
        case D3DTA_DIFFUSE: return 0;
        case D3DTA_TEXTURE: return 2;
        case D3DTA_TFACTOR: return 3;
        default: return 1;
    }
}

// What one texture of a span needs, copied out of the triangle so that the stores
// (bytes, which may alias anything) do not make the compiler read it again.
struct Src {
    const int32_t* o0;  // separable: per column of the triangle's box
    const int32_t* o1;
    const float* w;
    const uint8_t* near;
    RowAt row;  // separable: the span's row
    D3dFastTex t;
};

namespace fast_sse2 {
constexpr bool k_sse41 = false;
template <int Pass, int Blend>
int32_t wide(const D3dFastTri&, const Src*, int32_t, int32_t lo, int32_t) {
    return lo;
}
#include "platform/d3d_fast_body.h"
}  // namespace fast_sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace fast_avx2 {
constexpr bool k_sse41 = true;
#include "platform/d3d_fast_wide.h"
#include "platform/d3d_fast_body.h"
}  // namespace fast_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool s_baseline = false;
bool has_avx2() {
    static const bool avx2 = plat_cpu_has_avx2(plat_cpuid);
    return avx2 && !s_baseline;
}

}  // namespace

void d3d_fast_prepare(D3dFastTri& t, int32_t x0, int32_t x1) {
    const int n = t.pass >= 0 ? 2 : t.stages;
    // u must not change down a column nor v along a row: then b * y and a * x are zeros
    // whatever the pixel, and the per-pixel coordinates equal the per-column ones.
    t.separable = x0 <= x1;
    for (int j = 0; j < n; ++j)
        if (t.tex[j].bits && !(t.tex[j].u[1] == 0 && t.tex[j].v[0] == 0)) t.separable = false;
    if (!t.separable) return;
    t.x0 = x0;
    const size_t count = size_t(x1 - x0 + 1);
    for (int j = 0; j < n; ++j) {
        if (!t.tex[j].bits) continue;
        t.col_o0[j].resize(count);
        t.col_o1[j].resize(count);
        t.col_w[j].resize(count);
        for (size_t i = 0; i < count; ++i) {
            const D3dFastCol c = col_of(t.tex[j], coord(t.tex[j].u, x0 + int32_t(i), 0.0));
            t.col_o0[j][i] = c.o0, t.col_o1[j][i] = c.o1, t.col_w[j][i] = c.w;
        }
        t.col_near[j].assign(count, 0);
        const int64_t row_bytes = int64_t(t.tex[j].width) * 4;
        for (size_t i = 0; i + 8 <= count; ++i) {
            const int64_t base = t.col_o0[j][i];
            bool near = base + 64 <= row_bytes;
            for (size_t k = i; k < i + 8 && near; ++k)
                near = t.col_o0[j][k] >= base && t.col_o1[j][k] >= base && t.col_o0[j][k] <= base + 60 &&
                       t.col_o1[j][k] <= base + 60;
            t.col_near[j][i] = near ? 1 : 0;
        }
    }
}

void plat_d3d_force_baseline(bool on) { s_baseline = on; }

void d3d_fast_span(const D3dFastTri& t, int32_t y, int32_t lo, int32_t hi) {
    if (lo >= hi) return;
    if (has_avx2())
        fast_avx2::shade_span(t, y, lo, hi);
    else
        fast_sse2::shade_span(t, y, lo, hi);
}
