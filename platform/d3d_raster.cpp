// The drawing device's rasteriser: triangle strips of pre-transformed vertices with
// the raster rules of the interface it stands in for (pixel centres on integer
// coordinates, top-left fill, edge functions in 64-bit fixed point with 8 fraction
// bits), point and linear sampling with clamp, the texture stage cascade or one of the
// effect's four passes, and the blend unit; a colour is stored as x * 255 + 0.5.
//
// An axis-aligned quad (the common case: an unrotated layer tile) is filled span by
// span instead of testing every pixel against three edges. It evaluates the same
// attribute planes of the same triangles, so it writes the same bytes.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/d3d_internal.h"

namespace {

int plat_process_id() { return int(getpid()); }

constexpr int k_sub = 8;  // fraction bits of snapped positions
constexpr int64_t k_one = int64_t(1) << k_sub;
constexpr int k_sets = 8;

struct Rgba {
    float r, g, b, a;
};

struct Vtx {
    int64_t X, Y;  // snapped position
    Rgba diffuse;
    float tc[k_sets][2];
};

Vtx read_vertex(const uint8_t* p) {
    Vtx v{};
    float x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + 4, 4);
    v.X = std::isfinite(x) ? int64_t(std::llround(double(x) * k_one)) : 0;
    v.Y = std::isfinite(y) ? int64_t(std::llround(double(y) * k_one)) : 0;
    uint32_t c;
    std::memcpy(&c, p + 16, 4);
    v.diffuse = {float((c >> 16) & 255) / 255.f, float((c >> 8) & 255) / 255.f, float(c & 255) / 255.f,
                 float(c >> 24) / 255.f};
    std::memcpy(v.tc, p + 20, sizeof v.tc);
    return v;
}

// attribute = a * px + (b * py + c), px and py in whole pixels.
struct Plane {
    double a, b, c;
    double row(double py) const { return b * py + c; }
};

Plane make_plane(const Vtx* v[3], double area2, double f0, double f1, double f2) {
    const double x0 = double(v[0]->X) / k_one, y0 = double(v[0]->Y) / k_one;
    const double x1 = double(v[1]->X) / k_one, y1 = double(v[1]->Y) / k_one;
    const double x2 = double(v[2]->X) / k_one, y2 = double(v[2]->Y) / k_one;
    const double a = ((f1 - f0) * (y2 - y0) - (f2 - f0) * (y1 - y0)) / area2;
    const double b = ((f2 - f0) * (x1 - x0) - (f1 - f0) * (x2 - x0)) / area2;
    return {a, b, f0 - a * x0 - b * y0};
}

struct Tex {
    const D3dSurface* s = nullptr;
    bool linear = false;
};

inline void texel(const D3dSurface* s, int32_t x, int32_t y, float out[4]) {
    const uint8_t* row = s->bits.data() + size_t(y) * s->pitch;
    if (s->format == D3DFMT_A8R8G8B8) {
        const uint8_t* p = row + size_t(x) * 4;
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
    } else {
        const uint32_t v = uint32_t(row[x * 2] | (row[x * 2 + 1] << 8));
        out[0] = float(((v >> 8) & 15) * 17), out[1] = float(((v >> 4) & 15) * 17), out[2] = float((v & 15) * 17),
        out[3] = float((v >> 12) * 17);
    }
}

inline int32_t floor_i(float x) { return d3d_floor_i(x); }
inline int32_t clamp_i(int32_t v, int32_t hi) { return d3d_clamp_i(v, hi); }

Rgba sample(const Tex& t, float u, float v) {
    const D3dSurface* s = t.s;
    const int32_t w = int32_t(s->width), h = int32_t(s->height);
    float c[4];
    if (!t.linear) {
        texel(s, clamp_i(floor_i(u * float(w)), w - 1), clamp_i(floor_i(v * float(h)), h - 1), c);
    } else {
        const float fx = u * float(w) - 0.5f, fy = v * float(h) - 0.5f;
        const int32_t ix = floor_i(fx), iy = floor_i(fy);
        const float ax = fx - float(ix), ay = fy - float(iy);
        const int32_t x0 = clamp_i(ix, w - 1), x1 = clamp_i(ix + 1, w - 1);
        const int32_t y0 = clamp_i(iy, h - 1), y1 = clamp_i(iy + 1, h - 1);
        float p00[4], p10[4], p01[4], p11[4];
        texel(s, x0, y0, p00);
        texel(s, x1, y0, p10);
        texel(s, x0, y1, p01);
        texel(s, x1, y1, p11);
        for (int k = 0; k < 4; ++k) {
            const float top = p00[k] + (p10[k] - p00[k]) * ax;
            const float bottom = p01[k] + (p11[k] - p01[k]) * ax;
            c[k] = top + (bottom - top) * ay;
        }
    }
    constexpr float k = 1.f / 255.f;
    return {c[0] * k, c[1] * k, c[2] * k, c[3] * k};
}

