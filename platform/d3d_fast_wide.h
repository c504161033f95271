// Eight pixels at a time, for spans whose sample positions come from the column table
// (AVX2 only; included in d3d_fast.cpp before the shader's body). Each register holds
// one channel of eight pixels, the texels gathered by their offsets; every channel goes
// through the same float operations as in the one-pixel shading, so the bytes agree.

using W = __m256;

// One register per channel, in the byte order of a pixel in memory, so lane n of all four together
// makes pixel n. Loaded texels hold 0 to 255 as floats; sampled and shaded colours are on a 0 to 1
// scale.
struct C4 {
    W b, g, r, a;
};

inline W wset(float v) { return _mm256_set1_ps(v); }
// The operand order decides what NaN does: both instructions return their second operand when
// either is NaN, so a NaN passes through here and wbyte turns it into 0.
inline W wsat(W x) { return _mm256_min_ps(wset(1.f), _mm256_max_ps(_mm256_setzero_ps(), x)); }
// A weight of 0 gives exactly a. Subtract, multiply and add stay separate steps in this order,
// since another arrangement could round differently from the one-pixel shading.
inline W wlerp(W a, W b, W w) { return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w)); }

// Splits 32-bit pixels into floats without scaling: 0x80402010 gives b 16, g 32, r 64, a 128.
// Alpha needs no mask because the logical shift already fills the upper bits with zeros.
__attribute__((always_inline)) inline C4 unpack8(__m256i px) {
    const __m256i m = _mm256_set1_epi32(0xFF);
    return {_mm256_cvtepi32_ps(_mm256_and_si256(px, m)), _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), m)),
            _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), m)),
            _mm256_cvtepi32_ps(_mm256_srli_epi32(px, 24))};
}

// The scale of 1 makes `off` a byte offset, so each lane reads the four bytes at base + off.
inline C4 gather8(const uint8_t* base, __m256i off) {
    return unpack8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), off, 1));
}

// Sixteen texels of a row from `at`, and the one that each lane's index (0..15) names.
struct Window {
    __m256i lo, hi;
};
// Reads 64 bytes whatever indices are used later, so the caller must know that sixteen whole
// texels lie from `at` onwards.
inline Window window(const uint8_t* at) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32))};
}
__attribute__((always_inline)) inline C4 pick(const Window& w, __m256i idx) {
    // The permute looks only at the low three bits of an index, so index 11 fetches lane 3 from
    // both halves; this mask then takes the one from `hi`.
    const __m256i upper = _mm256_cmpgt_epi32(idx, _mm256_set1_epi32(7));
    return unpack8(_mm256_blendv_epi8(_mm256_permutevar8x32_epi32(w.lo, idx), _mm256_permutevar8x32_epi32(w.hi, idx), upper));
}

// Samples eight pixels of one row. o0 and o1 are byte offsets of the left and right texels, ax the
// weights between them, and row.w the single weight between rows r0 and r1. `near` only changes
// how texels are fetched, not the result.
__attribute__((always_inline)) inline C4 sample8(bool linear, const RowAt& row, __m256i o0, __m256i o1, W ax, bool near) {
    const W k = wset(1.f / 255.f);
    __m256i i0 = o0, i1 = o1;
    Window w0{}, w1{};
    if (near) {
        // Offsets relative to the first pixel's first texel, in texels.
        const int32_t base = _mm256_cvtsi256_si32(o0);
        // Byte offsets 40, 44 and 52 become indices 0, 1 and 3. The shift is logical, so an offset
        // below the first would turn into a huge index and pick a wrong texel; `near` must be set
        // only when none is.
        const __m256i b = _mm256_set1_epi32(base);
        i0 = _mm256_srli_epi32(_mm256_sub_epi32(o0, b), 2);
        i1 = _mm256_srli_epi32(_mm256_sub_epi32(o1, b), 2);
        w0 = window(row.r0 + base);
        if (linear) w1 = window(row.r1 + base);
    }
    // Point sampling reads r0 at o0 alone; o1, ax and the second row play no part, which is why w1
    // is loaded for linear only.
    if (!linear) {
        const C4 p = near ? pick(w0, i0) : gather8(row.r0, o0);
        return {_mm256_mul_ps(p.b, k), _mm256_mul_ps(p.g, k), _mm256_mul_ps(p.r, k), _mm256_mul_ps(p.a, k)};
    }
    const C4 p00 = near ? pick(w0, i0) : gather8(row.r0, o0);
    const C4 p10 = near ? pick(w0, i1) : gather8(row.r0, o1);
    const C4 p01 = near ? pick(w1, i0) : gather8(row.r1, o0);
    const C4 p11 = near ? pick(w1, i1) : gather8(row.r1, o1);
    const W ay = wset(row.w);
    // Blends along the row, then between rows, and scales to 0..1 last. With 0 and 100 above, 100
    // and 200 below, ax 0.25 and ay 0.5: 25 and 125, then 75, then about 0.294.
    auto ch = [&](W c00, W c10, W c01, W c11) { return _mm256_mul_ps(wlerp(wlerp(c00, c10, ax), wlerp(c01, c11, ax), ay), k); };
    return {ch(p00.b, p10.b, p01.b, p11.b), ch(p00.g, p10.g, p01.g, p11.g), ch(p00.r, p10.r, p01.r, p11.r),
            ch(p00.a, p10.a, p01.a, p11.a)};
}

