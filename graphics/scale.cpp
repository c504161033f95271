// Nearest and smooth scalers, the whole-picture stretch, Lanczos-2 weights, the vertex maker.
#include "graphics/scale.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/err.h"
#include "graphics/job.h"
#include "graphics/kern.h"

// Resamples four-byte pixels from a source image into a caller's buffer. The nearest and smooth
// scalers first turn each axis into a table of source indexes, with weights for the smooth form,
// zero the destination pixels that map outside the source, and then fill the rest row by row. The
// filling runs either on the calling thread or as bands of rows posted to the workers, which read
// the caller thread's tables. The whole-picture stretch needs no tables. The Lanczos part only
// prepares a shared global weight table, so one setup replaces the result of the one before.
double g_lanczos_scale_x, g_lanczos_scale_y;
double g_lanczos_radius, g_lanczos_inv_scale;
int32_t g_lanczos_taps;
// Allocated size of the weight table: rows counts taps, count counts destination indexes. Both
// grow as needed and return to zero in scale_lanczos_free. The stride of the table is
// g_lanczos_count, which can be larger than the current destination.
int32_t g_lanczos_rows;
int32_t g_lanczos_count;
// First and last source index under the filter for each destination index. They are not clamped to
// the image, so near an edge they can be negative or lie past the last pixel.
int32_t* g_lanczos_first;
int32_t* g_lanczos_last;
// Weight of tap k for destination index i, at [k * g_lanczos_count + i], in 16.16 fixed point
// (65536 is 1.0). Tap k belongs to source index g_lanczos_first[i] + k.
int32_t* g_lanczos_weights;

