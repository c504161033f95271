// Resize: buffer choice, then one resampler per mode. Positions are kept in 64 bits:
// 65536 x a coordinate passes 32 bits for images a few ten thousand pixels long.
#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cfg.h"
#include "core/sys.h"
#include "core/tree.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/comp.h"
#include "graphics/job.h"
#include "graphics/kern.h"
#include "graphics/scale.h"

namespace {

using Range = ScaleRange;

// Rows are packed, w pixels of 4 bytes each, so one memset covers the whole run. An empty or
// reversed range writes nothing, which lets callers pass both sides of a valid range unchecked.
void clear_rows(uint8_t* dst, int32_t w, int32_t from, int32_t to) {
    if (to > from) std::memset(dst + int64_t(from) * w * 4, 0, size_t(to - from) * size_t(w) * 4);
}

// Only the pixels outside [first, end) are zeroed. The stretch between keeps its old contents
// until the resampler writes it.
void clear_margins(uint8_t* row, int32_t w, int32_t first, int32_t end) {
    if (first > 0) std::memset(row, 0, size_t(first) * 4);
    if (end < w) std::memset(row + int64_t(end) * 4, 0, size_t(w - end) * 4);
}

// ---- bicubic ----

int32_t g_bicubic_weights[513];
// Distance of each of the four taps (source offsets -1, 0, 1, 2) from a sample with fraction f, in
// 1/256 pixel. The largest is 512, for the last tap at f = 0, hence 513 weights.
int32_t g_bicubic_dist[4][256];
bool g_bicubic_built = false;

// The tables do not depend on any image, so they are filled on the first call and kept. The flag
// goes up only after both are complete.
void bicubic_tables() {
    if (g_bicubic_built) return;
    for (int i = 0; i <= 512; ++i) {
        const double t = i / 256.0;
        // Cubic kernel with negative outer lobes, scaled to 256 below. At fraction 128 the taps
        // lie at distances 384, 128, 128 and 384 and weigh -32, 160, 160 and -32, together 256.
        // Truncation can make other fractions miss 256, which is why the resampler divides by the
        // weights it really used.
        const double w = t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t;
        g_bicubic_weights[i] = int32_t(std::trunc(256 * w));
    }
    for (int f = 0; f < 256; ++f) {
        g_bicubic_dist[0][f] = 256 + f;
        g_bicubic_dist[1][f] = f;
        g_bicubic_dist[2][f] = 256 - f;
        g_bicubic_dist[3][f] = 512 - f;
    }
    g_bicubic_built = true;
}

// ---- supersample (job 41) ----

struct BandCtx {
    // Half-open range of destination rows, the one part that differs between workers. Bands must
    // not overlap, since each worker writes its rows without locking.
    int32_t first_row, end_row;
    int32_t first_col, end_col;
    int64_t sx0, sy0, sx1, sy1;  // 1/100 pixel
    int32_t src_w, src_h;
    int64_t dst_w100, dst_h100;
    uint8_t* dst;
    const uint8_t* src;
    // Borrowed from vectors local to cg_resize_supersample, so valid only while that call runs.
    const int32_t* col_x;  // two per destination column: whole source column at x and x + 1/2
    const uint8_t* col_f;  // and its fraction
};

// Destination size less one pixel, so that the last index lands on the far corner. A single-pixel
// destination would give a zero divisor and takes 100 instead.
int64_t super_den(int64_t d100) { return d100 - 100 == 0 ? 100 : d100 - 100; }
// With num = index x 256 and span and den in 1/100 pixel, the result is an offset in 1/256 pixel.
// For a span of 700 and 4 columns (den 300), index 1 gives 256 x 700 / 300 = 597, or 2 whole
// pixels and 85/256; index 3 gives 1792, exactly 7. Multiplying first keeps the fraction.
int64_t super_pos(int64_t num, int64_t span, int64_t den) { return num * span / den; }

// The plain bilinear sample at whole (x, y) with fractions fx, fy, one byte channel each.
// Below the last row lies only the buffer's spare row, which holds nothing, and after the
// last column the next row's first pixel: the last row and column are their own lower and
// right neighbours.
inline void bilinear(uint8_t out[4], const uint8_t* src, int64_t src_w, int64_t src_h, int64_t x, int64_t y,
                     uint32_t fx, uint32_t fy) {
    const uint8_t* p00 = src + (y * src_w + x) * 4;
    const uint8_t* p10 = y + 1 < src_h ? p00 + src_w * 4 : p00;
    const int64_t right = x + 1 < src_w ? 4 : 0;
    for (int c = 0; c < 4; ++c) {
        // The two weights add up to 256, so a flat colour passes through unchanged: 255 x 256 >> 8
        // is 255 again. The low bits are dropped before the vertical blend as well as after it.
        const uint32_t t = p00[c] * (256 - fx) + p00[c + right] * fx;
        const uint32_t b = p10[c] * (256 - fx) + p10[c + right] * fx;
        out[c] = uint8_t((((t >> 8) * (256 - fy)) + ((b >> 8) * fy)) >> 8);
    }
}

// Averages four bilinear samples per destination pixel, at offsets 0 and 1/2 in both directions.
// Column positions come ready from the shared tables; row positions are worked out here, once per
// row.
void band_rows(const BandCtx& s) {
    const int32_t dst_w = int32_t(s.dst_w100 / 100);
    const int64_t span_y = s.sy1 - s.sy0, den_y = super_den(s.dst_h100);
    // The starting corner counts in whole pixels only; its hundredths enter through the span
    // alone.
    const int64_t y0 = s.sy0 / 100, x0 = s.sx0 / 100;
    const int64_t last_row_at = int64_t(s.src_h - 1) * s.src_w * 4;
    for (int32_t r = s.first_row; r < s.end_row; ++r) {
        uint8_t* d = s.dst + int64_t(r) * dst_w * 4;
        clear_margins(d, dst_w, s.first_col, s.end_col);
        const int64_t ya = super_pos(int64_t(r) * 256, span_y, den_y);
        int64_t yb = super_pos(int64_t(r) * 256 + 128, span_y, den_y);
        // The half-row sample falls back to the row's first sample once its byte offset passes the
        // start of the last source row. With a source 10 wide and 5 high that start is 160: for x0
        // = 0, row 4 (160) is kept and row 5 (200) is replaced. With x0 above 0, row 4 is replaced
        // too.
        if ((y0 + (yb >> 8)) * s.src_w * 4 + 4 * x0 > last_row_at) yb = ya;
        const int64_t rowa = y0 + (ya >> 8), rowb = y0 + (yb >> 8);
        const uint32_t fa = uint32_t(ya & 255), fb = uint32_t(yb & 255);
        for (int32_t c = s.first_col; c < s.end_col; ++c) {
            uint8_t a0[4], b0[4], a1[4], b1[4];
            bilinear(a0, s.src, s.src_w, s.src_h, s.col_x[2 * c], rowa, s.col_f[2 * c], fa);
            bilinear(b0, s.src, s.src_w, s.src_h, s.col_x[2 * c], rowb, s.col_f[2 * c], fb);
            bilinear(a1, s.src, s.src_w, s.src_h, s.col_x[2 * c + 1], rowa, s.col_f[2 * c + 1], fa);
            bilinear(b1, s.src, s.src_w, s.src_h, s.col_x[2 * c + 1], rowb, s.col_f[2 * c + 1], fb);
            uint8_t* o = d + int64_t(c) * 4;
            for (int k = 0; k < 4; ++k) {
                // Both averaging steps round halves up, so the result can exceed the true mean:
                // 10, 11, 10, 10 give 11 and 10, then 11, where the mean is 10.25.
                const uint32_t u = (a0[k] + b0[k] + 1) >> 1, v = (a1[k] + b1[k] + 1) >> 1;
                o[k] = uint8_t((u + v + 1) >> 1);
            }
        }
    }
}

// ---- Lanczos ----

// Mirrors an index into 0..n - 1, as often as a kernel wider than the source needs.
inline int64_t mirror(int64_t k, int64_t n) {
    while (k < 0 || k >= n) k = k < 0 ? -k : 2 * n - 1 - k;
    // The two ends reflect differently: -1 becomes 1, skipping pixel 0, while n becomes n - 1,
    // repeating the last pixel. With n = 5, index 6 becomes 3.
    return k;
}

// One pass along `len` source indexes per line: `lines` lines, the source index k of a
// line at in + k x in_step, destination index i at out + i x out_step.
void lanczos_pass(uint8_t* out, const uint8_t* in, int64_t lines, int64_t in_line, int64_t out_line, int64_t in_step,
                  int64_t out_step, int64_t len, int32_t dst_len) {
    // The weights lie tap by tap, one entry per destination index in each row, so tap t of index i
    // is at t x stride + i. These tables are globals: scale_lanczos_setup must have filled them
    // for this very axis before the pass starts.
    const int64_t stride = g_lanczos_count;
    for (int64_t line = 0; line < lines; ++line) {
        const uint8_t* src = in + line * in_line;
        uint8_t* dst = out + line * out_line;
        for (int32_t i = 0; i < dst_len; ++i) {
            uint8_t* o = dst + int64_t(i) * out_step;
            const int64_t first = g_lanczos_first[i], last = g_lanczos_last[i];
            // An empty tap range means the index has no source, and the pixel is cleared.
            if (first > last) {
                std::memset(o, 0, 4);
                continue;
            }
            int64_t sum[4] = {0, 0, 0, 0}, wsum = 0;
            // The second condition keeps the tap number inside the weight table when the range is
            // longer than the table has rows.
            for (int64_t k = first; k <= last && k - first < g_lanczos_rows; ++k) {
                const int64_t w = g_lanczos_weights[(k - first) * stride + i];
                const uint8_t* p = src + mirror(k, len) * in_step;
                for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
                wsum += w;
            }
            if (wsum == 0) {
                // No tap carries weight (an enlargement puts every tap of this index on a
                // zero of the kernel): the nearest source pixel stands in, not black.
                const int64_t k = mirror(int64_t(std::floor(double(i) * g_lanczos_inv_scale + 0.5)), len);
                std::memcpy(o, src + k * in_step, 4);
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                // A zero divisor only with weights summing to -1: the value then stands alone.
                int64_t v = wsum == -1 ? sum[c] : sum[c] / (1 + wsum);
                // The divisor is one more than the weight sum, so full values come out slightly
                // low: with weights summing to 256, an alpha of 255 gives 65280 / 257 = 254.
                // Lifting alpha above 252 back to 255 keeps opaque pixels opaque; colour channels
                // are only capped.
                if (v > (c == 3 ? 252 : 255)) v = 255;
                // Negative kernel lobes can pull a sum below zero next to a strong edge, and the
                // cast would wrap it to a bright value.
                if (v < 0) v = 0;
                o[c] = uint8_t(v);
            }
        }
    }
}

// Clamping comes before the narrowing, because a plain cast would turn a width of 4294967297 into
// 1 and yield a buffer far too small. The caller owns the result and must check it for null.
PixelBuf* new_image(int64_t w, int64_t h) {
    return img_alloc_pixels(nullptr, int32_t(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX)),
                            int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX)), "");
}

}  // namespace

