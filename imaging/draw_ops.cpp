// The two-object pixel operations of the drawing command. Each reads and writes the
// records' own images (the compositor derives the toned and coloured copies from them;
// only a trim into another layer reads its source as drawn), and leaves alone any
// object that has no image: a destination the command has just made holds a record
// without pixels until something gives it an image.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/err.h"
#include "core/tree.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/clip.h"
#include "graphics/comp.h"
#include "graphics/kern.h"
#include "imaging/draw.h"

namespace {

struct Image {
    PixelBuf* px;
    int32_t w, h;
};

ObjAttr* attr_of(ObjNode* n) { return n ? static_cast<ObjAttr*>(n->payload) : nullptr; }

Image image_of(ObjNode* n) {
    const ObjAttr* a = attr_of(n);
    PixelBuf* px = draw_image_of(a);
    return px ? Image{px, a->width, a->height} : Image{nullptr, 0, 0};
}

uint8_t* at(const Image& im, int64_t x, int64_t y) { return im.px + (size_t(y) * size_t(im.w) + size_t(x)) * 4; }

// The source's whole image placed at (x, y), clipped to the w x h image it lands in.
ClipRec clip_into(const Image& src, int64_t x, int64_t y, int32_t w, int32_t h) {
    ClipRec c{};
    c.x = x;
    c.y = y;
    c.w = src.w;
    c.h = src.h;
    c.clip_w = w;
    c.clip_h = h;
    comp_clip_rect(&c);
    return c;
}

void mark(ObjNode* n) {
    if (n) comp_mark_dirty(n);
}

// A buffer for sizes computed in 64 bits: anything past 32 bits reads as too large.
PixelBuf* alloc_pixels(int64_t w, int64_t h) {
    return img_alloc_pixels(nullptr, int32_t(std::min<int64_t>(w, INT32_MAX)),
                            int32_t(std::min<int64_t>(h, INT32_MAX)), "");
}

// Shared by the two differences: per clipped pixel, equal or not.
int diff(ObjNode* src, ObjNode* dst, int64_t x, int64_t y, bool keep_equal) {
    const Image s = image_of(src), d = image_of(dst);
    if (!s.px || !d.px) return 0;
    attr_of(dst)->has_alpha = 1;
    const ClipRec c = clip_into(s, x, y, d.w, d.h);
    for (int32_t row = 0; row < c.out_h; ++row) {
        const uint8_t* sp = at(s, c.src_x, c.src_y + row);
        uint8_t* dp = at(d, c.dst_x, c.dst_y + row);
        for (int32_t col = 0; col < c.out_w; ++col, sp += 4, dp += 4) {
            const bool equal = std::memcmp(sp, dp, 4) == 0;
            if (equal == keep_equal)
                std::memcpy(dp, sp, 4);
            else
                std::memset(dp, 0, 4);
        }
    }
    mark(dst);
    return 0;
}

}  // namespace

PixelBuf* draw_image_of(const ObjAttr* a) {
    if (!a || !a->base_pixels || a->width <= 0 || a->height <= 0) return nullptr;
    // Rows are width pixels apart in a buffer made for the allocated size.
    if (int64_t(a->width) * a->height > int64_t(a->alloc_width) * a->alloc_height) return nullptr;
    return a->base_pixels;
}

int cg_blit_over(ObjNode* src, ObjNode* dst, int64_t x, int64_t y) {
    const Image s = image_of(src), d = image_of(dst);
    if (!s.px || !d.px) return 0;
    const int32_t opacity = attr_of(src)->opacity;
    if (opacity <= 0) return 0;
    attr_of(dst)->has_alpha = 1;
    const ClipRec c = clip_into(s, x, y, d.w, d.h);
    const size_t n = size_t(std::max(c.out_w, 0)) * 4;
    for (int32_t row = 0; row < c.out_h; ++row) {
        if (opacity >= 256)
            g_kern_table.kern_over(at(d, c.dst_x, c.dst_y + row), at(s, c.src_x, c.src_y + row), n);
        else
            g_kern_table.kern_over_opacity(at(d, c.dst_x, c.dst_y + row), at(s, c.src_x, c.src_y + row), opacity, n);
    }
    mark(dst);
    return 0;
}

int cg_blit_over_dst(ObjNode* src, ObjNode* dst, int64_t x, int64_t y) {
    const Image s = image_of(src), d = image_of(dst);
    if (!s.px || !d.px) return 0;
    ObjAttr* da = attr_of(dst);
    da->has_alpha = 1;
    const int32_t src_opacity = attr_of(src)->opacity;
    const ClipRec c = clip_into(s, x, y, d.w, d.h);
    const size_t n = size_t(std::max(c.out_w, 0)) * 4;
    for (int32_t row = 0; row < c.out_h; ++row) {
        uint8_t* dp = at(d, c.dst_x, c.dst_y + row);
        const uint8_t* sp = at(s, c.src_x, c.src_y + row);
        if (src_opacity >= 256)
            g_kern_table.kern_over_dst_opacity(dp, sp, da->opacity, n);
        else
            g_kern_table.kern_over_two_opacity(dp, sp, da->opacity, src_opacity, n);
    }
    mark(dst);
    return 0;
}

