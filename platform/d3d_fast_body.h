// The vector shader's body, compiled once for SSE2 and once for AVX2 (d3d_fast.cpp):
// included inside a namespace that defines `k_sse41` (whether byte widening may use
// the SSE4.1 form) and `wide` (the pixels of a span it shades eight at a time; the
// rest go one by one here). Every float operation here is one of the reference shading's, in its
// order; only the number of lanes differs.

using V = __m128;

inline V set1(float v) { return _mm_set1_ps(v); }
inline V bcast_a(V v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); }
// Each lane of the mask must be all ones or all zeros, because the choice is made bit by bit.
inline V sel(V mask, V a, V b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
// Lane 3 (alpha) from `a`, the colour lanes from `rgb`.
inline V with_alpha(V rgb, V a) {
    // Bit 3 of the constant 8 selects lane 3 from `a`; the other form builds the same choice as a
    // mask.
    if constexpr (k_sse41)
        return _mm_blend_ps(rgb, a, 8);
    else
        return sel(_mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0)), a, rgb);
}
// x < 0 ? 0 : x > 1 ? 1 : x, NaN and -0 included: max(a, b) is a > b ? a : b and
// min(a, b) is a < b ? a : b.
inline V sat(V x) { return _mm_min_ps(set1(1.f), _mm_max_ps(_mm_setzero_ps(), x)); }

// One 32-bit texel as four floats in memory order (B, G, R, A).
inline V texel(const uint8_t* p) {
    // Copied with memcpy because the bytes carry no promise of 32-bit alignment.
    int32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (k_sse41) {
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(w)));
    } else {
        const __m128i z = _mm_setzero_si128();
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z));
    }
}

// Interpolates along the row, then between rows, and scales to 0..1 only at the end. Texels 100
// and 200 with a weight of 0.25 give 100 + 100 * 0.25 = 125 before scaling. Scaling earlier could
// round differently and break the match with the reference.
inline V sample(bool linear, const D3dFastCol& c, const RowAt& r) {
    const V k = set1(1.f / 255.f);
    if (!linear) return _mm_mul_ps(texel(r.r0 + c.o0), k);
    const V p00 = texel(r.r0 + c.o0), p10 = texel(r.r0 + c.o1);
    const V p01 = texel(r.r1 + c.o0), p11 = texel(r.r1 + c.o1);
    const V ax = set1(c.w), ay = set1(r.w);
    const V top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p10, p00), ax));
    const V bottom = _mm_add_ps(p01, _mm_mul_ps(_mm_sub_ps(p11, p01), ax));
    return _mm_mul_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), ay)), k);
}

// Works on all four lanes; the caller runs it separately for colour and alpha and keeps the lanes
// it wants. Unlisted operations return the first argument.
inline V stage_op(uint32_t op, V a1, V a2, V cur) {
    switch (op) {
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        case D3DTOP_MODULATE: return _mm_mul_ps(a1, a2);
        case D3DTOP_BLENDCURRENTALPHA: {
            const V ca = bcast_a(cur);
            return _mm_add_ps(_mm_mul_ps(a1, ca), _mm_mul_ps(a2, _mm_sub_ps(set1(1.f), ca)));
        }
        default: return a1;
    }
}

// The factor covers alpha too, so the colour factors apply the pixel's alpha in lane 3. Unknown
// values count as one.
inline V factor_of(uint32_t f, V src, V dst) {
    const V one = set1(1.f);
    switch (f) {
        case D3DBLEND_ZERO: return _mm_setzero_ps();
        case D3DBLEND_ONE: return one;
        case D3DBLEND_SRCCOLOR: return src;
        case D3DBLEND_INVSRCCOLOR: return _mm_sub_ps(one, src);
        case D3DBLEND_SRCALPHA: return bcast_a(src);
        case D3DBLEND_INVSRCALPHA: return _mm_sub_ps(one, bcast_a(src));
        case D3DBLEND_DESTALPHA: return bcast_a(dst);
        case D3DBLEND_INVDESTALPHA: return _mm_sub_ps(one, bcast_a(dst));
        case D3DBLEND_DESTCOLOR: return dst;
        case D3DBLEND_INVDESTCOLOR: return _mm_sub_ps(one, dst);
        default: return one;
    }
}

