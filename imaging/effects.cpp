// The effect dispatcher and the per-pixel, geometric and fill workers. Every worker reads
// the source's own image (W x H, rows W pixels apart) and writes either a w x h result
// for the rectangle or, for the in-place effects, the image itself (or a copy of it).
#include "imaging/effects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/tree.h"
#include "graphics/blend.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/comp.h"
#include "graphics/gif_decode.h"
#include "graphics/kern.h"
#include "imaging/blur.h"
#include "imaging/draw.h"

// Optional hook, null until someone sets it; hand_over_player calls it after a copy whose source
// record holds a player.
void (*g_cg_emote_handover)(ObjAttr* src, ObjAttr* dst) = nullptr;

namespace {

// Each thread has its own scatter sequence, so cg_scatter_seed affects only the thread that calls
// it.
thread_local uint32_t t_scatter_state = 1;

// The 24 orders of four cells: entry i of a row names the old cell whose colour goes into cell i.
const uint8_t g_scatter_perms[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0}, {3, 2, 0, 1}, {2, 3, 0, 1},
    {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1}, {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2},
    {1, 0, 3, 2}, {0, 1, 3, 2}, {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
};

// Swirl distances of the last rectangle size, kept between calls of that size.
std::vector<int32_t> g_swirl_dist;
// The rectangle size g_swirl_dist was built for.
int32_t g_swirl_w = 0, g_swirl_h = 0;

// What one effect works on. The rectangle's corners are inclusive, already clamped to the image,
// and w and h are its size.
struct Fx {
    uint8_t* out;        // w x h result, or the W x H image the in-place effects change
    const uint8_t* src;  // W x H
    int32_t x1, y1, x2, y2, W, H, w, h;
    int64_t value, value2;
    ObjAttr* attr;  // the source's record
};

// Keeps the low half with its sign: 0x100000005 becomes 5 and 0xFFFFFFFF becomes -1.
int64_t low32(int64_t v) { return int32_t(uint32_t(v)); }

const uint8_t* sp(const Fx& f, int64_t x, int64_t y) { return f.src + (y * f.W + x) * 4; }
// A pixel of the packed rectangle result, given in image coordinates: with x1 = 10, y1 = 5 and w =
// 20, the pixel (12, 6) is at (1 * 20 + 2) * 4 = 88. The in-place effects must use ip instead,
// whose rows are W apart.
uint8_t* rp(const Fx& f, int64_t x, int64_t y) { return f.out + ((y - f.y1) * f.w + (x - f.x1)) * 4; }
uint8_t* ip(const Fx& f, int64_t x, int64_t y) { return f.out + (y * f.W + x) * 4; }

// Calls fn with the result pixel, the source pixel at the same place and its image coordinates.
template <class PerPixel>
void per_pixel(const Fx& f, PerPixel fn) {
    for (int32_t y = f.y1; y <= f.y2; ++y)
        for (int32_t x = f.x1; x <= f.x2; ++x) fn(rp(f, x, y), sp(f, x, y), x, y);
}

void cg_fx_brightness(const Fx& f) {
    // 128 changes nothing: 100 takes 28 from each colour, stopping at 0, and 200 adds 72 through
    // the table, whose index is held to 510. Alpha is kept.
    const int64_t v = f.value;
    per_pixel(f, [&](uint8_t* o, const uint8_t* s, int32_t, int32_t) {
        for (int c = 0; c < 3; ++c) {
            if (v < 128)
                o[c] = uint8_t(std::max<int64_t>(0, s[c] + v - 128));
            else
                o[c] = g_blend_lut_add[std::min<int64_t>(s[c] + (v - 128), 510)];
        }
        o[3] = s[3];
    });
}

void cg_fx_negative(const Fx& f) {
    per_pixel(f, [&](uint8_t* o, const uint8_t* s, int32_t, int32_t) {
        for (int c = 0; c < 3; ++c) o[c] = uint8_t(255 - s[c]);
        o[3] = s[3];
    });
}

void cg_fx_sepia(const Fx& f) {
    per_pixel(f, [&](uint8_t* o, const uint8_t* s, int32_t, int32_t) {
        // The weights add up to 1024, so v is the grey level times 2 to the 20th. Each channel
        // then gets its own offset: white comes out as 210, 254, 255, the last one held down from
        // 272.
        const int64_t v = (117 * int64_t(s[0]) + 601 * int64_t(s[1]) + 306 * int64_t(s[2])) * 1024;
        o[0] = uint8_t(std::max<int64_t>(0, (v - 46347025) / (1 << 20)));
        o[1] = uint8_t(std::max<int64_t>(0, (v - 287585) / (1 << 20)));
        o[2] = uint8_t(std::min<int64_t>(255, (v + 18748416) >> 20));
        o[3] = s[3];
    });
}

void cg_fx_mirror(const Fx& f) {
    // The axis is the middle of the whole image, not of the rectangle: in an image 100 wide, x =
    // 10 reads x = 89.
    per_pixel(f, [&](uint8_t* o, const uint8_t*, int32_t x, int32_t y) { std::memcpy(o, sp(f, f.W - 1 - x, y), 4); });
}

void cg_fx_flip(const Fx& f) {
    per_pixel(f, [&](uint8_t* o, const uint8_t*, int32_t x, int32_t y) { std::memcpy(o, sp(f, x, f.y2 - y), 4); });
}

void cg_copy_rect(const Fx& f) {
    for (int32_t y = f.y1; y <= f.y2; ++y) g_kern_table.kern_copy(rp(f, f.x1, y), sp(f, f.x1, y), size_t(f.w) * 4);
}

// Clamps a distortion offset to a range every image coordinate fits.
int64_t offset_of(double v) { return int64_t(std::trunc(std::clamp(v, -1e15, 1e15))); }

void cg_fx_wave(const Fx& f, int kind) {
    // Degrees to radians. value is the amplitude in pixels and value2 the phase in degrees:
    // amplitude 10 at 45 degrees shifts by 7.
    const double k = double(0.017453292f);
    // Bit 0 of kind shifts rows sideways, bit 1 shifts columns up and down, and 3 does both.
    const double ah = kind & 1 ? double(f.value) : 0, av = kind & 2 ? double(f.value) : 0;
    // The vertical shift depends on the column alone, so it is worked out once for all rows.
    std::vector<int64_t> dy(static_cast<size_t>(f.w));
    for (int32_t x = f.x1; x <= f.x2; ++x) dy[size_t(x - f.x1)] = offset_of(av * std::cos((double(x) + double(f.value2)) * k));
    for (int32_t y = f.y1; y <= f.y2; ++y) {
        const int64_t dx = offset_of(ah * std::sin((double(y) + double(f.value2)) * k));
        for (int32_t x = f.x1; x <= f.x2; ++x) {
            // Held to the rectangle: at its edges the border pixels repeat and nothing from
            // outside is drawn in.
            const int64_t sx = std::clamp<int64_t>(x + dx, f.x1, f.x2);
            const int64_t sy = std::clamp<int64_t>(y + dy[size_t(x - f.x1)], f.y1, f.y2);
            std::memcpy(rp(f, x, y), sp(f, sx, sy), 4);
        }
    }
}

void cg_fx_swirl(const Fx& f) {
    const int64_t w = f.w, h = f.h;
    // Half the diagonal and a little more, so there is a table entry for the distance of each
    // corner: 100 x 100 gives 72.
    const int32_t n = int32_t(std::trunc((std::sqrt(double(w * w + h * h)) + 1) * 0.5 + 1));
    std::vector<int64_t> cos_t(static_cast<size_t>(n)), sin_t(static_cast<size_t>(n));
    // The turn is value / 10 degrees at the centre and falls evenly towards zero at the rim: with
    // n = 72 and value 900 it starts at 90 and loses 1.25 for each pixel of distance.
    const double step = double(f.value) / (double(n) * 10);
    double angle = double(f.value) / 10;
    for (int32_t i = 0; i < n; ++i, angle -= step) {
        // Fixed point with 256 as 1.0; the shifts by 8 below take the scale out again.
        cos_t[size_t(i)] = int64_t(std::trunc(std::cos(angle * 0.017453292519444445) * 256));
        sin_t[size_t(i)] = int64_t(std::trunc(std::sin(angle * 0.017453292519444445) * 256));
    }
    const int64_t gx = w / 2, gy = h / 2;
    // The distances depend only on the size, so repeated swirls of one size skip the square roots.
    if (g_swirl_w != f.w || g_swirl_h != f.h || g_swirl_dist.size() != size_t(w * h)) {
        g_swirl_dist.assign(size_t(w * h), 0);
        for (int64_t j = 0; j < h; ++j)
            for (int64_t k = 0; k < w; ++k)
                g_swirl_dist[size_t(j * w + k)] =
                    int32_t(std::trunc(std::sqrt(double((k - gx) * (k - gx) + (j - gy) * (j - gy)))));
        g_swirl_w = f.w;
        g_swirl_h = f.h;
    }
    for (int64_t j = 0; j < h; ++j) {
        for (int64_t k = 0; k < w; ++k) {
            const int32_t d = std::min(g_swirl_dist[size_t(j * w + k)], n - 1);
            const int64_t s = sin_t[size_t(d)], c = cos_t[size_t(d)];
            // Works backwards: each result pixel looks up the turned source position, which leaves
            // no holes. Positions outside the rectangle take its nearest edge pixel.
            const int64_t o = std::clamp<int64_t>(gx + (((gy - j) * s + (k - gx) * c) >> 8), 0, w - 1);
            const int64_t r = std::clamp<int64_t>(gy + (((k - gx) * s + (j - gy) * c) >> 8), 0, h - 1);
            std::memcpy(rp(f, f.x1 + k, f.y1 + j), sp(f, f.x1 + o, f.y1 + r), 4);
        }
    }
}

void cg_fx_mosaic(const Fx& f) {
    // Block size in pixels; zero and negative values count as 1, which also keeps the remainder
    // below from dividing by zero.
    const int64_t n = std::max<int64_t>(1, f.value);
    // The grid passes through the centre point; the first line is the first at or after x1.
    auto first_line = [&](int64_t lo, int64_t centre) {
        // The second remainder makes the result non-negative when the centre lies before lo: lo =
        // 30, centre = 20 and n = 8 give 6, so the first line is 36, two blocks after 20.
        const int64_t m = ((centre - lo) % n + n) % n;
        return lo + m;
    };
    const int64_t gx = first_line(f.x1, (int64_t(f.x2) + 1) / 2), gy = first_line(f.y1, (int64_t(f.y2) + 1) / 2);
    // The end of the block starting at `at`: first the partial block up to the grid, then steps of
    // n, cut at the edge. For 0 to 99 with n = 8 the grid starts at 2, so the blocks are 0 to 1, 2
    // to 9 and so on, down to 98 to 99.
    auto next = [&](int64_t at, int64_t grid, int64_t end) {
        return std::min(end + 1, at < grid ? grid : at + n);
    };
    for (int64_t by = f.y1; by <= f.y2; by = next(by, gy, f.y2)) {
        const int64_t ey = next(by, gy, f.y2);
        for (int64_t bx = f.x1; bx <= f.x2; bx = next(bx, gx, f.x2)) {
            const int64_t ex = next(bx, gx, f.x2);
            uint64_t sum[3] = {0, 0, 0};
            for (int64_t y = by; y < ey; ++y)
                for (int64_t x = bx; x < ex; ++x)
                    for (int c = 0; c < 3; ++c) sum[c] += sp(f, x, y)[c];
            // Never zero, since next always moves forward inside the rectangle.
            const uint64_t count = uint64_t((ey - by) * (ex - bx));
            for (int64_t y = by; y < ey; ++y)
                for (int64_t x = bx; x < ex; ++x) {
                    uint8_t* o = rp(f, x, y);
                    for (int c = 0; c < 3; ++c) o[c] = uint8_t(sum[c] / count);
                    // Only the colour is averaged; each pixel keeps its own alpha.
                    o[3] = sp(f, x, y)[3];
                }
        }
    }
}

// Shuffles the colours of a 2 x 2 cell and leaves the alpha where it is. x + 1 and y + 1 must
// still lie in the rectangle.
void scatter_cell(const Fx& f, int64_t x, int64_t y) {
    uint8_t* cell[4] = {rp(f, x, y), rp(f, x + 1, y), rp(f, x, y + 1), rp(f, x + 1, y + 1)};
    uint8_t old[4][3];
    // All four colours are saved first, as the writes below overwrite cells that later ones read.
    for (int i = 0; i < 4; ++i) std::memcpy(old[i], cell[i], 3);
    const uint8_t* perm = g_scatter_perms[cg_scatter_next() % 24];
    for (int i = 0; i < 4; ++i) std::memcpy(cell[i], old[perm[i]], 3);
}

void cg_fx_scatter(const Fx& f) {
    // The shuffles work on the result itself, so each pass moves what the earlier ones left.
    cg_copy_rect(f);
    const int64_t x1 = f.x1, y1 = f.y1, x2 = f.x2, y2 = f.y2;
    // One pass for every two units of value, each starting a pixel further in; a value of 1 only
    // copies.
    for (int64_t p = 0; p < f.value / 2; ++p) {
        if (x1 + p >= x2 || y1 + p >= y2) break;  // no cell fits any more
        // The number of cells in a forward row; the backward sweep uses as many, which ends it at
        // x1 or x1 + 1, never left of the rectangle.
        int64_t cells = 0;
        for (int64_t x = x1 + p; x < x2; x += 2) ++cells;
        for (int64_t y = y1 + p; y < y2; y += 2)
            for (int64_t x = x1 + p; x < x2; x += 2) scatter_cell(f, x, y);
        // Sweeps back from the bottom right, so colours can also travel against the first
        // direction.
        for (int64_t y = y2 - 1; y >= y1 + p; y -= 2)
            for (int64_t i = 0, x = x2 - 1 - p; i < cells; ++i, x -= 2) scatter_cell(f, x, y);
    }
}

// ---- in place ----

void cg_fx_threshold(const Fx& f) {
    // Compares the sum of the three colours with three times the value, which avoids a rounding
    // division: at 128 a sum of 384 turns white and 383 black. Alpha is kept.
    const int64_t t3 = 3 * f.value;
    for (int32_t y = f.y1; y <= f.y2; ++y)
        for (int32_t x = f.x1; x <= f.x2; ++x) {
            uint8_t* p = ip(f, x, y);
            const uint8_t v = int64_t(p[0]) + p[1] + p[2] >= t3 ? 255 : 0;
            p[0] = p[1] = p[2] = v;
        }
}

void cg_fx_fill(const Fx& f, uint8_t kind) {
    const uint32_t v = uint32_t(f.value);
    // has_alpha can be cleared only when the fill covers the whole image; pixels outside a smaller
    // rectangle may still be transparent.
    const bool whole = f.w == f.W && f.h == f.H;
    if (kind < 1 || kind > 3) return;
    for (int32_t y = f.y1; y <= f.y2; ++y)
        for (int32_t x = f.x1; x <= f.x2; ++x) {
            uint8_t* p = ip(f, x, y);
            uint32_t px;
            if (kind == 1) {
                // Kind 1 sets the colour and makes the pixel opaque, whatever the top byte of the
                // value.
                px = (v & 0xFFFFFFu) | 0xFF000000u;
            } else if (kind == 2) {
                std::memcpy(&px, p, 4);
                // Kind 2 replaces the alpha alone, with the low byte of the value.
                px = (px & 0xFFFFFFu) | ((v & 0xFFu) << 24);
            } else {
                // Kind 3 writes all four bytes as given.
                px = v;
            }
            std::memcpy(p, &px, 4);
        }
    if (kind == 2) f.attr->has_alpha = (v & 0xFF) == 0xFF && whole ? 0 : 1;
    if (kind == 3) f.attr->has_alpha = (v >> 24) == 0xFF && whole ? 0 : 1;
}

void cg_fx_alpha_ramp(const Fx& f) {
    f.attr->has_alpha = 1;
    // The ramp runs over full rows and ignores x1 and x2; only the rectangle's rows count.
    const int64_t width = std::min<int64_t>(f.attr->width, f.W);
    int64_t c0 = f.value, c1 = f.value2;
    for (int32_t y = f.y1; y <= f.y2; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            uint8_t* a = ip(f, x, y) + 3;
            // Fades out to the right: left of c0 nothing changes, past c1 alpha is 0. From 0 to
            // 100, x = 25 gives the factor 255 - 63 = 192, so an alpha of 128 becomes 96. The
            // existing alpha is scaled, not replaced.
            if (c0 < c1) {
                if (x > c1)
                    *a = 0;
                else if (x >= c0)
                    *a = uint8_t(int64_t(*a) * (255 - (x - c0) * 255 / (c1 - c0)) / 255);
            } else if (c0 > c1) {
                // The same fade towards the left: zero left of c1, rising to the full old alpha at
                // c0. With c0 equal to c1 there is no slope, just a cut after c0, so neither
                // division sees a zero.
                if (x < c1)
                    *a = 0;
                else if (x <= c0)
                    *a = uint8_t(int64_t(*a) * ((x - c1) * 255 / (c0 - c1)) / 255);
            } else if (x > c0) {
                *a = 0;
            }
        }
    }
}

