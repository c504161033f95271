// Blurs over clamped windows: a window holds fewer pixels near the rectangle's edges,
// and every average divides by what it holds. The two-pass forms keep the first pass
// in a temporary image of the rectangle's size.
#include "imaging/blur.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Which bytes a pass computes; the others are set afterwards.
constexpr uint8_t k_colour = 7, k_all = 15, k_alpha = 8;

// A radius far past the rectangle gives the same windows (and an all-zero kernel over
// them) as one a little past it: bounding it keeps the kernel small.
int32_t radius_of(int64_t value, int32_t w, int32_t h) {
    const int64_t cap = 4 * int64_t(std::max(w, h)) + 64;
    return int32_t(std::clamp<int64_t>(value, 1, cap));
}

// Box pass along one line of n pixels: running sums over the clamped windows. The
// channels are a template argument so the inner loops carry no per-channel test.
template <uint8_t kMask>
void box_line_of(const uint8_t* in, int64_t in_step, uint8_t* out, int64_t out_step, int32_t n, int32_t r) {
    uint32_t sum[4] = {0, 0, 0, 0};
    const int32_t first_hi = std::min(r, n - 1);
    for (int32_t i = 0; i <= first_hi; ++i)
        for (int c = 0; c < 4; ++c) sum[c] += in[i * in_step + c];
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = std::max(i - r, 0), b = std::min(i + r, n - 1);
        const uint32_t count = uint32_t(b - a + 1);
        uint8_t* o = out + i * out_step;
        for (int c = 0; c < 4; ++c)
            if (kMask & (1u << c)) o[c] = uint8_t(sum[c] / count);
        // Slide: the pixel after the window enters, the window's first leaves.
        if (i + r + 1 < n)
            for (int c = 0; c < 4; ++c) sum[c] += in[(i + r + 1) * in_step + c];
        if (i - r >= 0)
            for (int c = 0; c < 4; ++c) sum[c] -= in[(i - r) * in_step + c];
    }
}

void box_line(const uint8_t* in, int64_t in_step, uint8_t* out, int64_t out_step, int32_t n, int32_t r,
              uint8_t mask) {
    if (mask == k_all)
        box_line_of<k_all>(in, in_step, out, out_step, n, r);
    else if (mask == k_colour)
        box_line_of<k_colour>(in, in_step, out, out_step, n, r);
    else
        box_line_of<k_alpha>(in, in_step, out, out_step, n, r);
}

// Vertical box pass done row by row (one running sum per column and channel), which
// walks memory in order instead of down each column.
template <uint8_t kMask>
void box_rows_of(const uint8_t* in, int64_t in_row, uint8_t* out, int32_t w, int32_t h, int32_t r) {
    const size_t n = size_t(w) * 4;
    std::vector<uint32_t> sum(n, 0);
    auto add = [&](int32_t row, bool sub) {
        const uint8_t* p = in + row * in_row;
        if (sub)
            for (size_t k = 0; k < n; ++k) sum[k] -= p[k];
        else
            for (size_t k = 0; k < n; ++k) sum[k] += p[k];
    };
    for (int32_t j = 0; j <= std::min(r, h - 1); ++j) add(j, false);
    for (int32_t i = 0; i < h; ++i) {
        const int32_t a = std::max(i - r, 0), b = std::min(i + r, h - 1);
        const uint32_t count = uint32_t(b - a + 1);
        uint8_t* o = out + int64_t(i) * int64_t(n);
        for (size_t k = 0; k < n; k += 4)
            for (int c = 0; c < 4; ++c)
                if (kMask & (1u << c)) o[k + c] = uint8_t(sum[k + c] / count);
        if (i + r + 1 < h) add(i + r + 1, false);
        if (i - r >= 0) add(i - r, true);
    }
}