void cg_resize_bicubic(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                       int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h) {
    // Bad arguments leave the destination untouched, not cleared.
    if (!dst || !src || dst_w < 1 || dst_h < 1 || src_w < 1 || src_h < 1) return;
    bicubic_tables();
    // Offset from s0 in 1/256 pixel; the corners are inclusive, hence the + 1. From 0..7 to 4
    // pixels, index 1 gives 16384 x 8 >> 8 = 512, or 2 whole pixels, and index 3 gives 6. The last
    // index therefore stops short of the far corner, unlike in the supersampler.
    auto pos = [](int64_t i, int64_t n, int64_t s0, int64_t s1) { return ((i * 65536) / n) * (s1 - s0 + 1) >> 8; };
    std::vector<int64_t> rx(static_cast<size_t>(dst_w)), ry(static_cast<size_t>(dst_h));
    for (int32_t i = 0; i < dst_w; ++i) rx[size_t(i)] = pos(i, dst_w, sx0, sx1);
    for (int32_t j = 0; j < dst_h; ++j) ry[size_t(j)] = pos(j, dst_h, sy0, sy1);
    // The callbacks name the whole source column or row of each destination index. Indexes outside
    // the resulting ranges are cleared, never sampled.
    const Range cols = scale_valid_range(dst_w, src_w, [&](int32_t i) { return sx0 + (rx[size_t(i)] >> 8); });
    const Range rows = scale_valid_range(dst_h, src_h, [&](int32_t j) { return sy0 + (ry[size_t(j)] >> 8); });
    clear_rows(dst, dst_w, 0, rows.first);
    clear_rows(dst, dst_w, rows.end, dst_h);
    const int64_t bytes = int64_t(src_w) * src_h * 4;
    for (int32_t j = rows.first; j < rows.end; ++j) {
        uint8_t* d = dst + int64_t(j) * dst_w * 4;
        clear_margins(d, dst_w, cols.first, cols.end);
        const int64_t y = sy0 + (ry[size_t(j)] >> 8);
        // Shift and mask agree for negative offsets too: -1 splits into whole part -1 and fraction
        // 255.
        const int32_t fy = int32_t(ry[size_t(j)] & 255);
        for (int32_t i = cols.first; i < cols.end; ++i) {
            const int64_t x = sx0 + (rx[size_t(i)] >> 8);
            const int32_t fx = int32_t(rx[size_t(i)] & 255);
            int64_t sum[4] = {0, 0, 0, 0}, wsum = 0;
            for (int ty = 0; ty < 4; ++ty) {
                const int32_t wy = g_bicubic_weights[g_bicubic_dist[ty][fy]];
                for (int tx = 0; tx < 4; ++tx) {
                    // Taps past a row's ends take the neighbouring row's pixels; only taps
                    // outside the whole image are left out.
                    const int64_t at = 4 * ((y + ty - 1) * src_w + (x + tx - 1));
                    // Offsets are multiples of 4, so one that passes this test has all four
                    // channel bytes inside the image.
                    if (at < 0 || at > bytes - 1) continue;
                    // The product of two weights scaled by 256 is brought back to that scale: 160
                    // x 160 / 256 = 100 for an inner tap, -32 x 160 / 256 = -20 for a mixed one.
                    const int64_t w = int64_t(wy) * g_bicubic_weights[g_bicubic_dist[tx][fx]] / 256;
                    for (int c = 0; c < 4; ++c) sum[c] += w * src[at + c];
                    wsum += w;
                }
            }
            // Guards the division below when the counted weights cancel out or no tap was counted.
            if (wsum == 0) wsum = 1;
            // Dividing by the weights counted keeps the brightness at image edges where taps were
            // left out. The clamp catches overshoot from the negative lobes.
            for (int c = 0; c < 4; ++c) d[int64_t(i) * 4 + c] = uint8_t(std::clamp<int64_t>(sum[c] / wsum, 0, 255));
        }
    }
}

