// Posting the blend jobs: row bands over the workers, with the region's clear folded
// into the first post into a destination, and plain layers gathered into one post.
#include <algorithm>

#include "graphics/comp.h"
#include "graphics/job.h"

namespace {

bool inside(const ObjAttr* a, int32_t x, int32_t y, int32_t w, int32_t h) {
    return a && a->pixels && x >= 0 && y >= 0 && int64_t(x) + w <= a->width && int64_t(y) + h <= a->height;
}

JobRec band_job(uint32_t code, ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r) {
    JobRec j{};
    j.code = code;
    JobBlend& b = j.blend;
    b.width = r.width;
    b.src_x = r.src_x;
    b.src_y = r.src_y;
    b.dst_x = r.dst_x;
    b.dst_y = r.dst_y;
    b.dst = dst;
    b.src = src;
    b.mask = mask;
    b.mask_pixels = mask ? mask->pixels : nullptr;
    return j;
}

int32_t clamp_rows(int64_t v, int32_t height) { return int32_t(v < 0 ? 0 : (v > height ? height : v)); }

// Bands over the destination rows of the clear, each blending the layer rows that fall
// into its own rows: a row is cleared before it is drawn, by the same thread. The
// first and last bands also take layer rows above and below the clear.
int clear_bands(const JobRec& proto, const CompClear& c, const CompBlendRect& r, JobRec* jobs) {
    const int n = job_band_count(int64_t(c.bottom) - c.top + 1);
    for (int i = 0; i < n; ++i) {
        JobRec& j = jobs[i] = proto;
        JobBlend& b = j.blend;
        job_band(c.top, c.bottom + 1, i, n, &b.clear_top, &b.clear_end);
        b.clear_left = c.left;
        b.clear_right = c.right + 1;
        const int64_t from = i == 0 ? INT32_MIN : b.clear_top, to = i == n - 1 ? INT32_MAX : b.clear_end;
        b.first_row = clamp_rows(from - r.dst_y, r.height);
        b.end_row = clamp_rows(to - r.dst_y, r.height);
    }
    return n;
}

void post(uint32_t code, ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r, CompClear* clear) {
    if (r.width < 1 || r.height < 1) return;
    // The walker clips every part to both images; this keeps a slip from ever
    // becoming a write outside a buffer.
    if (!inside(src, r.src_x, r.src_y, r.width, r.height) || !inside(dst, r.dst_x, r.dst_y, r.width, r.height))
        return;
    if (mask && !inside(mask, r.src_x, r.src_y, r.width, r.height)) return;
    const JobRec proto = band_job(code, dst, src, mask, r);
    JobRec jobs[JOB_MAX_JOBS];
    int n;
    if (clear && clear->dst == dst) {
        n = clear_bands(proto, *clear, r, jobs);
        clear->dst = nullptr;
    } else {
        n = job_band_count(r.height);
        for (int i = 0; i < n; ++i) {
            jobs[i] = proto;
            job_band(0, r.height, i, n, &jobs[i].blend.first_row, &jobs[i].blend.end_row);
        }
    }
    job_post(jobs, n);
}

bool fits(ObjAttr* dst, ObjAttr* src, const CompBlendRect& r) {
    return r.width >= 1 && r.height >= 1 && inside(src, r.src_x, r.src_y, r.width, r.height) &&
           inside(dst, r.dst_x, r.dst_y, r.width, r.height);
}

// Gathered layers: bands over the destination rows they and the pending clear cover;
// each band clears its rows and then draws every layer over them.
void post_gathered(CompBatch* batch) {
    const JobBlendOp* ops = batch->ops;
    const int count = batch->count;
    CompClear* clear = batch->clear && batch->clear->dst == batch->dst ? batch->clear : nullptr;
    int64_t top = INT64_MAX, end = INT64_MIN;
    for (int k = 0; k < count; ++k) {
        top = std::min<int64_t>(top, ops[k].dst_y);
        end = std::max<int64_t>(end, int64_t(ops[k].dst_y) + ops[k].height);
    }
    if (clear) {
        top = std::min<int64_t>(top, clear->top);
        end = std::max<int64_t>(end, int64_t(clear->bottom) + 1);
    }
    const JobBlendOp& first = ops[0];
    const CompBlendRect r0{first.src_x, first.src_y, first.dst_x, first.dst_y, first.width, first.height};
    JobRec proto = band_job(JOB_BLEND_PLAIN, batch->dst, first.src, nullptr, r0);
    proto.blend.ops = ops;
    proto.blend.op_count = count;
    JobRec jobs[JOB_MAX_JOBS];
    // Bands of about a quarter megabyte of the destination, so that each stays in the
    // cache while its layers are drawn over it; at least one per worker.
    const int64_t bytes = (end - top) * int64_t(batch->dst->width) * 4;
    const int64_t least = job_band_count(end - top);
    const int n = int(std::clamp<int64_t>(bytes >> 18, least, std::max<int64_t>(least, std::min<int64_t>(JOB_MAX_JOBS, end - top))));
    for (int i = 0; i < n; ++i) {
        JobRec& j = jobs[i] = proto;
        JobBlend& b = j.blend;
        job_band(int32_t(top), int32_t(end), i, n, &b.band_top, &b.band_end);
        b.first_row = clamp_rows(int64_t(b.band_top) - first.dst_y, first.height);
        b.end_row = clamp_rows(int64_t(b.band_end) - first.dst_y, first.height);
        if (clear) {
            b.clear_top = std::max(b.band_top, clear->top);
            b.clear_end = std::min(b.band_end, clear->bottom + 1);
            b.clear_left = clear->left;
            b.clear_right = clear->right + 1;
        }
    }
    if (clear) clear->dst = nullptr;
    job_post(jobs, n);
}

}  // namespace

