// The compositor's four blend jobs: one row band of a layer blended into the
// destination through the blend-row table.
#include "graphics/blend.h"
#include "graphics/job.h"

namespace {

uint8_t* row_at(const ObjAttr* a, const PixelBuf* pixels, int32_t x, int64_t y) {
    // 64-bit offsets: the poster keeps x, y and the band inside each image.
    return const_cast<uint8_t*>(pixels) + (y * a->width + x) * 4;
}

void run_plain_rows(JobRec* job, int row) {
    const JobBlend& b = job->blend;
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

void run_mask_rows(JobRec* job, int row) {
    const JobBlend& b = job->blend;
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