// These modes change the image at its full size; the others produce a result the size of the
// rectangle.
bool in_place(int32_t mode) { return mode == CG_FX_THRESHOLD || (mode >= CG_FX_FILL && mode <= CG_FX_ALPHA_RAMP); }

// The rectangle result of one effect.
void run_rect(int32_t mode, const Fx& f, uint8_t has_alpha) {
    const uint8_t* s = f.src;
    switch (mode) {
        case CG_FX_BRIGHTNESS: cg_fx_brightness(f); break;
        case CG_FX_BLUR: cg_fx_blur(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, f.value, has_alpha); break;
        case CG_FX_BOX_BLUR_H:
            cg_fx_box_blur_h(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, f.value, has_alpha);
            break;
        case CG_FX_BOX_BLUR_V:
            cg_fx_box_blur_v(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, f.value, has_alpha);
            break;
        case CG_FX_BOX_BLUR:
            cg_fx_box_blur(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, f.value, has_alpha);
            break;
        case CG_FX_BLUR_SHADOW: cg_fx_blur_shadow(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, f.value); break;
        case CG_FX_BOX_BLUR_SHADOW:
            cg_fx_box_blur_shadow(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, f.value, has_alpha);
            break;
        case CG_FX_COPY_ALL:
        // Both copies move the same pixels; the attributes that CG_FX_COPY_ALL adds are copied
        // later, in cg_effect_apply.
        case CG_FX_COPY: cg_copy_rect(f); break;
        case CG_FX_SCATTER: cg_fx_scatter(f); break;
        case CG_FX_MIRROR: cg_fx_mirror(f); break;
        case CG_FX_COLOUR:
            comp_apply_colour(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, uint32_t(f.value));
            break;
        case CG_FX_MOSAIC: cg_fx_mosaic(f); break;
        case CG_FX_WAVE_H: cg_fx_wave(f, 1); break;
        case CG_FX_WAVE_V: cg_fx_wave(f, 2); break;
        case CG_FX_WAVE_HV: cg_fx_wave(f, 3); break;
        case CG_FX_NEGATIVE: cg_fx_negative(f); break;
        case CG_FX_TONE:
            comp_apply_tone(f.out, s, f.x1, f.y1, f.x2, f.y2, f.W, f.H, f.w, f.h, int32_t(f.value));
            break;
        case CG_FX_FLIP: cg_fx_flip(f); break;
        case CG_FX_SEPIA: cg_fx_sepia(f); break;
        case CG_FX_SWIRL: cg_fx_swirl(f); break;
        // An unknown mode gives a fully transparent result instead of whatever the new buffer
        // held.
        default: std::memset(f.out, 0, size_t(f.w) * size_t(f.h) * 4); break;
    }
}

