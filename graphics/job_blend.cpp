// The compositor's four blend jobs: one row band of a layer blended into the
// destination through the blend-row table.
#include "graphics/blend.h"
#include "graphics/job.h"
#include "graphics/kern.h"

namespace {

uint8_t* row_at(const ObjAttr* a, const PixelBuf* pixels, int32_t x, int64_t y) {
    // 64-bit offsets: the poster keeps x, y and the band inside each image.
    return const_cast<uint8_t*>(pixels) + (y * a->width + x) * 4;
}

// The band's share of a pending clear. Where this job copies an opaque layer at full
// opacity, the columns it writes are left alone: the copy replaces them whole.
void clear_rows(const JobBlend& b, bool copies) {
    if (b.clear_top >= b.clear_end || b.clear_left >= b.clear_right || !b.dst || !b.dst->pixels) return;
    const int64_t cover_top = int64_t(b.dst_y) + b.first_row, cover_end = int64_t(b.dst_y) + b.end_row;
    // The copied columns, inside the clear's.
    const int32_t cover_l = b.dst_x > b.clear_left ? b.dst_x : b.clear_left;
    const int64_t cover_r_full = int64_t(b.dst_x) + (b.width > 0 ? b.width : 0);
    const int32_t cover_r = int32_t(cover_r_full < b.clear_right ? cover_r_full : b.clear_right);
    copies = copies && cover_l < cover_r;
    for (int32_t y = b.clear_top; y < b.clear_end; ++y) {
        uint8_t* row = row_at(b.dst, b.dst->pixels, 0, y);
        if (copies && y >= cover_top && y < cover_end) {
            if (cover_l > b.clear_left) g_kern_table.kern_zero(row + int64_t(b.clear_left) * 4, size_t(cover_l - b.clear_left) * 4);
            if (cover_r < b.clear_right) g_kern_table.kern_zero(row + int64_t(cover_r) * 4, size_t(b.clear_right - cover_r) * 4);
        } else {
            g_kern_table.kern_zero(row + int64_t(b.clear_left) * 4, size_t(b.clear_right - b.clear_left) * 4);
        }
    }
}

bool copies(const JobBlend& b, int row) {
    return row == BLEND_ROW_OPAQUE && b.src && b.src->blend_mode == BLEND_NORMAL && b.src->opacity >= 256;
}

void blend_rows(const JobBlend& b, int row) {
    if (b.first_row >= b.end_row || b.width < 1) return;
    const ObjAttr* s = b.src;
    BlendRowFn fn = blend_row_plain(row, s->blend_mode, s->opacity);
    const size_t bytes = size_t(b.width) * 4;
    for (int32_t r = b.first_row; r < b.end_row; ++r) {
        // The opacity is read again for every row, as the row routine takes it.
        fn(row_at(b.dst, b.dst->pixels, b.dst_x, int64_t(b.dst_y) + r),
           row_at(s, s->pixels, b.src_x, int64_t(b.src_y) + r), s->opacity, bytes);
    }
}

int32_t clamp_rows(int64_t v, int32_t height) { return int32_t(v < 0 ? 0 : (v > height ? height : v)); }

// Every gathered layer over the band's rows, in order: each row gets them bottom to top.
void run_gathered(const JobBlend& band) {
    for (int32_t k = 0; k < band.op_count; ++k) {
        const JobBlendOp& op = band.ops[k];
        JobBlend b = band;
        b.src = op.src;
        b.src_x = op.src_x;
        b.src_y = op.src_y;
        b.dst_x = op.dst_x;
        b.dst_y = op.dst_y;
        b.width = op.width;
        b.first_row = clamp_rows(int64_t(band.band_top) - op.dst_y, op.height);
        b.end_row = clamp_rows(int64_t(band.band_end) - op.dst_y, op.height);
        blend_rows(b, op.code == JOB_BLEND_ALPHA ? BLEND_ROW_ALPHA : BLEND_ROW_OPAQUE);
    }
}

void run_plain_rows(JobRec* job, int row) {
    const JobBlend& b = job->blend;
    if (b.ops && b.op_count > 0) {
        clear_rows(b, copies(b, b.ops[0].code == JOB_BLEND_ALPHA ? BLEND_ROW_ALPHA : BLEND_ROW_OPAQUE));
        run_gathered(b);
        return;
    }
    clear_rows(b, copies(b, row));
    blend_rows(b, row);
}

void run_mask_rows(JobRec* job, int row) {
    const JobBlend& b = job->blend;
    clear_rows(b, false);
    if (b.first_row >= b.end_row || b.width < 1 || !b.mask || !b.mask_pixels) return;
    const ObjAttr* s = b.src;
    BlendMaskRowFn fn = blend_row_masked(row, s->blend_mode, row == BLEND_ROW_MASK ? s->opacity : 0);
    const size_t bytes = size_t(b.width) * 4;
    for (int32_t r = b.first_row; r < b.end_row; ++r) {
        const int64_t sy = int64_t(b.src_y) + r;
        // The mask is read at the source's coordinates.
        fn(row_at(b.dst, b.dst->pixels, b.dst_x, int64_t(b.dst_y) + r), row_at(s, s->pixels, b.src_x, sy),
           row_at(b.mask, b.mask_pixels, b.src_x, sy), s->mask_level, s->mask_soft, bytes);
    }
}

}  // namespace

void job_blend_plain(JobRec* job) { run_plain_rows(job, BLEND_ROW_OPAQUE); }
void job_blend_alpha(JobRec* job) { run_plain_rows(job, BLEND_ROW_ALPHA); }
void job_blend_mask(JobRec* job) { run_mask_rows(job, BLEND_ROW_MASK); }
void job_blend_mask_alpha(JobRec* job) { run_mask_rows(job, BLEND_ROW_MASK_ALPHA); }