// Prepares everything the bands share, clears the rows without a source, then splits the remaining
// rows among the workers. Column positions are the same for each row, so they are computed once
// here.
void cg_resize_supersample(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                           int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100) {
    const int64_t dw = dst_w100 / 100, dh = dst_h100 / 100;
    // The size is checked in 64 bits before it is narrowed to 32.
    if (!dst || !src || dw < 1 || dh < 1 || src_w < 1 || src_h < 1 || dw > INT32_MAX || dh > INT32_MAX) return;
    const int32_t dst_w = int32_t(dw), dst_h = int32_t(dh);
    const int64_t span_x = sx1 - sx0, span_y = sy1 - sy0;
    const int64_t den_x = super_den(dst_w100), den_y = super_den(dst_h100);
    const int64_t x0 = sx0 / 100, y0 = sy0 / 100;
    // Only the first sample of each row and column decides the range. The half-pixel samples may
    // still overshoot and are pulled back separately, columns below and rows in band_rows.
    const Range rows = scale_valid_range(dst_h, src_h, [&](int32_t j) { return y0 + (super_pos(int64_t(j) * 256, span_y, den_y) >> 8); });
    const Range cols = scale_valid_range(dst_w, src_w, [&](int32_t i) { return x0 + (super_pos(int64_t(i) * 256, span_x, den_x) >> 8); });
    clear_rows(dst, dst_w, 0, rows.first);
    clear_rows(dst, dst_w, rows.end, dst_h);
    if (rows.first >= rows.end) return;
    std::vector<int32_t> col_x(size_t(dst_w) * 2, 0);
    std::vector<uint8_t> col_f(size_t(dst_w) * 2, 0);
    for (int32_t i = cols.first; i < cols.end; ++i) {
        for (int half = 0; half < 2; ++half) {
            int64_t p = super_pos(int64_t(i) * 256 + 128 * half, span_x, den_x);
            // The half-pixel sample of a last column may fall past the source: it takes
            // the last column itself.
            if (half && p > (src_w - 1 - x0) * 256) p = (src_w - 1 - x0) * 256;
            col_x[size_t(2 * i + half)] = int32_t(x0 + (p >> 8));
            col_f[size_t(2 * i + half)] = uint8_t(p & 255);
        }
    }
    // The field order here must follow the declaration of BandCtx, since the values are matched by
    // position.
    BandCtx base{rows.first, rows.end, cols.first, cols.end, sx0, sy0, sx1, sy1, src_w, src_h, dst_w100, dst_h100,
                 dst, src, col_x.data(), col_f.data()};
    // At least one band is posted even when no workers are counted.
    const int n = g_worker_count < 1 ? 1 : g_worker_count;
    BandCtx ctx[JOB_MAX_WORKERS];
    JobRec jobs[JOB_MAX_WORKERS] = {};
    for (int i = 0; i < n; ++i) {
        ctx[i] = base;
        job_band(rows.first, rows.end, i, n, &ctx[i].first_row, &ctx[i].end_row);
        jobs[i].code = JOB_SCALE_BAND;
        jobs[i].ctx = &ctx[i];
    }
    // The jobs point into ctx, and through it to col_x and col_f, all local to this call, so the
    // bands have to be finished before it returns.
    job_post(jobs, n);
}