float sat(float x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// Everything a draw needs, fixed for the whole draw.
struct Setup {
    D3dSurface* target;
    int pass;  // -1: the texture stages
    int stages;  // stages that run before the cascade ends
    D3dStage st[D3D_STAGES];
    Tex tex[D3D_STAGES];
    Rgba factor;
    D3dFxParams fx;  // a copy: a draw may run after later changes
    Tex fx_tex[3];
    uint32_t src, dst, op;
    bool blend;
    int sets;  // coordinate sets interpolated
};

bool reads_texture(const D3dStage& s) {
    auto t = [](uint32_t a) { return (a & 0xF) == D3DTA_TEXTURE; };
    return t(s.colour_arg1) || (s.colour_op != D3DTOP_SELECTARG1 && t(s.colour_arg2)) ||
           (s.alpha_op != D3DTOP_DISABLE && (t(s.alpha_arg1) || (s.alpha_op != D3DTOP_SELECTARG1 && t(s.alpha_arg2))));
}

float arg_of(uint32_t arg, int ch, const Rgba& diffuse, const Rgba& cur, const Rgba& tex, const Rgba& factor) {
    const Rgba* p = &cur;
    switch (arg & 0xF) {
        case D3DTA_DIFFUSE: p = &diffuse; break;
        case D3DTA_TEXTURE: p = &tex; break;
        case D3DTA_TFACTOR: p = &factor; break;
        default: break;
    }
    return (&p->r)[ch];
}

float stage_op(uint32_t op, float a1, float a2, float cur_alpha) {
    switch (op) {
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        case D3DTOP_MODULATE: return a1 * a2;
        case D3DTOP_BLENDCURRENTALPHA: return a1 * cur_alpha + a2 * (1 - cur_alpha);
        default: return a1;
    }
}

Rgba run_stages(const Setup& s, const Rgba& diffuse, const float tc[k_sets][2]) {
    Rgba cur = diffuse;
    for (int i = 0; i < s.stages; ++i) {
        const D3dStage& st = s.st[i];
        Rgba t{0, 0, 0, 1};
        if (s.tex[i].s) t = sample(s.tex[i], tc[i][0], tc[i][1]);
        Rgba out;
        for (int ch = 0; ch < 3; ++ch)
            (&out.r)[ch] = stage_op(st.colour_op, arg_of(st.colour_arg1, ch, diffuse, cur, t, s.factor),
                                    arg_of(st.colour_arg2, ch, diffuse, cur, t, s.factor), cur.a);
        out.a = st.alpha_op == D3DTOP_DISABLE
                    ? cur.a
                    : stage_op(st.alpha_op, arg_of(st.alpha_arg1, 3, diffuse, cur, t, s.factor),
                               arg_of(st.alpha_arg2, 3, diffuse, cur, t, s.factor), cur.a);
        cur = out;
    }
    return cur;
}

float frac(float x) { return x - std::floor(x); }

Rgba run_pass(const Setup& s, const float tc[k_sets][2]) {
    const D3dFxParams& p = s.fx;
    auto smp = [&](int i, float u, float v) { return s.fx_tex[i].s ? sample(s.fx_tex[i], u, v) : Rgba{0, 0, 0, 1}; };
    switch (s.pass) {
        case 0: {  // cross-fade
            const Rgba t1 = smp(0, tc[0][0], tc[0][1]), t2 = smp(1, tc[0][0], tc[0][1]);
            const float keep = 1 - p.fade;
            Rgba o{t1.r * keep + t2.r * p.fade, t1.g * keep + t2.g * p.fade, t1.b * keep + t2.b * p.fade,
                   t1.a * keep + t2.a * p.fade};
            o.a *= p.alpha;
            return o;
        }
        case 1: {  // mask transition
            const Rgba t1 = smp(0, tc[0][0], tc[0][1]), t2 = smp(1, tc[0][0], tc[0][1]);
            return {t1.r, t1.g, t1.b, t1.a * sat((p.fade - 0.5f * t2.r) * p.fade2) * p.alpha};
        }
        case 2: {  // sharpened bilinear
            float w[2];
            for (int k = 0; k < 2; ++k) w[k] = sat((frac(tc[0][k] * p.tex_size[k]) - 0.5f) * p.sharp[k] + 0.5f);
            Rgba q[4];
            for (int i = 0; i < 4; ++i) q[i] = smp(2, tc[i][0], tc[i][1]);
            Rgba o;
            for (int ch = 0; ch < 4; ++ch) {
                const float r0 = (&q[0].r)[ch] * (1 - w[0]) + (&q[1].r)[ch] * w[0];
                const float r1 = (&q[2].r)[ch] * (1 - w[0]) + (&q[3].r)[ch] * w[0];
                (&o.r)[ch] = sat(r0 + (r1 - r0) * w[1]);
            }
            return o;
        }
        default: {  // bicubic, cubic convolution with a = -1
            float wx[4], wy[4];
            auto weights = [](float f, float out[4]) {
                const float f2 = f * f, f3 = f2 * f;
                out[0] = -f3 + 2 * f2 - f, out[1] = f3 - 2 * f2 + 1, out[2] = -f3 + f2 + f, out[3] = f3 - f2;
            };
            weights(frac(tc[0][0] * p.tex_size[0]), wx);
            weights(frac(tc[0][1] * p.tex_size[1]), wy);
            Rgba o{0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const float* a = tc[k];
                const float* b = tc[k + 4];
                const Rgba c[4] = {smp(2, a[0], a[1]), smp(2, b[0], b[1]),
                                   smp(2, a[0] + p.tex_diff_u[0], a[1] + p.tex_diff_u[1]),
                                   smp(2, b[0] + p.tex_diff_u[0], b[1] + p.tex_diff_u[1])};
                for (int ch = 0; ch < 4; ++ch) {
                    float row = 0;
                    for (int j = 0; j < 4; ++j) row += wx[j] * (&c[j].r)[ch];
                    (&o.r)[ch] += wy[k] * row;
                }
            }
            return o;
        }
    }
}

float factor_of(uint32_t f, int ch, const Rgba& src, const Rgba& dst) {
    const float sc = (&src.r)[ch], dc = (&dst.r)[ch];
    switch (f) {
        case D3DBLEND_ZERO: return 0;
        case D3DBLEND_ONE: return 1;
        case D3DBLEND_SRCCOLOR: return sc;
        case D3DBLEND_INVSRCCOLOR: return 1 - sc;
        case D3DBLEND_SRCALPHA: return src.a;
        case D3DBLEND_INVSRCALPHA: return 1 - src.a;
        case D3DBLEND_DESTALPHA: return dst.a;
        case D3DBLEND_INVDESTALPHA: return 1 - dst.a;
        case D3DBLEND_DESTCOLOR: return dc;
        case D3DBLEND_INVDESTCOLOR: return 1 - dc;
        default: return 1;
    }
}

inline uint8_t to_byte(float x) { return uint8_t(sat(x) * 255.f + 0.5f); }

void store(const Setup& s, int32_t x, int32_t y, Rgba src) {
    D3dSurface* t = s.target;
    uint8_t* row = t->bits.data() + size_t(y) * t->pitch;
    if (s.blend) {
        float d[4];
        texel(t, x, y, d);
        const Rgba dst{d[0] / 255.f, d[1] / 255.f, d[2] / 255.f, d[3] / 255.f};
        src = {sat(src.r), sat(src.g), sat(src.b), sat(src.a)};
        Rgba o;
        for (int ch = 0; ch < 4; ++ch) {
            const float sv = (&src.r)[ch], dv = (&dst.r)[ch];
            float r;
            switch (s.op) {
                case D3DBLENDOP_MIN: r = std::min(sv, dv); break;
                case D3DBLENDOP_MAX: r = std::max(sv, dv); break;
                case D3DBLENDOP_SUBTRACT: r = sv * factor_of(s.src, ch, src, dst) - dv * factor_of(s.dst, ch, src, dst); break;
                case D3DBLENDOP_REVSUBTRACT:
                    r = dv * factor_of(s.dst, ch, src, dst) - sv * factor_of(s.src, ch, src, dst);
                    break;
                default: r = sv * factor_of(s.src, ch, src, dst) + dv * factor_of(s.dst, ch, src, dst); break;
            }
            (&o.r)[ch] = r;
        }
        src = o;
    }
    if (t->format == D3DFMT_A8R8G8B8) {
        uint8_t* p = row + size_t(x) * 4;
        p[0] = to_byte(src.b), p[1] = to_byte(src.g), p[2] = to_byte(src.r), p[3] = to_byte(src.a);
    } else {
        auto q = [](float v) { return uint32_t((to_byte(v) * 15 + 127) / 255); };
        const uint32_t v = q(src.b) | (q(src.g) << 4) | (q(src.r) << 8) | (q(src.a) << 12);
        row[x * 2] = uint8_t(v), row[x * 2 + 1] = uint8_t(v >> 8);
    }
}

// One triangle, its planes and its edge functions.
struct Tri {
    const Vtx* v[3];
    int64_t area;
    // Edge i runs from v[(i + 1) % 3] to v[(i + 2) % 3]; bias 1 for edges that are not
    // top or left, so a pixel centre exactly on them belongs to the neighbour.
    int64_t ex[3], ey[3], bias[3];
    Plane tc[k_sets][2];
    Plane col[4];
    bool flat;
    Rgba diffuse;
};

int64_t edge_at(const Tri& t, int i, int64_t px, int64_t py) {
    const Vtx* a = t.v[(i + 1) % 3];
    return t.ex[i] * (py - a->Y) - t.ey[i] * (px - a->X) - t.bias[i];
}

bool make_tri(Tri& t, const Vtx* a, const Vtx* b, const Vtx* c, int sets) {
    int64_t area = (b->X - a->X) * (c->Y - a->Y) - (b->Y - a->Y) * (c->X - a->X);
    if (area == 0) return false;
    if (area < 0) {
        std::swap(b, c);
        area = -area;
    }
    t.v[0] = a, t.v[1] = b, t.v[2] = c;
    t.area = area;
    for (int i = 0; i < 3; ++i) {
        const Vtx* p = t.v[(i + 1) % 3];
        const Vtx* q = t.v[(i + 2) % 3];
        t.ex[i] = q->X - p->X;
        t.ey[i] = q->Y - p->Y;
        const bool top = t.ey[i] == 0 && t.ex[i] > 0;
        const bool left = t.ey[i] < 0;
        t.bias[i] = (top || left) ? 0 : 1;
    }
    const double area2 = double(area) / double(k_one * k_one);
    for (int s = 0; s < sets; ++s)
        for (int k = 0; k < 2; ++k)
            t.tc[s][k] = make_plane(t.v, area2, t.v[0]->tc[s][k], t.v[1]->tc[s][k], t.v[2]->tc[s][k]);
    const Rgba& d0 = t.v[0]->diffuse;
    t.flat = std::memcmp(&d0, &t.v[1]->diffuse, sizeof d0) == 0 && std::memcmp(&d0, &t.v[2]->diffuse, sizeof d0) == 0;
    t.diffuse = d0;
    if (!t.flat)
        for (int ch = 0; ch < 4; ++ch)
            t.col[ch] = make_plane(t.v, area2, (&t.v[0]->diffuse.r)[ch], (&t.v[1]->diffuse.r)[ch],
                                   (&t.v[2]->diffuse.r)[ch]);
    return true;
}

void shade(const Setup& s, const Tri& t, int32_t x, int32_t y, const double rows[k_sets][2], const double crow[4]) {
    float tc[k_sets][2];
    for (int i = 0; i < s.sets; ++i)
        for (int k = 0; k < 2; ++k) tc[i][k] = float(t.tc[i][k].a * x + rows[i][k]);
    Rgba d = t.diffuse;
    if (!t.flat)
        for (int ch = 0; ch < 4; ++ch) (&d.r)[ch] = float(t.col[ch].a * x + crow[ch]);
    store(s, x, y, s.pass >= 0 ? run_pass(s, tc) : run_stages(s, d, tc));
}

void row_terms(const Setup& s, const Tri& t, int32_t y, double rows[k_sets][2], double crow[4]) {
    for (int i = 0; i < s.sets; ++i)
        for (int k = 0; k < 2; ++k) rows[i][k] = t.tc[i][k].row(y);
    if (!t.flat)
        for (int ch = 0; ch < 4; ++ch) crow[ch] = t.col[ch].row(y);
}

// Pixel rows and columns whose centres may lie in the triangle, clipped to the target.
void bounds(const Setup& s, const Vtx* a, const Vtx* b, const Vtx* c, int32_t* x0, int32_t* x1, int32_t* y0,
            int32_t* y1) {
    auto ceil_px = [](int64_t v) { return v >= 0 ? (v + k_one - 1) >> k_sub : -((-v) >> k_sub); };
    auto floor_px = [](int64_t v) { return v >= 0 ? v >> k_sub : -((-v + k_one - 1) >> k_sub); };
    const int64_t lx = ceil_px(std::min({a->X, b->X, c->X})), hx = floor_px(std::max({a->X, b->X, c->X}));
    const int64_t ly = ceil_px(std::min({a->Y, b->Y, c->Y})), hy = floor_px(std::max({a->Y, b->Y, c->Y}));
    *x0 = int32_t(std::max<int64_t>(lx, 0));
    *y0 = int32_t(std::max<int64_t>(ly, 0));
    *x1 = int32_t(std::min<int64_t>(hx, int64_t(s.target->width) - 1));
    *y1 = int32_t(std::min<int64_t>(hy, int64_t(s.target->height) - 1));
}

void fill_general(const Setup& s, const Tri& t, int32_t band0, int32_t band1) {
    int32_t x0, x1, y0, y1;
    bounds(s, t.v[0], t.v[1], t.v[2], &x0, &x1, &y0, &y1);
    y0 = std::max(y0, band0);
    y1 = std::min(y1, band1);
    if (x0 > x1 || y0 > y1) return;
    double rows[k_sets][2], crow[4];
    for (int32_t y = y0; y <= y1; ++y) {
        const int64_t py = int64_t(y) << k_sub;
        int64_t e[3];
        for (int i = 0; i < 3; ++i) e[i] = edge_at(t, i, int64_t(x0) << k_sub, py);
        bool row_ready = false;
        for (int32_t x = x0; x <= x1; ++x) {
            if ((e[0] | e[1] | e[2]) >= 0) {
                if (!row_ready) {
                    row_terms(s, t, y, rows, crow);
                    row_ready = true;
                }
                shade(s, t, x, y, rows, crow);
            }
            for (int i = 0; i < 3; ++i) e[i] -= t.ey[i] << k_sub;
        }
    }
}

// The first column at or after `from` whose centre lies on the inside of edge i of t
// (the edge function grows or shrinks linearly along a row), as a half-open span.
void span_of(const Tri& t, int64_t py, int32_t x0, int32_t x1, int32_t* lo, int32_t* hi) {
    int64_t l = x0, h = int64_t(x1) + 1;
    for (int i = 0; i < 3; ++i) {
        const int64_t step = -(t.ey[i] << k_sub);  // change per pixel to the right
        const int64_t e0 = edge_at(t, i, int64_t(x0) << k_sub, py);
        if (step == 0) {
            if (e0 < 0) h = l;
            continue;
        }
        // e0 + step * k >= 0
        if (step > 0) {
            const int64_t k = e0 >= 0 ? 0 : (-e0 + step - 1) / step;
            l = std::max(l, x0 + k);
        } else {
            const int64_t k = e0 < 0 ? -1 : e0 / -step;  // last k with e >= 0
            h = std::min(h, x0 + k + 1);
        }
    }
    *lo = int32_t(l);
    *hi = int32_t(std::max(l, h));
}

void fill_spans(const Setup& s, const Tri& t, int32_t band0, int32_t band1) {
    int32_t x0, x1, y0, y1;
    bounds(s, t.v[0], t.v[1], t.v[2], &x0, &x1, &y0, &y1);
    y0 = std::max(y0, band0);
    y1 = std::min(y1, band1);
    if (x0 > x1 || y0 > y1) return;
    double rows[k_sets][2], crow[4];
    for (int32_t y = y0; y <= y1; ++y) {
        int32_t lo, hi;
        span_of(t, int64_t(y) << k_sub, x0, x1, &lo, &hi);
        if (lo >= hi) continue;
        row_terms(s, t, y, rows, crow);
        for (int32_t x = lo; x < hi; ++x) shade(s, t, x, y, rows, crow);
    }
}

// Two triangles of a strip that form a rectangle with edges on the axes.
bool axis_aligned(const Vtx* q[4]) {
    return q[0]->Y == q[1]->Y && q[2]->Y == q[3]->Y && q[0]->X == q[2]->X && q[1]->X == q[3]->X;
}

Setup make_setup(D3dDevice* dev) {
    Setup s{};
    s.target = dev->target;
    s.factor = {float((dev->texture_factor >> 16) & 255) / 255.f, float((dev->texture_factor >> 8) & 255) / 255.f,
                float(dev->texture_factor & 255) / 255.f, float(dev->texture_factor >> 24) / 255.f};
    s.blend = dev->alpha_blend != 0;
    s.src = dev->src_blend, s.dst = dev->dest_blend, s.op = dev->blend_op;
    D3dEffect* fx = dev->active_fx;
    if (fx && fx->pass >= 0) {
        s.pass = fx->pass;
        s.fx = fx->committed;
        // The effect's own samplers: linear for the first two textures, point for the third.
        for (int i = 0; i < 3; ++i) {
            D3dTexture* t = fx->committed.tex[i];
            s.fx_tex[i] = {t && t->generation == dev->generation ? t->level0 : nullptr, i < 2};
        }
        s.sets = s.pass == 3 ? 8 : s.pass == 2 ? 4 : 1;
        return s;
    }
    s.pass = -1;
    // The cascade ends at the first disabled stage, or at a stage that reads a texture
    // it does not have.
    for (int i = 0; i < D3D_STAGES; ++i) {
        const D3dStage& st = dev->stages[i];
        if (st.colour_op == D3DTOP_DISABLE) break;
        D3dTexture* t = dev->textures[i];
        const bool wants = reads_texture(st);
        if (wants && !t) break;
        s.st[i] = st;
        s.tex[i] = {wants ? t->level0 : nullptr, false};
        s.stages = i + 1;
        s.sets = wants ? i + 1 : s.sets;
    }
    return s;
}

// Minification or magnification, chosen per triangle from the texel footprint.
void choose_filters(Setup& s, const D3dDevice* dev, const Tri& t) {
    auto linear = [&](int stage, const D3dSurface* surf, int set) {
        const double du = std::max(std::fabs(t.tc[set][0].a), std::fabs(t.tc[set][0].b)) * surf->width;
        const double dv = std::max(std::fabs(t.tc[set][1].a), std::fabs(t.tc[set][1].b)) * surf->height;
        const uint32_t f = std::max(du, dv) > 1.0 ? dev->samplers[stage].min : dev->samplers[stage].mag;
        return f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC;
    };
    for (int i = 0; i < s.stages; ++i)
        if (s.tex[i].s) s.tex[i].linear = linear(i, s.tex[i].s, i);
}

// The vector shader's form of a triangle, when it can take it: a 32-bit target and
// 32-bit textures, one colour at every vertex, the stages (at most two) or the first two
// passes.
bool make_fast(const Setup& s, const Tri& t, D3dFastTri* f) {
    if (s.target->format != D3DFMT_A8R8G8B8 || !t.flat || s.pass > 1) return false;
    auto tex = [&](int j, const Tex& tx, int set) {
        f->tex[j] = {};
        if (!tx.s) return true;
        if (tx.s->format != D3DFMT_A8R8G8B8 || tx.s->width == 0 || tx.s->height == 0) return false;
        D3dFastTex& o = f->tex[j];
        o.bits = tx.s->bits.data();
        o.pitch = tx.s->pitch;
        o.width = int32_t(tx.s->width);
        o.height = int32_t(tx.s->height);
        o.linear = tx.linear;
        const Plane& u = t.tc[set][0];
        const Plane& v = t.tc[set][1];
        o.u[0] = u.a, o.u[1] = u.b, o.u[2] = u.c;
        o.v[0] = v.a, o.v[1] = v.b, o.v[2] = v.c;
        return true;
    };
    f->target = s.target->bits.data();
    f->pitch = s.target->pitch;
    f->pass = s.pass;
    if (s.pass >= 0) {
        if (!tex(0, s.fx_tex[0], 0) || !tex(1, s.fx_tex[1], 0)) return false;
        f->alpha = s.fx.alpha, f->fade = s.fx.fade, f->fade2 = s.fx.fade2;
    } else {
        if (s.stages > 2) return false;
        f->stages = s.stages;
        for (int i = 0; i < s.stages; ++i) {
            f->st[i] = s.st[i];
            if (!tex(i, s.tex[i], i)) return false;
        }
    }
    const Rgba& d = t.diffuse;
    f->diffuse[0] = d.b, f->diffuse[1] = d.g, f->diffuse[2] = d.r, f->diffuse[3] = d.a;
    f->factor[0] = s.factor.b, f->factor[1] = s.factor.g, f->factor[2] = s.factor.r, f->factor[3] = s.factor.a;
    f->blend = s.blend;
    f->src = s.src, f->dst = s.dst, f->op = s.op;
    return true;
}

void fill_fast(const D3dFastTri& f, const Tri& t, const Setup& s, int32_t band0, int32_t band1) {
    int32_t x0, x1, y0, y1;
    bounds(s, t.v[0], t.v[1], t.v[2], &x0, &x1, &y0, &y1);
    y0 = std::max(y0, band0);
    y1 = std::min(y1, band1);
    if (x0 > x1 || y0 > y1) return;
    for (int32_t y = y0; y <= y1; ++y) {
        int32_t lo, hi;
        span_of(t, int64_t(y) << k_sub, x0, x1, &lo, &hi);
        d3d_fast_span(f, y, lo, hi);
    }
}

// One triangle ready to fill: its own copy of the draw's set-up (the filters are
// chosen per triangle) and the way it is filled.
struct Item {
    Tri t;
    Setup s;
    bool spans;
    bool fast = false;
    D3dFastTri f;
    int64_t area;  // pixels of its bounding box, to decide whether bands pay
};

void fill(const Item& it, int32_t y0, int32_t y1) {
    if (it.fast)
        fill_fast(it.f, it.t, it.s, y0, y1);
    else if (it.spans)
        fill_spans(it.s, it.t, y0, y1);
    else
        fill_general(it.s, it.t, y0, y1);
}

// The rows a draw covers in chunks of a few rows, taken by whichever thread is free,
// the caller included: every chunk runs every triangle in order, so a pixel sees
// exactly the writes it would see on one thread. The caller never waits for a worker
// that has not started (on a busy machine it may do every chunk itself), only for
// chunks already taken.
class BandPool {
   public:
    void run(const std::vector<Item>& items, int32_t top, int32_t bottom) {
        const int n = workers();
        if (n <= 1) {
            draw(items, top, bottom);
            return;
        }
        const int32_t rows = bottom - top + 1;
        {
            std::unique_lock<std::mutex> g(m_);
            items_ = &items;
            top_ = top;
            bottom_ = bottom;
            // A few chunks per thread, so a slow thread holds up little.
            chunk_ = std::max<int32_t>(4, rows / ((n + 1) * 4));
            next_ = top;
            busy_ = 0;
            ++job_;
        }
        go_.notify_all();
        for (;;) {
            int32_t y0;
            {
                std::unique_lock<std::mutex> g(m_);
                if (!take(&y0)) {
                    done_.wait(g, [&] { return busy_ == 0; });
                    items_ = nullptr;
                    return;
                }
            }
            draw(items, y0, std::min(bottom, y0 + chunk_ - 1));
            std::unique_lock<std::mutex> g(m_);
            --busy_;
        }
    }

   private:
    static void draw(const std::vector<Item>& items, int32_t y0, int32_t y1) {
        for (const Item& it : items) fill(it, y0, y1);
    }
    // Under the lock: the next chunk's first row, counted busy; false when none is left.
    bool take(int32_t* y0) {
        if (!items_ || next_ > bottom_) return false;
        *y0 = next_;
        next_ += chunk_;
        ++busy_;
        return true;
    }
    // The threads, made on first use. A forked child has none of its parent's threads:
    // it starts its own and leaves the parent's records alone.
    int workers() {
        const int pid = plat_process_id();
        if (pid != pid_) {
            threads_ = new std::vector<std::thread*>();  // the old records stay with the old process
            pid_ = pid;
            const unsigned hw = std::thread::hardware_concurrency();
            const int want = int(std::min(3u, hw > 1 ? hw - 1 : 0u));
            for (int i = 0; i < want; ++i) threads_->push_back(new std::thread([this] { loop(); }));
        }
        return int(threads_->size());
    }
    void loop() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            go_.wait(g, [&] { return job_ != seen; });
            seen = job_;
            int32_t y0;
            while (take(&y0)) {
                const std::vector<Item>* items = items_;
                const int32_t y1 = std::min(bottom_, y0 + chunk_ - 1);
                g.unlock();
                draw(*items, y0, y1);
                g.lock();
                if (--busy_ == 0) done_.notify_one();
            }
        }
    }

    std::mutex m_;
    std::condition_variable go_, done_;
    const std::vector<Item>* items_ = nullptr;
    int32_t top_ = 0, bottom_ = -1, chunk_ = 1, next_ = 0;
    int busy_ = 0;
    uint64_t job_ = 0;
    int pid_ = -1;
    std::vector<std::thread*>* threads_ = nullptr;
};