// One operation serves all eight lanes, so the switch is no per-pixel branch. `ca` is the alpha
// that entered the stage, and an operation not listed passes a1 through.
inline W wstage_op(uint32_t op, W a1, W a2, W ca) {
    switch (op) {
        case D3DTOP_SELECTARG1: return a1;
        case D3DTOP_SELECTARG2: return a2;
        case D3DTOP_MODULATE: return _mm256_mul_ps(a1, a2);
        case D3DTOP_BLENDCURRENTALPHA:
            return _mm256_add_ps(_mm256_mul_ps(a1, ca), _mm256_mul_ps(a2, _mm256_sub_ps(wset(1.f), ca)));
        default: return a1;
    }
}

// A blend factor for one channel: `s` and `d` that channel of source and target.
inline W wfactor(uint32_t f, W s, W d, W sa, W da) {
    // For the alpha channel `s` and `d` are themselves alphas, so the colour factors act there as
    // alpha factors. A factor not listed counts as one.
    const W one = wset(1.f);
    switch (f) {
        case D3DBLEND_ZERO: return _mm256_setzero_ps();
        case D3DBLEND_ONE: return one;
        case D3DBLEND_SRCCOLOR: return s;
        case D3DBLEND_INVSRCCOLOR: return _mm256_sub_ps(one, s);
        case D3DBLEND_SRCALPHA: return sa;
        case D3DBLEND_INVSRCALPHA: return _mm256_sub_ps(one, sa);
        case D3DBLEND_DESTALPHA: return da;
        case D3DBLEND_INVDESTALPHA: return _mm256_sub_ps(one, da);
        case D3DBLEND_DESTCOLOR: return d;
        case D3DBLEND_INVDESTCOLOR: return _mm256_sub_ps(one, d);
        default: return one;
    }
}

// Rounds to nearest by adding a half before truncation: 0.5 becomes 127.5, then 128. The
// conversion makes 0x80000000 of a NaN, whose low byte is 0.
inline __m256i wbyte(W x) {
    const __m256i v = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(wsat(x), wset(255.f)), wset(0.5f)));
    return _mm256_and_si256(v, _mm256_set1_epi32(0xFF));  // the byte a conversion to 8 bits keeps
}