namespace {

using Wide = __int128;

// Saturates instead of wrapping, so a position far outside the source cannot turn into a small
// index that looks valid.
int64_t clamp64(Wide v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return int64_t(v);
}

// Per-call tables, kept per thread so a frame does not allocate.
struct Tables {
    int32_t* rows = nullptr;
    int32_t* cols = nullptr;
    uint16_t* row_w = nullptr;
    uint16_t* col_w = nullptr;
    // Capacities in entries. Each covers an index table together with its weight table, so it may
    // be raised only after both have grown.
    size_t cap_rows = 0, cap_cols = 0;
    ~Tables() {
        std::free(rows);
        std::free(cols);
        std::free(row_w);
        std::free(col_w);
    }
    template <class T>
    static bool grow(T** p, size_t n) {
        // A failed realloc leaves the old block alive and still held in *p, so the tables remain
        // usable at their old capacity and are freed by the destructor.
        void* q = std::realloc(*p, n * sizeof(T));
        if (!q) return false;
        *p = static_cast<T*>(q);
        return true;
    }
    // Contents are not initialised: the axis builders fill only the entries inside the range they
    // return, and nothing may read the others. If the second grow of a pair fails, the capacity
    // stays at the old value and the next call tries both again.
    bool reserve(size_t nrows, size_t ncols) {
        if (nrows > cap_rows) {
            if (!grow(&rows, nrows) || !grow(&row_w, nrows)) return false;
            cap_rows = nrows;
        }
        if (ncols > cap_cols) {
            if (!grow(&cols, ncols) || !grow(&col_w, ncols)) return false;
            cap_cols = ncols;
        }
        return true;
    }
};
// Because these are per thread, the next scale on the same thread overwrites them. Jobs carry
// pointers into them, so they must stay untouched until the bands have run.
thread_local Tables t_tables;
thread_local Tables t_ft_tables;  // the frame thread's own

using Range = ScaleRange;

void clear_rows(uint8_t* dst, int32_t dst_w, int32_t from, int32_t to) {
    if (to > from) g_kern_table.kern_zero(dst + int64_t(from) * dst_w * 4, size_t(to - from) * dst_w * 4);
}

// Zeroes the pixels of one destination row left and right of the columns that have a source. The
// row routines do this themselves, so whole empty rows are the only clearing left to the setup.
void clear_margins(uint8_t* row, int32_t dst_w, int32_t first_col, int32_t end_col) {
    if (first_col > 0) g_kern_table.kern_zero(row, size_t(first_col) * 4);
    if (end_col < dst_w) g_kern_table.kern_zero(row + int64_t(end_col) * 4, size_t(dst_w - end_col) * 4);
}

// Nearest: the 16.16 step table of one axis.
Range nearest_axis(int64_t s0, int64_t s1, int32_t n, int32_t src_n, int32_t* table) {
    // The source bounds are inclusive, hence the + 1. For s0 = 0, s1 = 3 and n = 8 the step is 4 *
    // 65536 / 8 = 32768, half a pixel, and the indexes come out as 0 0 1 1 2 2 3 3.
    const Wide step = (Wide(s1) - s0 + 1) * 65536 / n;
    auto index_of = [&](int32_t i) { return clamp64(Wide(s0) + ((Wide(i) * step) >> 16)); };
    Range r = scale_valid_range(n, src_n, index_of);
    for (int32_t i = r.first; i < r.end; ++i) table[i] = int32_t(index_of(i));
    return r;
}

void scale_nearest_rows(JobRec* job) {
    const JobScale& s = job->scale;
    for (int32_t row = s.first_row; row < s.end_row; ++row) {
        uint8_t* d = s.dst + int64_t(row) * s.dst_w * 4;
        clear_margins(d, int32_t(s.dst_w), s.first_col, s.end_col);
        const uint8_t* sr = s.src + int64_t(s.row_table[row]) * s.src_w * 4;
        for (int32_t c = s.first_col; c < s.end_col; ++c) std::memcpy(d + int64_t(c) * 4, sr + int64_t(s.col_table[c]) * 4, 4);
    }
}

// Smooth: whole indexes and 8-bit weights of one axis.
Range smooth_axis(int64_t s0, int64_t s1, int64_t d100, int32_t n, int32_t src_n, int32_t* idx, uint16_t* wt,
                  bool sharpen) {
    // The position carries only the fractional part of s0, so its whole pixels are added here.
    // With s0 = 250 the base is pixel 2 and the remaining 50 hundredths enter the position as 128
    // of 256.
    auto whole_of = [&](int32_t i) { return clamp64(Wide(s0 / 100) + (scale_smooth_position(i, s0, s1, d100) >> 8)); };
    Range r = scale_valid_range(n, src_n, whole_of);
    for (int32_t i = r.first; i < r.end; ++i) {
        const int64_t pos = scale_smooth_position(i, s0, s1, d100);
        idx[i] = int32_t(whole_of(i));
        const uint8_t w = uint8_t(pos & 255);
        wt[i] = sharpen ? scale_sharpen(w) : w;
    }
    return r;
}

#ifdef __SSE2__
// One destination pixel: both source pairs widened to 16-bit lanes, the horizontal mix
// as exact products (each sum is at most 65280), then the vertical mix: job 21 by the
// high-half multiply, the plain form by shifting first.
template <bool kJob21>
inline uint32_t mix_pixel(const uint8_t* p0, const uint8_t* p1, uint32_t fx, __m128i wy0, __m128i wy1) {
    // Each load takes eight bytes, a pixel and its right neighbour, even when the neighbour has
    // zero weight. In the last column of the last row that reaches four bytes past the picture, so
    // the source buffer needs room there; the spare row counted by img_pixels_size provides it.
    const __m128i zero = _mm_setzero_si128();
    const __m128i wx = _mm_set_epi16(short(fx), short(fx), short(fx), short(fx), short(256 - fx), short(256 - fx),
                                     short(256 - fx), short(256 - fx));
    __m128i top = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)), zero), wx);
    __m128i bot = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)), zero), wx);
    // The left pixel's products sit in the low four lanes and the right pixel's in the high four.
    // Shifting by eight bytes lines them up, so the low half of the sum is the mixed pixel. The
    // lanes are unsigned: 255 * 256 = 65280 still fits in 16 bits.
    top = _mm_add_epi16(top, _mm_srli_si128(top, 8));
    bot = _mm_add_epi16(bot, _mm_srli_si128(bot, 8));
    __m128i v;
    // The two forms round differently, so they are not interchangeable. For 255 above and below
    // with a vertical weight of 128, job 21 truncates each half to 127 and gives 254, while the
    // plain form sums 255 * 128 twice and shifts once, giving 255.
    if constexpr (kJob21) {
        v = _mm_add_epi16(_mm_mulhi_epu16(top, wy0), _mm_mulhi_epu16(bot, wy1));
    } else {
        v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(top, 8), wy0),
                                         _mm_mullo_epi16(_mm_srli_epi16(bot, 8), wy1)),
                           8);
    }
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}
#endif