// Never destroyed: its threads wait for work until the process ends.
BandPool& band_pool() {
    static BandPool* pool = new BandPool();
    return *pool;
}

// Below this many pixels a draw stays on the caller's thread.
constexpr int64_t k_band_min_pixels = 32768;
int64_t s_band_min = k_band_min_pixels;

// Draws wait here until something needs their pixels (or the objects they read), so
// that the draws of a scene run as one job over their rows: one hand-over to the threads
// instead of one per draw. Each keeps its vertices and a reference on every object it
// reads or writes.
struct Pending {
    D3dSurface* target;
    std::vector<void*> refs;
    std::vector<Vtx> vertices;  // the items' triangles point into them
    std::vector<Item> items;
    int32_t top, bottom;
    int64_t pixels;
};
std::vector<Pending> s_pending;
// Held while draws are queued or run: a flush from another thread (a release on a
// loading thread) finishes before anyone reads the pixels.
std::recursive_mutex s_pending_lock;

void run(const std::vector<Item>& items, int32_t top, int32_t bottom, int64_t pixels) {
    if (pixels < s_band_min)
        for (const Item& it : items) fill(it, top, bottom);
    else
        band_pool().run(items, top, bottom);
}

}  // namespace

void plat_d3d_set_band_min(int64_t pixels) { s_band_min = pixels < 0 ? k_band_min_pixels : pixels; }