void box_rows(const uint8_t* in, int64_t in_row, uint8_t* out, int32_t w, int32_t h, int32_t r, uint8_t mask) {
    if (mask == k_all)
        box_rows_of<k_all>(in, in_row, out, w, h, r);
    else if (mask == k_colour)
        box_rows_of<k_colour>(in, in_row, out, w, h, r);
    else
        box_rows_of<k_alpha>(in, in_row, out, w, h, r);
}

// Weighted pass: the kernel index starts at 0 at each window's first pixel. A window
// whose weights are all 0 (far from the plateau) takes the plain average instead of
// dividing by zero.
void weighted_line(const uint8_t* in, int64_t in_step, uint8_t* out, int64_t out_step, int32_t n, int32_t r,
                   const std::vector<uint32_t>& K, uint8_t mask) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = std::max(i - r, 0), b = std::min(i + r, n - 1);
        uint64_t sum[4] = {0, 0, 0, 0}, plain[4] = {0, 0, 0, 0}, ksum = 0;
        for (int32_t k = 0; k <= b - a; ++k) {
            const uint8_t* p = in + int64_t(a + k) * in_step;
            ksum += K[size_t(k)];
            for (int c = 0; c < 4; ++c) {
                sum[c] += uint64_t(K[size_t(k)]) * p[c];
                plain[c] += p[c];
            }
        }
        uint8_t* o = out + i * out_step;
        for (int c = 0; c < 4; ++c) {
            if (!(mask & (1u << c))) continue;
            o[c] = uint8_t(ksum ? sum[c] / ksum : plain[c] / uint64_t(b - a + 1));
        }
    }
}

struct Rect {
    const uint8_t* src;
    int32_t x1, y1, W, w, h;
    const uint8_t* row(int32_t j) const { return src + (int64_t(y1 + j) * W + x1) * 4; }
};

enum class Pass { Box, Weighted };

// Horizontal pass from the source rectangle into `to`, vertical from `from` into `to`.
void pass_h(const Rect& s, uint8_t* to, int32_t r, Pass kind, const std::vector<uint32_t>& K, uint8_t mask) {
    for (int32_t j = 0; j < s.h; ++j) {
        uint8_t* o = to + int64_t(j) * s.w * 4;
        if (kind == Pass::Box)
            box_line(s.row(j), 4, o, 4, s.w, r, mask);
        else
            weighted_line(s.row(j), 4, o, 4, s.w, r, K, mask);
    }
}
void pass_v(const uint8_t* from, uint8_t* to, int32_t w, int32_t h, int32_t r, Pass kind,
            const std::vector<uint32_t>& K, uint8_t mask) {
    if (kind == Pass::Box) {
        box_rows(from, int64_t(w) * 4, to, w, h, r, mask);
        return;
    }
    for (int32_t i = 0; i < w; ++i)
        weighted_line(from + int64_t(i) * 4, int64_t(w) * 4, to + int64_t(i) * 4, int64_t(w) * 4, h, r, K, mask);
}
// Vertical pass straight from the source rectangle.
void pass_v_src(const Rect& s, uint8_t* to, int32_t r, uint8_t mask) {
    box_rows(s.row(0), int64_t(s.W) * 4, to, s.w, s.h, r, mask);
}

// Bytes a pass left open: the source's alpha, or black colour.
void copy_alpha(const Rect& s, uint8_t* out) {
    for (int32_t j = 0; j < s.h; ++j) {
        const uint8_t* p = s.row(j);
        uint8_t* o = out + int64_t(j) * s.w * 4;
        for (int32_t i = 0; i < s.w; ++i) o[i * 4 + 3] = p[i * 4 + 3];
    }
}
void clear_colour(uint8_t* px, int64_t count) {
    for (int64_t i = 0; i < count; ++i) px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = 0;
}

bool usable(const uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
            int32_t H, int32_t w, int32_t h) {
    return out && src && w >= 1 && h >= 1 && x1 >= 0 && y1 >= 0 && x2 < W && y2 < H && x2 - x1 + 1 == w &&
           y2 - y1 + 1 == h;
}