// Mixes each destination pixel from a 2 x 2 block of source pixels. The true form runs in the
// worker jobs and the false form on the calling thread, so the same picture can differ slightly in
// its bytes between them.
template <bool kJob21>
void smooth_rows(const JobScale& s) {
    const int64_t stride = int64_t(s.src_w) * 4;
    for (int32_t row = s.first_row; row < s.end_row; ++row) {
        uint8_t* d = s.dst + int64_t(row) * s.dst_w * 4;
        clear_margins(d, int32_t(s.dst_w), s.first_col, s.end_col);
        const uint8_t* r0 = s.src + int64_t(s.row_table[row]) * stride;
        // The spare row below the last one holds nothing: the last row is its own lower
        // neighbour (a resize rectangle that ends inside it gives that neighbour weight).
        const uint8_t* r1 = s.row_table[row] + 1 < s.src_h ? r0 + stride : r0;
        const uint32_t fy = s.row_weights[row];
#ifdef __SSE2__
        const __m128i wy0 = _mm_set1_epi16(short(256 - fy)), wy1 = _mm_set1_epi16(short(fy));
        for (int32_t c = s.first_col; c < s.end_col; ++c) {
            const int64_t x = int64_t(s.col_table[c]) * 4;
            const uint32_t v = mix_pixel<kJob21>(r0 + x, r1 + x, s.col_weights[c], wy0, wy1);
            std::memcpy(d + int64_t(c) * 4, &v, 4);
        }
#else
        for (int32_t c = s.first_col; c < s.end_col; ++c) {
            const int64_t x = int64_t(s.col_table[c]) * 4;
            const uint32_t fx = s.col_weights[c];
            uint8_t* out = d + int64_t(c) * 4;
            for (int k = 0; k < 4; ++k) {
                const uint32_t t = r0[x + k] * (256 - fx) + r0[x + 4 + k] * fx;
                const uint32_t b = r1[x + k] * (256 - fx) + r1[x + 4 + k] * fx;
                uint32_t v;
                // Must give the same bytes as mix_pixel, so a change to the rounding in one
                // belongs in the other too.
                if constexpr (kJob21) {
                    v = ((t * (256 - fy)) >> 16) + ((b * fy) >> 16);
                    if (v > 255) v = 255;
                } else {
                    v = (((t >> 8) * (256 - fy)) + ((b >> 8) * fy)) >> 8;
                }
                out[k] = uint8_t(v);
            }
        }
#endif
    }
}

// Builds both axes of a smooth scale into `t`; false when nothing can be drawn (the
// destination is then cleared when it exists).
bool smooth_setup(Tables& t, JobScale* s, uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1,
                  int64_t sy1, int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100, Range* rows) {
    const int64_t dw = dst_w100 / 100, dh = dst_h100 / 100;
    // These cases return with the destination untouched. The later refusals zero it, so no old
    // picture stays visible.
    if (!dst || dw < 1 || dh < 1 || dw > INT32_MAX / 4 || dh > INT32_MAX) return false;
    const bool usable = src && src_w >= 1 && src_h >= 1 && sx1 >= sx0 && sy1 >= sy0;
    if (!usable || !t.reserve(size_t(dh), size_t(dw))) {
        clear_rows(dst, int32_t(dw), 0, int32_t(dh));
        return false;
    }
    *s = JobScale{};
    s->dst = dst;
    s->src = src;
    s->src_w = src_w;
    s->src_h = src_h;
    s->dst_w = dw;
    s->dst_h = dh;
    // Only the horizontal weights go through the sharpening curve; the vertical ones stay linear.
    Range cols = smooth_axis(sx0, sx1, dst_w100, int32_t(dw), src_w, t.cols, t.col_w, true);
    *rows = smooth_axis(sy0, sy1, dst_h100, int32_t(dh), src_h, t.rows, t.row_w, false);
    // The right neighbour of the last column is the next row's first pixel: the last column
    // is its own (a rectangle that ends inside it gives that neighbour weight). A zero weight
    // gives exactly that mix, p x (256 - fx) + p x fx = p x 256.
    for (int32_t i = cols.first; i < cols.end; ++i)
        if (t.cols[i] + 1 >= src_w) t.col_w[i] = 0;
    if (cols.first >= cols.end || rows->first >= rows->end) {
        clear_rows(dst, int32_t(dw), 0, int32_t(dh));
        return false;
    }
    s->first_col = cols.first;
    s->end_col = cols.end;
    s->row_table = t.rows;
    s->col_table = t.cols;
    s->row_weights = t.row_w;
    s->col_weights = t.col_w;
    // Rows without a source are cleared here, once, because the bands cover only the valid rows.
    clear_rows(dst, int32_t(dw), 0, rows->first);
    clear_rows(dst, int32_t(dw), rows->end, int32_t(dh));
    return true;
}