void d3d_raster_flush() {
    std::lock_guard<std::recursive_mutex> g(s_pending_lock);
    if (s_pending.empty()) return;
    std::vector<Pending> work;
    work.swap(s_pending);
    // Draws into one target run together, in order; targets in the order they came.
    for (size_t i = 0; i < work.size();) {
        size_t j = i;
        std::vector<Item> items;
        int32_t top = INT32_MAX, bottom = -1;
        int64_t pixels = 0;
        for (; j < work.size() && work[j].target == work[i].target; ++j) {
            for (Item& it : work[j].items) items.push_back(std::move(it));
            top = std::min(top, work[j].top);
            bottom = std::max(bottom, work[j].bottom);
            pixels += work[j].pixels;
        }
        run(items, top, bottom, pixels);
        i = j;
    }
    for (Pending& p : work)
        for (void* o : p.refs) plat_d3d_release(o);
}

int32_t d3d_raster_strip(D3dDevice* dev, const uint8_t* vertices, uint32_t triangles, uint32_t stride) {
    Setup s = make_setup(dev);
    if (s.pass < 0)
        for (int i = 0; i < s.stages; ++i)
            if (s.tex[i].s && dev->textures[i]->generation != dev->generation) return D3DERR_INVALIDCALL;
    s.sets = std::max(s.sets, 1);
    std::vector<Vtx> v(triangles + 2);
    for (uint32_t i = 0; i < triangles + 2; ++i) v[i] = read_vertex(vertices + size_t(i) * stride);
    std::vector<Item> items;
    items.reserve(triangles);
    int64_t pixels = 0;
    int32_t top = INT32_MAX, bottom = -1;  // the rows the triangles cover
    auto add = [&](const Vtx* a, const Vtx* b, const Vtx* c, bool spans) {
        Item it;
        if (!make_tri(it.t, a, b, c, s.sets)) return;
        it.s = s;
        choose_filters(it.s, dev, it.t);
        it.spans = spans;
        int32_t x0, x1, y0, y1;
        bounds(s, a, b, c, &x0, &x1, &y0, &y1);
        it.area = (x0 <= x1 && y0 <= y1) ? int64_t(x1 - x0 + 1) * (y1 - y0 + 1) : 0;
        // The reference shading stays for what the vector shader does not take, and for
        // every draw while tests force the general rasteriser.
        if (!d3d_force_general() && make_fast(it.s, it.t, &it.f)) {
            it.fast = true;
            d3d_fast_prepare(it.f, x0, x1);
        }
        pixels += it.area;
        if (it.area > 0) {
            top = std::min(top, y0);
            bottom = std::max(bottom, y1);
        }
        items.push_back(it);
    };
    for (uint32_t i = 0; i < triangles; ++i) {
        const bool pair_start = (i % 2 == 0) && i + 1 < triangles;
        const Vtx* quad[4] = {&v[i], &v[i + 1], &v[i + 2], pair_start ? &v[i + 3] : &v[i]};
        if (!d3d_force_general() && pair_start && axis_aligned(quad)) {
            add(&v[i], &v[i + 1], &v[i + 2], true);
            add(&v[i + 1], &v[i + 2], &v[i + 3], true);
            ++i;
            continue;
        }
        add(&v[i], &v[i + 1], &v[i + 2], false);
    }
    if (items.empty() || bottom < top) return D3D_OK;
    Pending p{s.target, {}, std::move(v), std::move(items), top, bottom, pixels};
    auto keep = [&](void* o) {
        if (!o) return;
        plat_d3d_add_ref(o);
        p.refs.push_back(o);
    };
    keep(s.target);
    if (s.pass >= 0)
        for (D3dTexture* t : s.fx.tex) keep(t);
    else
        for (int i = 0; i < s.stages; ++i) keep(dev->textures[i]);
    std::lock_guard<std::recursive_mutex> g(s_pending_lock);
    s_pending.push_back(std::move(p));
    return D3D_OK;
}