int cg_blit_crossfade(ObjNode* src, ObjNode* dst, ObjNode* out, int64_t x, int64_t y, int64_t value) {
    const Image s = image_of(src), d = image_of(dst), o = image_of(out);
    if (ObjAttr* oa = attr_of(out)) oa->has_alpha = 1;
    if (!s.px || !d.px || !o.px) return 0;
    const int32_t level = int32_t(std::min<uint64_t>(uint64_t(uint32_t(value)), 255)) + 1;
    const ClipRec c = clip_into(s, x, y, o.w, o.h);
    // The destination is read at the source's coordinates: it bounds the rows too.
    const int32_t cols = std::min(c.out_w, d.w - c.src_x);
    const int32_t rows = std::min(c.out_h, d.h - c.src_y);
    if (cols <= 0) return 0;
    for (int32_t row = 0; row < rows; ++row)
        g_kern_table.kern_crossfade(at(o, c.dst_x, c.dst_y + row), at(s, c.src_x, c.src_y + row),
                               at(d, c.src_x, c.src_y + row), level, size_t(cols) * 4);
    mark(out);
    return 0;
}

int cg_diff_changed(ObjNode* src, ObjNode* dst, int64_t x, int64_t y) { return diff(src, dst, x, y, false); }

int cg_diff_same(ObjNode* src, ObjNode* dst, int64_t x, int64_t y) { return diff(src, dst, x, y, true); }

int cg_trim(ObjNode* src, ObjNode* dst, uint8_t dst_given, uint32_t flags, int64_t threshold) {
    ObjNode* target = dst_given ? dst : src;
    ObjAttr* ta = attr_of(target);
    const ObjAttr* sa = attr_of(src);
    Image s = image_of(src);
    if (!ta || !s.px) return 0;
    // Into another layer the box is found in and copied from the pixels as drawn (toned
    // or coloured while the source has a transform). In place the layer's own image is
    // read: its drawn copy would be transformed a second time when the layer is composed.
    if (ta != sa && sa->pixels) s.px = sa->pixels;
    mark(target);
    const uint8_t limit = uint8_t(threshold);
    int64_t left = s.w, right = -1, top = s.h, bottom = -1;
    for (int32_t y = 0; y < s.h; ++y) {
        const uint8_t* p = at(s, 0, y);
        for (int32_t x = 0; x < s.w; ++x) {
            if (p[x * 4 + 3] <= limit) continue;
            left = std::min<int64_t>(left, x);
            right = std::max<int64_t>(right, x);
            top = std::min<int64_t>(top, y);
            bottom = std::max<int64_t>(bottom, y);
        }
    }
    // With no pixel above the threshold there is no box to cut to: the image stays.
    if (right < 0 && (flags & 15) != 0) return 0;
    if (!(flags & 8)) top = 0;
    if (!(flags & 4)) bottom = s.h - 1;
    if (!(flags & 2)) left = 0;
    if (!(flags & 1)) right = s.w - 1;
    const int64_t w = right - left + 1, h = bottom - top + 1;
    if (w <= 0 || h <= 0) return 0;
    const Image t = image_of(target);
    const bool reuse = dst_given && t.px && t.w == w && t.h == h && target != src;
    PixelBuf* px = reuse ? t.px : alloc_pixels(w, h);
    if (!px) return -1;
    ta->has_alpha = attr_of(src)->has_alpha;
    for (int64_t row = 0; row < h; ++row)
        g_kern_table.kern_copy(px + size_t(row) * size_t(w) * 4, at(s, left, top + row), size_t(w) * 4);
    if (!reuse) cg_set_pixels(ta, px, int32_t(w), int32_t(h));
    mark(target);
    return 0;
}

int cg_canvas_resize(ObjNode* src, ObjNode* dst, uint8_t dst_given, int64_t left, int64_t right, int64_t top,
                     int64_t bottom) {
    ObjNode* target = dst_given ? dst : src;
    ObjAttr* ta = attr_of(target);
    const Image s = image_of(src);
    if (!ta || !s.px) return 0;
    mark(target);
    // Margins are script values: held where their sums cannot overflow.
    constexpr int64_t kFar = int64_t(1) << 40;
    left = std::clamp(left, -kFar, kFar);
    right = std::clamp(right, -kFar, kFar);
    top = std::clamp(top, -kFar, kFar);
    bottom = std::clamp(bottom, -kFar, kFar);
    const int64_t nw = left + right + s.w, nh = top + bottom + s.h;
    if (nw <= 0 || nh <= 0) {
        err_msgbox("", "リサイズ後のサイズが不正です。");
        return -1;
    }
    PixelBuf* px = alloc_pixels(nw, nh);
    if (!px) return -1;
    g_kern_table.kern_fill_pixels(px, size_t(nw) * size_t(nh) * 4, 0x00808080u);
    ta->has_alpha = (left > 0 || right > 0 || top > 0 || bottom > 0) ? 1 : attr_of(src)->has_alpha;
    cg_canvas_copy(px, s.px, left, top, s.w, s.h, int32_t(nw), int32_t(nh));
    cg_set_pixels(ta, px, int32_t(nw), int32_t(nh));
    mark(target);
    return 0;
}

void cg_canvas_copy(PixelBuf* canvas, const PixelBuf* old, int64_t left, int64_t top, int32_t w, int32_t h,
                    int32_t nw, int32_t nh) {
    const int64_t x0 = std::max<int64_t>(0, -left), x1 = std::min<int64_t>(w, nw - left);
    const int64_t y0 = std::max<int64_t>(0, -top), y1 = std::min<int64_t>(h, nh - top);
    if (x1 <= x0) return;
    for (int64_t y = y0; y < y1; ++y)
        g_kern_table.kern_copy(canvas + (size_t(y + top) * size_t(nw) + size_t(x0 + left)) * 4,
                          old + (size_t(y) * size_t(w) + size_t(x0)) * 4, size_t(x1 - x0) * 4);
}