// Blend: 0 off, 1 source alpha over (SRCALPHA, INVSRCALPHA, ADD), 2 any state.
template <int Blend>
inline void store(uint32_t src_f, uint32_t dst_f, uint32_t op, uint8_t* p, V src) {
    if constexpr (Blend != 0) {
        // This divides by 255, whereas sample() multiplies by 1/255. The two can differ in the
        // last bit, so they should not be unified.
        const V dst = _mm_div_ps(texel(p), set1(255.f));
        // The source is clamped before blending, so the factors derived from it stay within 0..1
        // as well.
        src = sat(src);
        if constexpr (Blend == 1) {
            const V sa = bcast_a(src);
            src = _mm_add_ps(_mm_mul_ps(src, sa), _mm_mul_ps(dst, _mm_sub_ps(set1(1.f), sa)));
        } else {
            switch (op) {
                case D3DBLENDOP_MIN: src = _mm_min_ps(dst, src); break;  // dst < src ? dst : src
                case D3DBLENDOP_MAX: src = _mm_max_ps(dst, src); break;  // dst > src ? dst : src
                case D3DBLENDOP_SUBTRACT:
                    src = _mm_sub_ps(_mm_mul_ps(src, factor_of(src_f, src, dst)), _mm_mul_ps(dst, factor_of(dst_f, src, dst)));
                    break;
                case D3DBLENDOP_REVSUBTRACT:
                    src = _mm_sub_ps(_mm_mul_ps(dst, factor_of(dst_f, src, dst)), _mm_mul_ps(src, factor_of(src_f, src, dst)));
                    break;
                default:
                    src = _mm_add_ps(_mm_mul_ps(src, factor_of(src_f, src, dst)), _mm_mul_ps(dst, factor_of(dst_f, src, dst)));
                    break;
            }
        }
    }
    // Adding a half and truncating rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128.
    // Clamping first keeps the value in range for the packing below, of which only the low four
    // bytes are used.
    const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(sat(src), set1(255.f)), set1(0.5f)));
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    const int32_t w = _mm_cvtsi128_si32(b);
    std::memcpy(p, &w, 4);
}