void job_scale_band(JobRec* job) {
    if (job && job->ctx) band_rows(*static_cast<const BandCtx*>(job->ctx));
}

// Must run before the first supersampled resize, because its jobs carry only a code and no
// function pointer.
void resize_register_jobs() { job_register(JOB_SCALE_BAND, job_scale_band); }

// Works in two passes: rows first, into an intermediate image of destination width and source
// height, then columns into the destination. Both use the same global weight tables, so each setup
// must directly precede its own pass.
int cg_resize_lanczos(uint8_t* dst, const uint8_t* src, int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h) {
    if (!dst || !src || dst_w < 1 || dst_h < 1 || src_w < 1 || src_h < 1) return 0;
    PixelBuf* mid = new_image(dst_w, src_h);
    if (!mid) return -1;
    int rc = -1;
    if (scale_lanczos_setup(1, src_w, src_h, dst_w, dst_h) == 0) {
        lanczos_pass(mid, src, src_h, int64_t(src_w) * 4, int64_t(dst_w) * 4, 4, 4, src_w, dst_w);
        if (scale_lanczos_setup(0, src_w, src_h, dst_w, dst_h) == 0) {
            // The same routine now runs down the columns: a line is one column, 4 bytes from the
            // next, and each index step is a whole row of the intermediate image.
            lanczos_pass(dst, mid, dst_w, 4, 4, int64_t(dst_w) * 4, int64_t(dst_w) * 4, src_h, dst_h);
            rc = 0;
        }
    }
    // Success and failure of either setup meet here, so the intermediate image and the weight
    // tables are released in both cases.
    std::free(mid);
    scale_lanczos_free();
    return rc;
}

