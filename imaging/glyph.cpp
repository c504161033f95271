#include "imaging/glyph.h"

#include <algorithm>
#include <cstddef>

#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "imaging/font.h"

namespace {

// Corner layouts of the upright cell: which colour (1, 2 or 3 = midpoint) stands at the
// top-left, top-right, bottom-left and bottom-right.
constexpr uint8_t kCornerLayout[9][4] = {
    {1, 1, 1, 1}, {1, 1, 2, 2}, {2, 2, 1, 1}, {1, 2, 1, 2}, {2, 1, 2, 1},
    {1, 3, 3, 2}, {3, 1, 2, 3}, {2, 3, 3, 1}, {3, 2, 1, 3},
};

// The kind whose upright layout, once turned by directions 1, 2, 3, reads on screen as
// the asked kind does upright.
constexpr uint8_t kTurnedKind[9][3] = {
    {0, 0, 0}, {3, 2, 4}, {4, 1, 3}, {2, 4, 1}, {1, 3, 2},
    {8, 7, 6}, {5, 8, 7}, {6, 5, 8}, {7, 6, 5},
};

struct Rgb {
    int32_t r, g, b;
};

Rgb rgb_of(uint32_t c) { return {int32_t((c >> 16) & 0xFF), int32_t((c >> 8) & 0xFF), int32_t(c & 0xFF)}; }

// a + (b - a) * num / den per channel, truncating toward zero, kept to 8 bits.
Rgb lerp(const Rgb& a, const Rgb& b, int32_t num, int32_t den) {
    return {int32_t(uint8_t(a.r + (b.r - a.r) * num / den)), int32_t(uint8_t(a.g + (b.g - a.g) * num / den)),
            int32_t(uint8_t(a.b + (b.b - a.b) * num / den))};
}

bool same(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Where cell pixel (row 0, column 0) lands and how a step of one column or one row moves
// in the destination, for each direction; directions without a turn of their own draw
// upright.
struct Walk {
    int64_t x0, y0;        // destination of cell pixel (0, 0)
    int64_t col_dx, col_dy;
    int64_t row_dx, row_dy;
    int64_t w, h;          // destination extent
};

Walk walk_of(uint8_t direction, int32_t size, int32_t height, int64_t x, int64_t y) {
    switch (direction) {
        case 1: return {x + height - 1, y, 0, 1, -1, 0, height, size};
        case 2: return {x + size - 1, y + height - 1, -1, 0, 0, -1, size, height};
        case 3: return {x, y + size - 1, 0, -1, 1, 0, height, size};
        default: return {x, y, 1, 0, 0, 1, size, height};
    }
}

bool fits(int64_t x, int64_t y, int64_t w, int64_t h, const GlyphTarget& t) {
    return x >= 0 && y >= 0 && x <= t.width - w && y <= t.height - h;
}

// Positions come from scripts as any 64-bit value; far outside every image they are
// held where offsets cannot overflow and nothing fits.
int64_t hold(int64_t v) {
    constexpr int64_t kFar = int64_t(1) << 40;
    return std::clamp(v, -kFar, kFar);
}

void put(uint8_t* p, int32_t alpha, const Rgb& c) {
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
    p[3] = uint8_t(alpha);
}

// ceil(2^32 / d) for d = 1..256: x / d for |x| <= 255 * 256, truncated toward zero, is
// (|x| * k_inverse[d]) >> 32 with x's sign, exactly, for every such x and d.
struct Inverses {
    uint64_t v[257];
    constexpr Inverses() : v{} {
        for (uint64_t d = 1; d <= 256; ++d) v[d] = ((uint64_t(1) << 32) + d - 1) / d;
    }
};
constexpr Inverses k_inverse;

int32_t div_trunc(int32_t x, int32_t d) {
    const uint64_t q = (uint64_t(x < 0 ? -x : x) * k_inverse.v[d]) >> 32;
    return x < 0 ? -int32_t(q) : int32_t(q);
}

// Draws level (0..255) of colour over the destination pixel.
void over(uint8_t* p, int32_t level, const Rgb& c) {
    const int32_t a = level + 1;
    const int32_t A = p[3];
    // The two ends, which most of a cell is: no ink over an opaque pixel moves nothing
    // (every step is below 1 / 256), and full ink gives the colour, opaque.
    if (level == 0 && A == 255) return;
    if (level == 255) {
        put(p, 255, c);
        return;
    }
    const int32_t A2 = A + a - ((A * a) >> 8) - 1;
    p[0] = uint8_t(p[0] + div_trunc((c.b - p[0]) * a, A2 + 1));
    p[1] = uint8_t(p[1] + div_trunc((c.g - p[1]) * a, A2 + 1));
    p[2] = uint8_t(p[2] + div_trunc((c.r - p[2]) * a, A2 + 1));
    p[3] = uint8_t(A2);
}

int blit(bool smooth, uint32_t colour1, uint32_t colour2, uint8_t gradient, uint8_t direction, int32_t size,
         int32_t height, int64_t x, int64_t y, uint8_t compose, const GlyphTarget& t) {
    if (t.has_alpha) *t.has_alpha = 1;
    // Sizes and heights beyond what a text style keeps have no cell behind them; keeping
    // them small also keeps the row and colour arithmetic inside 32 bits.
    if (!t.pixels || size <= 0 || height <= 0 || size > 256 || height > 256) return 0;
    // The fit test is on the upright extent; a turned cell must also stay inside the image.
    x = hold(x);
    y = hold(y);
    const Walk w = walk_of(direction, size, height, x, y);
    int64_t left = w.x0 + std::min<int64_t>(0, w.col_dx * (size - 1)) + std::min<int64_t>(0, w.row_dx * (height - 1));
    int64_t top = w.y0 + std::min<int64_t>(0, w.col_dy * (size - 1)) + std::min<int64_t>(0, w.row_dy * (height - 1));
    if (!fits(x, y, size, height, t) || !fits(left, top, w.w, w.h, t)) return 0;

    const GlyphCache& cache = g_glyph_cache[g_font_slot_current];
    const int32_t n = cache.n;
    const int32_t row_bytes = n / 8;
    if (n <= 0 || cache.cell.size() < size_t(n) * size_t(row_bytes)) return 0;
    const uint8_t* cell = cache.cell.data();

    if (colour2 == 0xFFFFFFFFu) colour2 = colour1;
    uint8_t k[12];
    glyph_gradient_corners(gradient, direction, colour1, colour2, k);
    const Rgb tl{k[0], k[1], k[2]}, tr{k[3], k[4], k[5]}, bl{k[6], k[7], k[8]}, br{k[9], k[10], k[11]};

    // Rows step through the source so that height rows cover size of its rows; a height
    // under size / 100 would make the step 0, so it is held at 1.
    const int32_t q = std::max(1, 100 * height / size);
    const int32_t src_rows_per_row = smooth ? 400 : 100;
    // Columns whose source bytes lie past the cell row count as background.
    const int32_t readable = smooth ? row_bytes * 2 : n;
    const ptrdiff_t col_step = ptrdiff_t(w.col_dx + w.col_dy * t.stride) * 4;
    const ptrdiff_t row_step = ptrdiff_t(w.row_dx + w.row_dy * t.stride) * 4;
    uint8_t* origin = t.pixels + (w.y0 * t.stride + w.x0) * 4;

    for (int32_t i = 0; i < height; ++i) {
        const Rgb lc = height > 1 ? lerp(tl, bl, i, height - 1) : tl;
        const Rgb rc = height > 1 ? lerp(tr, br, i, height - 1) : tr;
        const int32_t r = src_rows_per_row * i / q;
        if (r >= n) continue;
        const bool flat = same(lc, rc) || size == 1;
        uint8_t* px = origin + row_step * i;
        int32_t sum = 0;
        for (int32_t j = 0; j < size; ++j, px += col_step) {
            const Rgb c = flat ? lc : lerp(lc, rc, j, size - 1);
            if (smooth) {
                // Two neighbouring columns read the same cell bytes: the sum is made once.
                if (!(j & 1)) {
                    sum = 0;
                    if (j < readable) {
                        for (int32_t rr = r; rr < r + 4 && rr < n; ++rr)
                            sum += g_nibble_ink_table[cell[size_t(rr) * size_t(row_bytes) + size_t(j / 2)]];
                    }
                }
                const int32_t count = (j & 1) ? (sum & 0xFF) : ((sum >> 8) & 0xFF);
                const int32_t level = g_coverage_ramp[count];
                if (compose == 1)
                    over(px, level, c);
                else
                    put(px, level, c);
            } else {
                const bool ink = j < readable &&
                                 !((cell[size_t(r) * size_t(row_bytes) + size_t(j >> 3)] >> (7 - (j & 7))) & 1);
                if (ink)
                    put(px, 0xFF, c);
                else if (compose != 1)
                    put(px, 0xFF, Rgb{0, 0, 0});
            }
        }
    }
    if (t.mark_dirty) t.mark_dirty(t.ctx);
    return 0;
}

}  // namespace

void glyph_gradient_corners(uint8_t gradient, uint8_t direction, uint32_t colour1, uint32_t colour2,
                            uint8_t out[12]) {
    uint8_t kind = gradient <= 8 ? gradient : uint8_t(TEXT_GRAD_SOLID);
    if (direction >= 1 && direction <= 3) kind = kTurnedKind[kind][direction - 1];
    const Rgb c1 = rgb_of(colour1), c2 = rgb_of(colour2);
    const Rgb mid{c1.r + (c2.r - c1.r) / 2, c1.g + (c2.g - c1.g) / 2, c1.b + (c2.b - c1.b) / 2};
    for (int corner = 0; corner < 4; ++corner) {
        const uint8_t which = kCornerLayout[kind][corner];
        const Rgb& c = which == 1 ? c1 : which == 2 ? c2 : mid;
        out[corner * 3 + 0] = uint8_t(c.r);
        out[corner * 3 + 1] = uint8_t(c.g);
        out[corner * 3 + 2] = uint8_t(c.b);
    }
}

int glyph_blit_smooth(uint32_t colour1, uint32_t colour2, uint8_t gradient, uint8_t direction, int32_t size,
                      int32_t height, int64_t x, int64_t y, uint8_t compose, const GlyphTarget& t) {
    return blit(true, colour1, colour2, gradient, direction, size, height, x, y, compose, t);
}

int glyph_blit_mono(uint32_t colour1, uint32_t colour2, uint8_t gradient, uint8_t direction, int32_t size,
                    int32_t height, int64_t x, int64_t y, uint8_t compose, const GlyphTarget& t) {
    return blit(false, colour1, colour2, gradient, direction, size, height, x, y, compose, t);
}

GlyphTarget glyph_target_of(ObjNode* node) {
    GlyphTarget t{};
    auto* attr = node ? static_cast<ObjAttr*>(node->payload) : nullptr;
    if (!attr) return t;
    t.has_alpha = &attr->has_alpha;
    t.mark_dirty = [](void* n) { comp_mark_dirty(static_cast<ObjNode*>(n)); };
    t.ctx = node;
    // Glyphs go into the layer's own image: a toned or coloured copy is remade from it
    // at every compose. Rows are width pixels apart; the buffer was made for the
    // allocated size, which a kept larger buffer exceeds but never falls short of.
    if (!attr->base_pixels || attr->width <= 0 || attr->height <= 0 ||
        int64_t(attr->width) * attr->height > int64_t(attr->alloc_width) * attr->alloc_height)
        return t;
    t.pixels = attr->base_pixels;
    t.width = attr->width;
    t.height = attr->height;
    t.stride = attr->width;
    return t;
}

int32_t glyph_draw_outlined(const char* ch, uint32_t colour1, uint32_t colour2, uint8_t gradient,
                            uint8_t direction, int32_t size, int32_t height, int32_t bold, uint8_t smooth,
                            int32_t edge, int64_t x, int64_t y, uint8_t compose, ObjNode* node) {
    return glyph_draw_outlined(ch, colour1, colour2, gradient, direction, size, height, bold, smooth, edge, x, y,
                               compose, glyph_target_of(node));
}

int32_t glyph_draw_outlined(const char* ch, uint32_t colour1, uint32_t colour2, uint8_t gradient,
                            uint8_t direction, int32_t size, int32_t height, int32_t bold, uint8_t smooth,
                            int32_t edge, int64_t x, int64_t y, uint8_t compose, const GlyphTarget& t) {
    int32_t width = 0, measured_height = 0;
    glyph_render(ch, size, height, bold, smooth, &width, &measured_height);
    // No font: the slot's cell holds nothing worth drawing.
    if (!g_glyph_cache[g_font_slot_current].font) return 0;

    auto pass = smooth == 1 ? glyph_blit_smooth : glyph_blit_mono;
    struct Offset {
        int64_t dx, dy;
    };
    Offset offsets[5];
    int passes = 0;
    if (edge == 0) {
        offsets[passes++] = {0, 0};
    } else if (edge <= 10) {
        const int64_t e = edge;
        offsets[passes++] = {e, 0};
        offsets[passes++] = {0, -e};
        offsets[passes++] = {0, 0};
        offsets[passes++] = {0, e};
        offsets[passes++] = {-e, 0};
    } else {
        // A shadow: the glyph itself is left to the caller's next draw.
        const int64_t d = int64_t(edge) - 10;
        offsets[passes++] = {d, 0};
        offsets[passes++] = {0, d};
        offsets[passes++] = {d, d};
    }
    x = hold(x);
    y = hold(y);
    for (int p = 0; p < passes; ++p)
        pass(colour1, colour2, gradient, direction, size, height, x + offsets[p].dx, y + offsets[p].dy, compose, t);
    return width;
}