void run_in_place(int32_t mode, const Fx& f, uint8_t kind) {
    if (mode == CG_FX_THRESHOLD)
        cg_fx_threshold(f);
    else if (mode == CG_FX_ALPHA_RAMP)
        cg_fx_alpha_ramp(f);
    else
        cg_fx_fill(f, kind);
}

void hand_over_player(ObjAttr* sa, ObjAttr* da) {
    if (sa && da && sa != da && sa->kind == 2 && sa->emote_player && g_cg_emote_handover) g_cg_emote_handover(sa, da);
}

}  // namespace

void cg_scatter_seed(uint32_t seed) { t_scatter_state = seed; }

uint32_t cg_scatter_next() {
    // Unsigned arithmetic wraps at 32 bits by design. The result is 15 upper bits of the state, 0
    // to 32767: from state 1 the next state is 2745024 and the result 41.
    t_scatter_state = t_scatter_state * 214013u + 2531011u;
    return (t_scatter_state >> 16) & 0x7FFF;
}

void cg_copy_attrs(ObjNode* src, ObjNode* dst) {
    ObjAttr* s = attr_of(src);
    ObjAttr* d = attr_of(dst);
    // Without the same-record test, an object copied onto itself would lose its own GIF frames
    // below.
    if (!s || !d || s == d) return;
    // The destination no longer shows its GIF: its frame table goes with it.
    img_gif_free_frames(d);
    d->visible = s->visible;
    d->opacity = s->opacity;
    d->tag1 = s->tag1;
    d->tag2 = s->tag2;
    d->x = s->x;
    d->y = s->y;
    d->mask_level = s->mask_level;
    d->mask_soft = s->mask_soft;
    d->blend_mode = s->blend_mode;
    d->has_alpha = s->has_alpha;
    // The path text is copied into the destination's own buffer, and only when both records have
    // one; the pointers are not shared.
    if (s->mask_path && d->mask_path) std::memcpy(d->mask_path, s->mask_path, ATTR_PATH_BUF);
    if (s->second_path && d->second_path) std::memcpy(d->second_path, s->second_path, ATTR_PATH_BUF);
    d->x100 = s->x100;
    d->y100 = s->y100;
    d->zoom_x = s->zoom_x;
    d->zoom_y = s->zoom_y;
    d->origin_x = s->origin_x;
    d->origin_y = s->origin_y;
    std::memcpy(d->emote_xform, s->emote_xform, sizeof d->emote_xform);
    std::memcpy(d->rot, s->rot, sizeof d->rot);
    d->tone2 = s->tone2;
    d->colour2 = s->colour2;
    d->extra_option = s->extra_option;
    d->fade = s->fade;
}