void comp_batch_add(CompBatch* batch, uint32_t code, ObjAttr* dst, ObjAttr* src, const CompBlendRect& r,
                    CompClear* clear) {
    if (!fits(dst, src, r)) return;
    if (batch->count > 0 && (batch->dst != dst || batch->count == COMP_BATCH_MAX)) comp_batch_flush(batch);
    if (batch->count == 0) {
        batch->dst = dst;
        batch->clear = clear;
    }
    batch->ops[batch->count++] = JobBlendOp{code, src, r.src_x, r.src_y, r.dst_x, r.dst_y, r.width, r.height};
}

void comp_batch_flush(CompBatch* batch) {
    if (!batch || batch->count == 0) return;
    if (batch->count == 1) {
        // One layer posts as it always did.
        const JobBlendOp& op = batch->ops[0];
        post(op.code, batch->dst, op.src, nullptr, CompBlendRect{op.src_x, op.src_y, op.dst_x, op.dst_y, op.width, op.height},
             batch->clear);
    } else {
        post_gathered(batch);
    }
    batch->count = 0;
    batch->dst = nullptr;
    batch->clear = nullptr;
}

void comp_clear_begin(CompClear* clear, ObjAttr* dst, const int64_t rect[4]) {
    clear->dst = nullptr;
    const int64_t l = rect[0] < 0 ? 0 : rect[0], t = rect[1] < 0 ? 0 : rect[1];
    const int64_t r = rect[2] > dst->width - 1 ? dst->width - 1 : rect[2];
    const int64_t b = rect[3] > dst->height - 1 ? dst->height - 1 : rect[3];
    if (r < l || b < t || !dst->pixels) return;
    *clear = CompClear{dst, int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
}

void comp_clear_finish(CompClear* clear) {
    if (!clear || !clear->dst) return;
    // No layer was drawn: bands that only clear.
    JobRec jobs[JOB_MAX_JOBS];
    const CompBlendRect none{0, 0, 0, 0, 0, 0};
    const int n = clear_bands(band_job(JOB_BLEND_PLAIN, clear->dst, nullptr, nullptr, none), *clear, none, jobs);
    clear->dst = nullptr;
    job_post(jobs, n);
}

void comp_job_mask(ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r, CompClear* clear) {
    if (mask) post(JOB_BLEND_MASK, dst, src, mask, r, clear);
}
void comp_job_mask_alpha(ObjAttr* dst, ObjAttr* src, ObjAttr* mask, const CompBlendRect& r, CompClear* clear) {
    if (mask) post(JOB_BLEND_MASK_ALPHA, dst, src, mask, r, clear);
}
