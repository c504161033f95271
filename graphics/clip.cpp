/*
 * Clips a rectangle by treating x and y as separate intervals, with comp_clip_rect running the
 * same routine once per axis.
 */
#include "graphics/clip.h"

#include <cstdint>

#include "platform/arith.h"

namespace {

using Wide = __int128;  // sums of two int64 values never overflow here

// With a = -10, e = 50 against c = 0, f = 30, the case is 3, src 10, dst 0 and out 30.
void clip_axis(int64_t a, int64_t e, int64_t c, int64_t f, uint8_t* kase, int32_t* src, int32_t* dst,
               int32_t* out) {
    const bool before = a < c;
    const bool after = Wide(a) + e > Wide(c) + f;
    *kase = uint8_t((before ? 2 : 0) | (after ? 1 : 0));
    const Wide start = before ? Wide(c) : Wide(a);
    const Wide end = after ? Wide(c) + f : Wide(a) + e;
    *out = arith_clamp32(end - start);
    *src = arith_clamp32(start - a);
    *dst = arith_clamp32(start);
}

}  // namespace

void comp_clip_rect(ClipRec* r) {
    if (!r) return;
    clip_axis(r->x, r->w, r->clip_x, r->clip_w, &r->case_x, &r->src_x, &r->dst_x, &r->out_w);
    clip_axis(r->y, r->h, r->clip_y, r->clip_h, &r->case_y, &r->src_y, &r->dst_y, &r->out_h);
}