int cg_resize(ObjNode* src, ObjNode* dst, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1, int64_t dst_w100,
              int64_t dst_h100, uint8_t has_destination, int32_t mode) {
    ObjAttr* sa = attr_of(src);
    // Without a destination the source object itself is the target and receives a new buffer.
    ObjNode* target = has_destination && dst ? dst : src;
    ObjAttr* ta = attr_of(target);
    if (!sa || !ta) return 0;
    const int64_t dst_w = dst_w100 / 100, dst_h = dst_h100 / 100;
    comp_mark_dirty(target);
    // Nearest reads the current pixels, the other modes the base pixels.
    const uint8_t* pixels = mode == CG_RESIZE_NEAREST ? sa->pixels : sa->base_pixels;
    if (!pixels || sa->alloc_width < 1 || sa->alloc_height < 1) return 0;
    PixelBuf* buf = nullptr;
    bool fresh = false, shrink = false;
    // The source's own record never lends its buffer: the resampler reads it meanwhile.
    if (target != src && ta != sa && ta->base_pixels) {
        if (ta->alloc_width == dst_w && ta->alloc_height == dst_h) {
            // An exact fit is overwritten in place, and the record needs no update afterwards.
            buf = ta->base_pixels;
        } else if (ta->keep_buffer == 1 && ta->alloc_width > dst_w && ta->alloc_height > dst_h && dst_w >= 1 &&
                   dst_h >= 1) {
            // A kept buffer must be larger in both directions to be reused; the image is then
            // packed into its front at the new row length.
            buf = ta->base_pixels;
            shrink = true;
        }
    }
    if (!buf) {
        buf = new_image(dst_w, dst_h);
        if (!buf) return -1;
        // Until cg_set_pixels takes it at the end, a fresh buffer belongs to this function, which
        // must free it on failure.
        fresh = true;
    }
    ta->has_alpha = sa->has_alpha;
    const int32_t sw = sa->alloc_width, sh = sa->alloc_height, w = int32_t(dst_w), h = int32_t(dst_h);
    switch (mode) {
        case CG_RESIZE_NEAREST:
            // Nearest and bicubic take the corners in whole pixels; linear and supersample receive
            // the hundredths. Lanczos ignores the rectangle and scales the whole source.
            scale_nearest_jobs(buf, pixels, sx0 / 100, sy0 / 100, sx1 / 100, sy1 / 100, sw, sh, w, h);
            break;
        case CG_RESIZE_LINEAR:
            if (g_cpu_features.sse && g_cfg.allow_sse)
                scale_smooth_jobs(buf, pixels, sx0, sy0, sx1, sy1, sw, sh, dst_w100, dst_h100);
            else
                scale_smooth(buf, pixels, sx0, sy0, sx1, sy1, sw, sh, dst_w100, dst_h100);
            break;
        case CG_RESIZE_BICUBIC:
            cg_resize_bicubic(buf, pixels, sx0 / 100, sy0 / 100, sx1 / 100, sy1 / 100, sw, sh, w, h);
            break;
        case CG_RESIZE_SUPERSAMPLE:
            cg_resize_supersample(buf, pixels, sx0, sy0, sx1, sy1, sw, sh, dst_w100, dst_h100);
            break;
        case CG_RESIZE_LANCZOS:
            if (cg_resize_lanczos(buf, pixels, sw, sh, w, h) != 0) {
                // A borrowed buffer still belongs to the target's record and must not be freed
                // here.
                if (fresh) std::free(buf);
                return -1;
            }
            break;
        default:
            // No resampler: a new image stays cleared.
            if (fresh) std::memset(buf, 0, size_t(w) * size_t(h) * 4);
            break;
    }
    if (fresh) {
        cg_set_pixels(ta, buf, w, h);
        comp_mark_dirty(target);
    } else if (shrink) {
        // The allocated size shrinks along with the visible one, so later calls compare against
        // the smaller figure: after 800 x 600 becomes 400 x 300, a request for 500 x 400 gets a
        // new buffer.
        ta->width = ta->alloc_width = w;
        ta->height = ta->alloc_height = h;
        comp_mark_dirty(target);
    }
    return 0;
}