// Splits the valid rows into one band per worker, with at least one band. Bands write separate
// destination rows and only read the shared tables, so they need no lock among themselves. The
// records live on this stack frame and must outlast the workers' use of them. g_worker_count must
// not exceed JOB_MAX_WORKERS, the size of the array.
void post_bands(uint32_t code, const JobScale& s, Range rows) {
    const int n = g_worker_count < 1 ? 1 : g_worker_count;
    JobRec jobs[JOB_MAX_WORKERS] = {};
    for (int i = 0; i < n; ++i) {
        jobs[i].code = code;
        jobs[i].scale = s;
        job_band(rows.first, rows.end, i, n, &jobs[i].scale.first_row, &jobs[i].scale.end_row);
    }
    job_post(jobs, n);
}

void smooth_on_thread(Tables& t, uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                      int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100) {
    JobScale s;
    Range rows;
    if (!smooth_setup(t, &s, dst, src, sx0, sy0, sx1, sy1, src_w, src_h, dst_w100, dst_h100, &rows)) return;
    s.first_row = rows.first;
    s.end_row = rows.end;
    smooth_rows<false>(s);
}

}  // namespace

// Returns the source position of destination index i in 1/256 pixel, relative to the whole pixel
// of s0. Bounds and size are in hundredths of a pixel. Taking 100 off the size puts the last
// destination pixel on s1: for bounds 0 to 200 and size 500, index 1 gives 256 * 200 / 400 = 128,
// halfway between pixels 0 and 1, and index 4 gives 512, exactly pixel 2.
int64_t scale_smooth_position(int64_t i, int64_t s0, int64_t s1, int64_t d100) {
    const Wide span = Wide(s1) - s0;
    Wide den = Wide(d100) - 100;
    if (den == 0) den = 100;  // a one-pixel destination
    const Wide frac = Wide(s0 % 100) * 256 / 100;
    // When enlarging, the starting fraction is added after the scaling; when shrinking, it is
    // scaled along with the index.
    if (Wide(d100) >= span) return clamp64(Wide(i) * 256 * span / den + frac);
    return clamp64((Wide(i) * 256 + frac) * span / den);
}

uint8_t scale_sharpen(uint8_t weight) {
    static const auto curve = [] {
        struct C {
            uint8_t v[256];
        } c;
        for (int k = 0; k < 256; ++k) {
            // Steepens the blend around the midpoint by 1.25: 64 becomes 48, 128 stays, 192
            // becomes 208. Weights up to 26 end at 0 and those from 230 at 255, so pixels close to
            // a source pixel take nearly all of its colour. The clamp must come before the cast,
            // since 0 maps to -32.
            double x = std::trunc((k - 128) * 1.25 + 128);
            c.v[k] = uint8_t(x < 0 ? 0 : x > 255 ? 255 : x);
        }
        return c;
    }();
    return curve.v[weight];
}

// Takes source bounds in whole pixels, unlike the smooth scalers, which take hundredths.
void scale_nearest_jobs(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                        int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h) {
    if (!dst || dst_w < 1 || dst_h < 1) return;
    Tables& t = t_tables;
    const bool usable = src && src_w >= 1 && src_h >= 1 && sx1 >= sx0 && sy1 >= sy0;
    if (!usable || !t.reserve(size_t(dst_h), size_t(dst_w))) {
        clear_rows(dst, dst_w, 0, dst_h);
        return;
    }
    const Range cols = nearest_axis(sx0, sx1, dst_w, src_w, t.cols);
    const Range rows = nearest_axis(sy0, sy1, dst_h, src_h, t.rows);
    if (cols.first >= cols.end || rows.first >= rows.end) {
        clear_rows(dst, dst_w, 0, dst_h);
        return;
    }
    clear_rows(dst, dst_w, 0, rows.first);
    clear_rows(dst, dst_w, rows.end, dst_h);
    JobScale s{};
    s.first_col = cols.first;
    s.end_col = cols.end;
    s.src_w = src_w;
    s.src_h = src_h;
    s.dst_w = dst_w;
    s.dst_h = dst_h;
    s.dst = dst;
    s.src = src;
    s.row_table = t.rows;
    s.col_table = t.cols;
    post_bands(JOB_SCALE_NEAREST, s, rows);
}