// Pass: -1 the stages, 0 cross-fade, 1 mask. Sep: coordinates from the column table.
template <int Pass, bool Sep, int Blend>
void span(const D3dFastTri& tri, int32_t y, int32_t lo, int32_t hi) {
    // The arrays below have two entries, so the triangle may not have more than two stages.
    const int n = Pass >= 0 ? 2 : tri.stages;
    const double py = double(y);
    Src src[2];
    for (int j = 0; j < n; ++j) {
        src[j] = Src{};
        src[j].t = tri.tex[j];
        if (Sep && tri.tex[j].bits) {
            src[j].o0 = tri.col_o0[j].data();
            src[j].o1 = tri.col_o1[j].data();
            src[j].w = tri.col_w[j].data();
            src[j].near = tri.col_near[j].data();
            // v does not vary along the row in this case, so any column gives the same answer and
            // `lo` will do.
            src[j].row = row_of(tri.tex[j], coord(tri.tex[j].v, lo, py));
        }
    }
    // Opaque black, the colour used where a texture is absent.
    const V none = _mm_setr_ps(0, 0, 0, 1);
    const V diffuse = _mm_loadu_ps(tri.diffuse), factor = _mm_loadu_ps(tri.factor);
    const V keep = set1(1 - tri.fade), fade = set1(tri.fade);
    const float fade_s = tri.fade, fade2 = tri.fade2;
    // Scales only alpha; the three colour lanes are multiplied by one.
    const V alpha_only = _mm_setr_ps(1, 1, 1, tri.alpha);
    const uint32_t src_f = tri.src, dst_f = tri.dst, op = tri.op;
    const int32_t x0 = tri.x0;
    D3dStage st[2] = {};
    int src_of[2][4] = {};
    for (int i = 0; i < n && Pass < 0; ++i) {
        st[i] = tri.st[i];
        // The sources are resolved before the loop into indices for `args`, so its order there
        // must match the numbering of source_of().
        src_of[i][0] = source_of(st[i].colour_arg1);
        src_of[i][1] = source_of(st[i].colour_arg2);
        src_of[i][2] = source_of(st[i].alpha_arg1);
        src_of[i][3] = source_of(st[i].alpha_arg2);
    }
    uint8_t* out = tri.target + size_t(y) * size_t(tri.pitch) + size_t(lo) * 4;
    int32_t x = lo;
    if constexpr (Sep) {
        // Returns the first column it left undone. The SSE2 version returns `lo`, so there every
        // pixel goes through the loop below.
        x = wide<Pass, Blend>(tri, src, y, lo, hi);
        out += size_t(x - lo) * 4;
    }
    for (; x < hi; ++x, out += 4) {
        V c[2] = {none, none};
        for (int j = 0; j < n; ++j) {
            const Src& s = src[j];
            if (!s.t.bits) continue;
            if constexpr (Sep) {
                // The tables start at the triangle's left edge, not at the span's: with x0 = 10,
                // column 13 is entry 3.
                const size_t i = size_t(x - x0);
                c[j] = sample(s.t.linear, D3dFastCol{s.o0[i], s.o1[i], s.w[i]}, s.row);
            } else {
                const D3dFastCol col = col_of(s.t, coord(s.t.u, x, py));
                c[j] = sample(s.t.linear, col, row_of(s.t, coord(s.t.v, x, py)));
            }
        }
        V o;
        if constexpr (Pass == 0) {
            o = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c[0], keep), _mm_mul_ps(c[1], fade)), alpha_only);
        } else if constexpr (Pass == 1) {
            float t2[4];
            _mm_storeu_ps(t2, c[1]);
            // The mask turns into opacity through a ramp of slope fade2. With a fade of 0.5, a red
            // of 0.8 and a slope of 4, this gives (0.5 - 0.4) * 4 = 0.4; results outside 0..1 are
            // clamped.
            const float f = (fade_s - 0.5f * t2[2]) * fade2;  // the mask's red
            const float m = f < 0 ? 0 : f > 1 ? 1 : f;
            o = _mm_mul_ps(_mm_mul_ps(c[0], _mm_setr_ps(1, 1, 1, m)), alpha_only);
        } else {
            // Before the first stage the current colour is the diffuse one, so both sources mean
            // the same there.
            V cur = diffuse;
            for (int i = 0; i < n; ++i) {
                const V args[4] = {diffuse, cur, c[i], factor};
                const V rgb = stage_op(st[i].colour_op, args[src_of[i][0]], args[src_of[i][1]], cur);
                // A disabled alpha operation carries the current alpha on; with_alpha() takes only
                // lane 3 of this value.
                const V a = st[i].alpha_op == D3DTOP_DISABLE
                                ? cur
                                : stage_op(st[i].alpha_op, args[src_of[i][2]], args[src_of[i][3]], cur);
                cur = with_alpha(rgb, a);
            }
            o = cur;
        }
        store<Blend>(src_f, dst_f, op, out, o);
    }
}

template <int Pass, bool Sep>
void span_blend(const D3dFastTri& t, int32_t y, int32_t lo, int32_t hi) {
    // The blend case is settled once per span and becomes a template argument, which keeps the
    // test out of the pixel loop. Ordinary alpha blending gets its own shorter path.
    if (!t.blend)
        span<Pass, Sep, 0>(t, y, lo, hi);
    else if (t.src == D3DBLEND_SRCALPHA && t.dst == D3DBLEND_INVSRCALPHA && t.op == D3DBLENDOP_ADD)
        span<Pass, Sep, 1>(t, y, lo, hi);
    else
        span<Pass, Sep, 2>(t, y, lo, hi);
}

// Relies on d3d_fast_prepare() having run for this triangle, since it sets `separable` and fills
// the column tables which the `true` variants read.
void shade_span(const D3dFastTri& t, int32_t y, int32_t lo, int32_t hi) {
    switch (t.pass) {
        case 0: return t.separable ? span_blend<0, true>(t, y, lo, hi) : span_blend<0, false>(t, y, lo, hi);
        case 1: return t.separable ? span_blend<1, true>(t, y, lo, hi) : span_blend<1, false>(t, y, lo, hi);
        default: return t.separable ? span_blend<-1, true>(t, y, lo, hi) : span_blend<-1, false>(t, y, lo, hi);
    }
}