// Returns 0 when done or when the source has no image, and -1 when a rectangle result would be
// empty or no buffer can be had. Without a destination the source itself is changed.
int cg_effect_apply(int32_t mode, ObjNode* src, ObjNode* dst, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                    int64_t value, int64_t value2, uint8_t has_destination, uint8_t kind) {
    ObjAttr* sa = attr_of(src);
    if (!sa || !sa->base_pixels) return 0;
    // Of a script's 64-bit values only the low 32 bits count, as its range check read them.
    value = low32(value);
    value2 = low32(value2);
    // The allocated size, because that is how far apart the rows of base_pixels are.
    const int32_t W = sa->alloc_width, H = sa->alloc_height;
    if (W < 1 || H < 1) return 0;
    // The rectangle stays inside the image.
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, W - 1);
    y2 = std::min<int64_t>(y2, H - 1);
    const bool whole_result = in_place(mode);
    ObjAttr* da = has_destination ? attr_of(dst) : nullptr;
    // A rectangle result would be empty. The in-place effects change nothing inside an
    // empty rectangle, but still copy the source into a destination (and the alpha ramp
    // uses only the rows).
    if (!whole_result && (x2 < x1 || y2 < y1)) return -1;
    Fx f{nullptr, sa->base_pixels, int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2), W, H,
         int32_t(x2 - x1 + 1), int32_t(y2 - y1 + 1), value, value2, sa};
    if (!da) {
        if (whole_result) {
            // No new buffer is needed, as these effects read only the pixel they are writing.
            f.out = sa->base_pixels;
            run_in_place(mode, f, kind);
            comp_mark_dirty(src);
            return 0;
        }
        // A separate buffer, since many workers read other source pixels after writing. The
        // source's image then becomes just the rectangle, f.w x f.h.
        PixelBuf* buf = img_alloc_pixels(nullptr, f.w, f.h, "");
        if (!buf) return -1;
        f.out = buf;
        run_rect(mode, f, sa->has_alpha);
        // Marked with the old image and again after the new one is set, as the size may differ.
        comp_mark_dirty(src);
        cg_set_pixels(sa, buf, f.w, f.h);
        comp_mark_dirty(src);
        return 0;
    }
    const int32_t rw = whole_result ? W : f.w, rh = whole_result ? H : f.h;
    PixelBuf* buf = img_alloc_pixels(nullptr, rw, rh, "");
    if (!buf) return -1;
    f.out = buf;
    if (whole_result) {
        // The worker changes this copy, so the source's pixels stay as they are.
        std::memcpy(buf, sa->base_pixels, size_t(W) * size_t(H) * 4);
        run_in_place(mode, f, kind);
    } else {
        run_rect(mode, f, sa->has_alpha);
    }
    cg_set_pixels(da, buf, rw, rh);
    comp_mark_dirty(dst);
    if (mode == CG_FX_COPY_ALL) cg_copy_attrs(src, dst);
    if (mode == CG_FX_COPY_ALL || mode == CG_FX_COPY) hand_over_player(sa, da);
    // Read last, because the fill and the alpha ramp set this flag on the source's record while
    // they run.
    da->has_alpha = sa->has_alpha;
    return 0;
}