void scale_smooth_jobs(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                       int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100) {
    JobScale s;
    Range rows;
    if (!smooth_setup(t_tables, &s, dst, src, sx0, sy0, sx1, sy1, src_w, src_h, dst_w100, dst_h100, &rows)) return;
    post_bands(JOB_SCALE_LINEAR, s, rows);
}

void scale_smooth(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1, int32_t src_w,
                  int32_t src_h, int64_t dst_w100, int64_t dst_h100) {
    smooth_on_thread(t_tables, dst, src, sx0, sy0, sx1, sy1, src_w, src_h, dst_w100, dst_h100);
}

void scale_smooth_ft(uint8_t* dst, const uint8_t* src, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1,
                     int32_t src_w, int32_t src_h, int64_t dst_w100, int64_t dst_h100) {
    smooth_on_thread(t_ft_tables, dst, src, sx0, sy0, sx1, sy1, src_w, src_h, dst_w100, dst_h100);
}

void scale_stretch(uint8_t* dst, int32_t dst_w, int32_t dst_h, const uint8_t* src, int32_t src_w, int32_t src_h) {
    if (!dst || !src || dst_w < 1 || dst_h < 1 || src_w < 1 || src_h < 1) return;
    for (int32_t y = 0; y < dst_h; ++y) {
        // Samples at the centre of each destination pixel. Shrinking 4 rows to 2 picks rows 4 / 4
        // = 1 and 12 / 4 = 3, where the step table of nearest_axis would pick 0 and 2. The result
        // is always below src_h, because 2y + 1 is below 2 * dst_h, so no range check is needed.
        const int64_t sy = (int64_t(2 * int64_t(y) + 1) * src_h) / (2 * int64_t(dst_h));
        const uint8_t* sr = src + sy * src_w * 4;
        uint8_t* d = dst + int64_t(y) * dst_w * 4;
        for (int32_t x = 0; x < dst_w; ++x) {
            const int64_t sx = (int64_t(2 * int64_t(x) + 1) * src_w) / (2 * int64_t(dst_w));
            std::memcpy(d + int64_t(x) * 4, sr + sx * 4, 4);
        }
    }
}

double scale_sinc(double x) {
    constexpr double p = 3.1415927410125732;
    // The limit at zero, where the quotient below would be 0 / 0.
    if (x == 0) return 1.0;
    return std::sin(p * x) / (p * x);
}

double scale_lanczos2(double x) {
    if (std::fabs(x) >= 2) return 0;
    return scale_sinc(x) * scale_sinc(x / 2);
}

void scale_lanczos_free() {
    std::free(g_lanczos_weights);
    std::free(g_lanczos_first);
    std::free(g_lanczos_last);
    g_lanczos_weights = g_lanczos_first = g_lanczos_last = nullptr;
    // The sizes go to zero with the pointers, so the next setup sees no capacity and allocates
    // again.
    g_lanczos_rows = g_lanczos_count = 0;
}

namespace {
// The weights of destination indices 0..n-1 for the factor s into the table, which
// holds at least `rows` rows; radius and inverse scale are already set.
void scale_lanczos_weights(double s, int64_t n, int64_t rows) {
    const int64_t stride = g_lanczos_count;
    // Clears the full allocation, not just the part in use: the runs differ in length, and weights
    // of an earlier setup would otherwise remain behind the shorter ones.
    std::memset(g_lanczos_weights, 0, uint64_t(g_lanczos_rows) * uint64_t(stride) * sizeof(int32_t));
    const double r = g_lanczos_radius, v = g_lanczos_inv_scale;
    for (int64_t i = 0; i < n; ++i) {
        const double x = double(i) / s;
        const int32_t first = int32_t(std::floor(x - r));
        const int32_t last = int32_t(std::ceil(x + r));
        g_lanczos_first[i] = first;
        g_lanczos_last[i] = last;
        for (int64_t j = first; j <= last; ++j) {
            const int64_t k = j - first;
            // A run holds fewer than 2r + 3 source pixels and rows is above that, so this only
            // guards the end of the table.
            if (k >= rows) break;
            // Dividing by the inverse scale stretches the kernel when shrinking and lowers its
            // height to match. For 5 pixels to 3, the factor is 0.5, the radius 4 and the inverse
            // 2: index 1 is centred on source 2, runs from -2 to 6, and its centre weight is 1 / 2
            // * 65536 = 32768.
            g_lanczos_weights[k * stride + i] = int32_t(std::trunc(scale_lanczos2((x - double(j)) / v) / v * 65536));
        }
    }
}
}  // namespace

