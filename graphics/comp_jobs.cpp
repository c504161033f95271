// Posting the blend jobs of one layer: one row band per worker.
#include "graphics/comp.h"
#include "graphics/job.h"

namespace {

bool inside(const ObjAttr* a, int32_t x, int32_t y, int32_t w, int32_t h) {
    return a && a->pixels && x >= 0 && y >= 0 && int64_t(x) + w <= a->width && int64_t(y) + h <= a->height;
}

void post(uint32_t code, ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r) {
    if (r.width < 1 || r.height < 1) return;
    // The walker clips every part to both images; this keeps a slip from ever
    // becoming a write outside a buffer.
    if (!inside(src, r.src_x, r.src_y, r.width, r.height) || !inside(dst, r.dst_x, r.dst_y, r.width, r.height))
        return;
    if (mask && !inside(mask, r.src_x, r.src_y, r.width, r.height)) return;
    const int n = g_worker_count < 1 ? 1 : g_worker_count;
    JobRec jobs[JOB_MAX_WORKERS] = {};
    for (int i = 0; i < n; ++i) {
        JobBlend& b = jobs[i].blend;
        jobs[i].code = code;
        job_band(0, r.height, i, n, &b.first_row, &b.end_row);
        b.width = r.width;
        b.src_x = r.src_x;
        b.src_y = r.src_y;
        b.dst_x = r.dst_x;
        b.dst_y = r.dst_y;
        b.dst = dst;
        b.src = src;
        b.mask = mask;
        b.mask_pixels = mask ? mask->pixels : nullptr;
    }
    job_post(jobs, n);
}

}  // namespace

void comp_job_plain(ObjAttr* dst, ObjAttr* src, const CompBlendRect& r) { post(JOB_BLEND_PLAIN, dst, src, nullptr, r); }
void comp_job_alpha(ObjAttr* dst, ObjAttr* src, const CompBlendRect& r) { post(JOB_BLEND_ALPHA, dst, src, nullptr, r); }
void comp_job_mask(ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r) {
    if (mask) post(JOB_BLEND_MASK, dst, src, mask, r);
}
void comp_job_mask_alpha(ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r) {
    if (mask) post(JOB_BLEND_MASK_ALPHA, dst, src, mask, r);
}