// Blend 0 overwrites the target, 1 is the fixed source-alpha blend, and other values use the given
// factors and operation. All 32 bytes at p are written, and read first when blending.
template <int Blend>
__attribute__((always_inline)) inline void wstore(uint32_t src_f, uint32_t dst_f, uint32_t op, uint8_t* p, C4 s) {
    if constexpr (Blend != 0) {
        const C4 t = unpack8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        const W k = wset(255.f);
        // Divides by 255, where sample8 multiplies by the reciprocal; the two can differ in the
        // last bit, so they can't be swapped freely.
        const C4 d{_mm256_div_ps(t.b, k), _mm256_div_ps(t.g, k), _mm256_div_ps(t.r, k), _mm256_div_ps(t.a, k)};
        // Clamped before blending as well as in wbyte, because a source alpha above 1 would make
        // the inverse factor negative.
        s = {wsat(s.b), wsat(s.g), wsat(s.r), wsat(s.a)};
        if constexpr (Blend == 1) {
            const W sa = s.a, inv = _mm256_sub_ps(wset(1.f), s.a);
            // Alpha goes through the same formula as colour: source 0.5 over target 1 stores 0.25
            // + 0.5 = 0.75.
            auto ch = [&](W sc, W dc) { return _mm256_add_ps(_mm256_mul_ps(sc, sa), _mm256_mul_ps(dc, inv)); };
            s = {ch(s.b, d.b), ch(s.g, d.g), ch(s.r, d.r), ch(s.a, d.a)};
        } else {
            const W sa = s.a, da = d.a;
            auto ch = [&](W sc, W dc) {
                switch (op) {
                    // Minimum and maximum compare the raw channels and ignore both factors.
                    case D3DBLENDOP_MIN: return _mm256_min_ps(dc, sc);
                    case D3DBLENDOP_MAX: return _mm256_max_ps(dc, sc);
                    case D3DBLENDOP_SUBTRACT:
                        return _mm256_sub_ps(_mm256_mul_ps(sc, wfactor(src_f, sc, dc, sa, da)),
                                             _mm256_mul_ps(dc, wfactor(dst_f, sc, dc, sa, da)));
                    case D3DBLENDOP_REVSUBTRACT:
                        return _mm256_sub_ps(_mm256_mul_ps(dc, wfactor(dst_f, sc, dc, sa, da)),
                                             _mm256_mul_ps(sc, wfactor(src_f, sc, dc, sa, da)));
                    default:
                        return _mm256_add_ps(_mm256_mul_ps(sc, wfactor(src_f, sc, dc, sa, da)),
                                             _mm256_mul_ps(dc, wfactor(dst_f, sc, dc, sa, da)));
                }
            };
            s = {ch(s.b, d.b), ch(s.g, d.g), ch(s.r, d.r), ch(s.a, d.a)};
        }
    }
    // wbyte leaves nothing above the low eight bits, so the shifted channels can be joined without
    // spilling into each other.
    const __m256i v = _mm256_or_si256(
        _mm256_or_si256(wbyte(s.b), _mm256_slli_epi32(wbyte(s.g), 8)),
        _mm256_or_si256(_mm256_slli_epi32(wbyte(s.r), 16), _mm256_slli_epi32(wbyte(s.a), 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Shades [lo, hi) eight pixels at a time while eight remain; returns the first pixel left.
template <int Pass, int Blend>
int32_t wide(const D3dFastTri& tri, const Src* src, int32_t y, int32_t lo, int32_t hi) {
    // The caller must shade what is left: for [3, 21) the blocks start at 3 and 11 and the result
    // is 19, leaving pixels 19 and 20.
    if (hi - lo < 8) return lo;
    // The two fixed passes take both textures; the stage path takes tri.stages, which must not
    // exceed the two entries of st and c.
    const int n = Pass >= 0 ? 2 : tri.stages;
    const int32_t x0 = tri.x0;
    const C4 none{_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), wset(1.f)};
    const C4 diffuse{wset(tri.diffuse[0]), wset(tri.diffuse[1]), wset(tri.diffuse[2]), wset(tri.diffuse[3])};
    const C4 factor{wset(tri.factor[0]), wset(tri.factor[1]), wset(tri.factor[2]), wset(tri.factor[3])};
    const W keep = wset(1 - tri.fade), fade = wset(tri.fade), fade2 = wset(tri.fade2), alpha = wset(tri.alpha);
    const uint32_t src_f = tri.src, dst_f = tri.dst, op = tri.op;
    D3dStage st[2] = {};
    for (int i = 0; i < n && Pass < 0; ++i) st[i] = tri.st[i];
    uint8_t* out = tri.target + size_t(y) * size_t(tri.pitch) + size_t(lo) * 4;
    int32_t x = lo;
    for (; x + 8 <= hi; x += 8, out += 32) {
        // The column tables start at x0, not at lo, so lo must not lie left of x0. Each load takes
        // entries i to i + 7.
        const size_t i = size_t(x - x0);
        C4 c[2] = {none, none};
        for (int j = 0; j < n; ++j) {
            const Src& s = src[j];
            // A stage without a texture keeps the preset (0, 0, 0, 1), and its column tables are
            // not touched.
            if (!s.t.bits) continue;
            const __m256i o0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.o0 + i));
            const __m256i o1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.o1 + i));
            c[j] = sample8(s.t.linear, s.row, o0, o1, _mm256_loadu_ps(s.w + i), s.near[i] != 0);
        }
        C4 o;
        if constexpr (Pass == 0) {
            auto ch = [&](W a, W b) { return _mm256_add_ps(_mm256_mul_ps(a, keep), _mm256_mul_ps(b, fade)); };
            o = {ch(c[0].b, c[1].b), ch(c[0].g, c[1].g), ch(c[0].r, c[1].r), _mm256_mul_ps(ch(c[0].a, c[1].a), alpha)};
        } else if constexpr (Pass == 1) {
            // The second texture's red delays the first one's appearance. With fade 0.5 and fade2
            // 4, red 0.6 gives (0.5 - 0.3) * 4 = 0.8, red 1 gives 0, and red 0 gives 2, clamped to
            // 1.
            const W m = wsat(_mm256_mul_ps(_mm256_sub_ps(fade, _mm256_mul_ps(wset(0.5f), c[1].r)), fade2));
            o = {c[0].b, c[0].g, c[0].r, _mm256_mul_ps(_mm256_mul_ps(c[0].a, m), alpha)};
        } else {
            // Before the first stage the current colour is the diffuse one, so a stage 0 argument
            // naming it reads diffuse.
            C4 cur = diffuse;
            for (int k = 0; k < n; ++k) {
                // The order of this table is the numbering source_of must return, 0 to 3.
                const C4* args[4] = {&diffuse, &cur, &c[k], &factor};
                auto arg = [&](uint32_t a) { return args[source_of(a)]; };
                const C4* c1 = arg(st[k].colour_arg1);
                const C4* c2 = arg(st[k].colour_arg2);
                C4 next;
                next.b = wstage_op(st[k].colour_op, c1->b, c2->b, cur.a);
                next.g = wstage_op(st[k].colour_op, c1->g, c2->g, cur.a);
                next.r = wstage_op(st[k].colour_op, c1->r, c2->r, cur.a);
                next.a = st[k].alpha_op == D3DTOP_DISABLE
                             ? cur.a
                             : wstage_op(st[k].alpha_op, arg(st[k].alpha_arg1)->a, arg(st[k].alpha_arg2)->a, cur.a);
                cur = next;
            }
            o = cur;
        }
        wstore<Blend>(src_f, dst_f, op, out, o);
    }
    return x;
}