int scale_lanczos_setup(uint8_t horizontal, int32_t src_w, int32_t src_h, int32_t dst_w, int32_t dst_h) {
    if (src_w < 1 || src_h < 1 || dst_w < 1 || dst_h < 1) return -1;
    // A one-pixel side on either end has no first-to-last mapping: it scales by the
    // plain ratio, which keeps the factor above zero.
    auto factor = [](int32_t s, int32_t d) { return s == 1 || d == 1 ? double(d) / s : double(d - 1) / (s - 1); };
    g_lanczos_scale_x = factor(src_w, dst_w);
    g_lanczos_scale_y = factor(src_h, dst_h);
    const double s = horizontal ? g_lanczos_scale_x : g_lanczos_scale_y;
    const int32_t len = horizontal ? dst_w : dst_h;
    g_lanczos_radius = 2 / s;
    g_lanczos_inv_scale = 1 / s;
    const double taps = std::trunc(2 * g_lanczos_radius + 1);
    // One index more than the destination has, so the tables also hold an entry just past its end.
    const int64_t n = int64_t(len) + 1;
    // Down-scaling 8192 rows to 2 still needs only some 10^5 entries; anything beyond
    // this bound is a size no image has.
    if (taps > (1 << 24)) {
        err_report(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    const int64_t rows = int64_t(taps) + 3;
    const uint64_t entries = uint64_t(rows) * uint64_t(n);
    // Reallocates when either dimension is too small and keeps the larger of old and new for both,
    // so alternating between a wide and a tall setup soon stops allocating.
    if (rows > g_lanczos_rows || n > g_lanczos_count || !g_lanczos_weights) {
        const int64_t keep_rows = rows > g_lanczos_rows ? rows : g_lanczos_rows;
        const int64_t keep_n = n > g_lanczos_count ? n : g_lanczos_count;
        auto* w = static_cast<int32_t*>(std::malloc(uint64_t(keep_rows) * uint64_t(keep_n) * sizeof(int32_t)));
        auto* f = static_cast<int32_t*>(std::malloc(uint64_t(keep_n) * sizeof(int32_t)));
        auto* l = static_cast<int32_t*>(std::malloc(uint64_t(keep_n) * sizeof(int32_t)));
        if (!w || !f || !l) {
            std::free(w);
            std::free(f);
            std::free(l);
            err_report(ERR_OUT_OF_MEMORY, 1);
            return -1;
        }
        // The old tables go only after all three new blocks exist, so a failed allocation leaves
        // them in place. This call also zeroes the sizes, so the new ones must be stored after it.
        scale_lanczos_free();
        g_lanczos_weights = w;
        g_lanczos_first = f;
        g_lanczos_last = l;
        g_lanczos_rows = int32_t(keep_rows);
        g_lanczos_count = int32_t(keep_n);
    }
    (void)entries;
    g_lanczos_taps = int32_t(taps);
    scale_lanczos_weights(s, n, rows);
    return 0;
}

void d3d_make_vertex(D3dVertex* vertex, float x, float y, float z, uint32_t colour, float u, float v) {
    if (!vertex) return;
    vertex->x = x;
    vertex->y = y;
    vertex->z = z;
    // A reciprocal w of 1 marks coordinates that are already in screen space, so the texture is
    // mapped without perspective.
    vertex->rhw = 1.0f;
    vertex->diffuse = colour;
    vertex->u = u;
    vertex->v = v;
}

void job_scale_nearest(JobRec* job) { scale_nearest_rows(job); }
void job_scale_linear(JobRec* job) { smooth_rows<true>(job->scale); }

// Ties the two codes that post_bands sends to their row routines, so it has to run before the
// first scale that uses the workers.
void scale_register_jobs() {
    job_register(JOB_SCALE_NEAREST, job_scale_nearest);
    job_register(JOB_SCALE_LINEAR, job_scale_linear);
}