void two_pass(uint8_t* out, const Rect& s, int32_t r, Pass kind, uint8_t mask) {
    // The second pass sums every byte; only a pass of all four channels writes them all.
    const size_t bytes = size_t(s.w) * size_t(s.h) * 4;
    std::unique_ptr<uint8_t[]> tmp(new uint8_t[bytes]);
    if (mask != k_all) std::memset(tmp.get(), 0, bytes);
    const std::vector<uint32_t> K = kind == Pass::Weighted ? cg_blur_kernel(r) : std::vector<uint32_t>();
    pass_h(s, tmp.get(), r, kind, K, mask);
    pass_v(tmp.get(), out, s.w, s.h, r, kind, K, mask);
}

}  // namespace

std::vector<uint32_t> cg_blur_kernel(int32_t r) {
    if (r < 1) r = 1;
    std::vector<uint32_t> K(size_t(2 * r + 1), 0);
    const int32_t q = (2 * r) / 8;
    for (int32_t i = r - q; i <= r + q; ++i) K[size_t(i)] = 512;
    for (int32_t m = 1; m <= 9; ++m) {
        if (r - q - m >= 0) K[size_t(r - q - m)] = 512u >> m;
        if (r + q + m <= 2 * r) K[size_t(r + q + m)] = 512u >> m;
    }
    return K;
}

void cg_fx_blur(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha) {
    if (!usable(out, src, x1, y1, x2, y2, W, H, w, h)) return;
    const Rect s{src, x1, y1, W, w, h};
    const int32_t r = radius_of(radius, w, h);
    if (has_alpha) {
        two_pass(out, s, r, Pass::Weighted, k_all);
    } else {
        two_pass(out, s, r, Pass::Box, k_colour);
        copy_alpha(s, out);
    }
}

void cg_fx_box_blur_h(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                      int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha) {
    if (!usable(out, src, x1, y1, x2, y2, W, H, w, h)) return;
    const Rect s{src, x1, y1, W, w, h};
    pass_h(s, out, radius_of(radius, w, h), Pass::Box, {}, has_alpha ? k_all : k_colour);
    if (!has_alpha) copy_alpha(s, out);
}

void cg_fx_box_blur_v(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                      int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha) {
    if (!usable(out, src, x1, y1, x2, y2, W, H, w, h)) return;
    const Rect s{src, x1, y1, W, w, h};
    pass_v_src(s, out, radius_of(radius, w, h), has_alpha ? k_all : k_colour);
    if (!has_alpha) copy_alpha(s, out);
}

void cg_fx_box_blur(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                    int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha) {
    if (!usable(out, src, x1, y1, x2, y2, W, H, w, h)) return;
    const Rect s{src, x1, y1, W, w, h};
    two_pass(out, s, radius_of(radius, w, h), Pass::Box, has_alpha ? k_all : k_colour);
    if (!has_alpha) copy_alpha(s, out);
}

void cg_fx_blur_shadow(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t W,
                       int32_t H, int32_t w, int32_t h, int64_t radius) {
    if (!usable(out, src, x1, y1, x2, y2, W, H, w, h)) return;
    const Rect s{src, x1, y1, W, w, h};
    two_pass(out, s, radius_of(radius, w, h), Pass::Weighted, k_alpha);
    clear_colour(out, int64_t(w) * h);
}

void cg_fx_box_blur_shadow(uint8_t* out, const uint8_t* src, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t W, int32_t H, int32_t w, int32_t h, int64_t radius, uint8_t has_alpha) {
    if (!has_alpha) {
        cg_fx_box_blur(out, src, x1, y1, x2, y2, W, H, w, h, radius, 0);
        return;
    }
    if (!usable(out, src, x1, y1, x2, y2, W, H, w, h)) return;
    const Rect s{src, x1, y1, W, w, h};
    two_pass(out, s, radius_of(radius, w, h), Pass::Box, k_alpha);
    clear_colour(out, int64_t(w) * h);
}
