// The body of the vector blend rows, written once over a register type V (SSE2 or AVX2) and
// included by blend_vec.cpp once per instruction set, each time inside its own namespace.
// Every routine runs whole blocks of V::B bytes from the start of the row and hands the
// rest to the plain routine of the same slot; the rule rows work pixel by pixel, so the
// bytes are the plain routine's at every width.
// No include guard: included twice on purpose.

BlendRowTable s_ref;  // the plain routines, for what the blocks leave

inline R mul_shr8(R x, R w) { return V::or_(V::srl8(V::mullo(x, w)), V::sll8(V::mulhi(x, w))); }
inline R mul_shr8_u(R x, R w) { return V::or_(V::srl8(V::mullo(x, w)), V::sll8(V::mulhu(x, w))); }
// floor(x / 255) for 0 <= x <= 65535: (x * 0x8081) >> 23.
inline R div255(R x) { return V::srl7(V::mulhu(x, V::set16(0x8081))); }
inline R select(R m, R a, R b) { return V::blend(m, a, b); }

// min(255, trunc(scale * x / den)) on 16-bit lanes with x >= 0 and den >= 1, or den >= 0
// where ZERO_DEN allows it (0 counts as 1/2, so a positive x gives 255). Single-precision
// division rounds correctly, and a quotient of integers below 2^17 over a divisor up to
// 256 that is not whole lies at least 1/256 from the next integer, far more than half a
// unit in the last place: truncating the float is the integer division.
template <bool ZERO_DEN>
inline R quot(R x, R den, float scale) {
    const typename V::F k = V::fset(scale), half = V::fset(0.5f);
    auto part = [&](R xs, R ds) {
        typename V::F df = V::tof(ds);
        if (ZERO_DEN) df = V::fmax(df, half);
        return V::trunc(V::fdiv(V::fmul(V::tof(xs), k), df));
    };
    // Quotients up to 2 * 255 * 255 fit 32 bits; the pack saturates them to 16.
    return V::min(V::pack32(part(V::lo32(x), V::lo32(den)), part(V::hi32(x), V::hi32(den))), V::set16(255));
}

// Soft light's weight trunc(16384 - sqrt(256 - d) * k), k = 1 or 768 - 8d, in single
// precision: a root of a non-square below 257 lies over 1/33 from a whole number, and the
// few products with k != 1 are checked over the whole byte domain by the tests.
inline R soft_weight(R d, R k) {
    const typename V::F top = V::fset(16384.f), k256 = V::fset(256.f);
    auto part = [&](R dl, R kl) {
        const typename V::F r = V::fsqrt(V::fsub(k256, V::tof(dl)));
        return V::trunc(V::fsub(top, V::fmul(r, V::tof(kl))));
    };
    return V::pack32(part(V::lo32(d), V::lo32(k)), part(V::hi32(d), V::hi32(k)));
}

// The channel formula on 16-bit lanes holding bytes; lanes whose branch is not taken may
// overflow, they are never selected.
template <int M>
inline R chan(R s, R d) {
    const R k255 = V::set16(255);
    if constexpr (M == BLEND_NORMAL) return s;
    else if constexpr (M == BLEND_ADD) return V::min(V::add(s, d), k255);
    else if constexpr (M == BLEND_SUB) return V::max(V::sub(s, d), V::zero());
    else if constexpr (M == BLEND_MUL) return div255(V::mullo(s, d));
    else if constexpr (M == BLEND_SCREEN) return V::sub(V::add(s, d), div255(V::mullo(s, d)));
    else if constexpr (M == BLEND_LIGHTEN) return V::max(s, d);
    else if constexpr (M == BLEND_DARKEN) return V::min(s, d);
    else if constexpr (M == BLEND_DIFF) return V::sub(V::max(s, d), V::min(s, d));
    else if constexpr (M == BLEND_EXCL) {
        R p = div255(V::mullo(s, d));
        return V::sub(V::add(s, d), V::add(p, p));
    } else if constexpr (M == BLEND_OVERLAY || M == BLEND_HARDLIGHT) {
        // Overlay keys on the destination, hard light is overlay with the roles swapped.
        const R key = M == BLEND_OVERLAY ? d : s, other = M == BLEND_OVERLAY ? s : d;
        const R k2 = V::add(key, key);
        const R low = div255(V::mullo(other, k2));
        const R high = V::add(V::sub(k2, V::set16(257)), div255(V::mullo(other, V::sub(V::set16(512), k2))));
        const R k128 = V::set16(128);
        return select(V::cmplt(key, k128), low, select(V::cmpeq(key, k128), other, high));
    } else if constexpr (M == BLEND_DIV) return quot<true>(s, d, 255.f);
    else if constexpr (M == BLEND_DODGE) return quot<false>(d, V::sub(V::set16(256), s), 256.f);
    else if constexpr (M == BLEND_BURN)
        return V::sub(k255, quot<false>(V::sub(k255, d), V::add(s, V::set16(1)), 256.f));
    else if constexpr (M == BLEND_VIVIDLIGHT) {
        // Both halves as one division: below 128 the burn half 255 (d - 255 + 2s) / 2s, whose
        // negative numerators give 0, from 128 the dodge half 255 d / (510 - 2s); s = 0 falls
        // out as 0, and s = 255 (divisor 0) gets a numerator of at least 1, which makes 255.
        const R s2 = V::add(s, s), low = V::cmplt(s, V::set16(128));
        const R x = select(low, V::subsu16(V::add(d, s2), k255), d);
        const R den = select(low, s2, V::sub(V::set16(510), s2));
        return quot<true>(V::sub(x, V::cmpeq(s, k255)), den, 255.f);
    } else if constexpr (M == BLEND_SOFTLIGHT) {
        // F = d + (((s - 128) w) >> 15), or >> 16 for s >= 128 and d > 32, clamped; the
        // steep weight for s >= 128 and d <= 32. (x w) >> 15 is the high half of 2x w.
        const R high_s = V::cmpgt(s, V::set16(127)), small_d = V::cmplt(d, V::set16(33));
        const R steep = V::and_(high_s, small_d);
        const R k = select(steep, V::sub(V::set16(768), V::sll3(d)), V::set16(1));
        const R x = V::sub(s, V::set16(128));
        const R xs = select(V::andnot(small_d, high_s), x, V::add(x, x));
        return V::min(V::max(V::add(d, V::mulhi(xs, soft_weight(d, k))), V::zero()), k255);
    } else if constexpr (M == BLEND_LINBURN) return V::max(V::sub(V::add(s, d), k255), V::zero());
    else if constexpr (M == BLEND_LINLIGHT)
        return V::min(V::max(V::sub(V::add(d, V::add(s, s)), V::set16(256)), V::zero()), k255);
    else {
        static_assert(M == BLEND_PINLIGHT, "a mode without a vector formula");
        const R s2 = V::add(s, s);
        return select(V::cmplt(s, V::set16(128)), V::min(d, s2), V::max(d, V::sub(s2, k255)));
    }
}

inline int32_t clamp_op(int32_t a) { return a < 0 ? 0 : a > 256 ? 256 : a; }
// Rows 1 to 3 keep the destination's alpha byte.
inline R keep_alpha(R out, R dv) { return select(V::alpha_bytes(), dv, out); }

template <int M>
void row_opaque_full(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) {
        const R sv = V::load(s + i), dv = V::load(d + i);
        V::store(d + i, V::pack(chan<M>(V::lo16(sv), V::lo16(dv)), chan<M>(V::hi16(sv), V::hi16(dv))));
    }
    s_ref[0][M * 2 + 1].plain(d + i, s + i, a, n - i);
}

template <int M>
inline R opacity_half(R s, R d, R w) {
    const R x = V::sub(chan<M>(s, d), d);
    if constexpr (M == BLEND_DIFF) {
        // Rounded toward zero: the magnitude scaled, then the sign put back.
        const R neg = V::cmplt(x, V::zero());
        const R t = mul_shr8(V::max(x, V::sub(V::zero(), x)), w);
        return V::add(d, select(neg, V::sub(V::zero(), t), t));
    } else {
        return V::add(d, mul_shr8(x, w));
    }
}

template <int M>
void row_opaque(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    const R w = V::set16(a);
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) {
        const R sv = V::load(s + i), dv = V::load(d + i);
        V::store(d + i, V::pack(opacity_half<M>(V::lo16(sv), V::lo16(dv), w),
                                opacity_half<M>(V::hi16(sv), V::hi16(dv), w)));
    }
    s_ref[0][M * 2].plain(d + i, s + i, a, n - i);
}

template <int M>
inline R mix(R s, R d, R w) { return V::add(d, mul_shr8(V::sub(chan<M>(s, d), d), w)); }

template <int M, bool FULL>
void row_alpha(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    const R av = V::set16(a), one = V::set16(1);
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) {
        const R sv = V::load(s + i), dv = V::load(d + i);
        const R sl = V::lo16(sv), sh = V::hi16(sv);
        // (a * sA + a) >> 8, or sA + 1 at full opacity.
        R wl = V::add(V::alpha_lanes(sl), one), wh = V::add(V::alpha_lanes(sh), one);
        if (!FULL) {
            wl = mul_shr8_u(wl, av);
            wh = mul_shr8_u(wh, av);
        }
        V::store(d + i, keep_alpha(V::pack(mix<M>(sl, V::lo16(dv), wl), mix<M>(sh, V::hi16(dv), wh)), dv));
    }
    s_ref[1][M * 2 + (FULL ? 1 : 0)].plain(d + i, s + i, a, n - i);
}

// The ramp weights of a block's pixels: 1 or below leaves the pixel (weight 0), above 256
// is held at 256.
inline R ramp_weights(const uint8_t* m) {
    const R v = V::ramp(m, g_mask_ramp), k256 = V::set32(256);
    return V::and_(select(V::cmpgt32(v, k256), k256, v), V::cmpgt32(v, V::set32(1)));
}

template <int M>
void row_mask(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t level, int32_t soft, size_t n) {
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) {
        const R w = ramp_weights(m + i);
        const R sv = V::load(s + i), dv = V::load(d + i);
        const R lo = mix<M>(V::lo16(sv), V::lo16(dv), V::px_lo(w));
        const R hi = mix<M>(V::hi16(sv), V::hi16(dv), V::px_hi(w));
        V::store(d + i, keep_alpha(V::pack(lo, hi), dv));
    }
    s_ref[2][M * 2].masked(d + i, s + i, m + i, level, soft, n - i);
}

// d + floor(x * W * A / 65536) with W * A up to 65536: the low 16 bits of the weight
// as a signed lane, and x added back where the weight reaches 32768.
template <int M>
inline R mix_wide(R s, R d, R w) {
    R a = V::alpha_lanes(s);
    if (M != BLEND_NORMAL) a = V::add(a, V::set16(1));  // normal weighs by sA, the others by sA + 1
    const R ws = V::mullo(w, a);
    const R big = V::or_(V::cmplt(ws, V::zero()), V::cmpgt(V::mulhu(w, a), V::zero()));
    const R x = V::sub(chan<M>(s, d), d);
    return V::add(V::add(d, V::mulhi(x, ws)), V::and_(big, x));
}

template <int M>
void row_mask_alpha(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t level, int32_t soft, size_t n) {
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) {
        const R w = ramp_weights(m + i);
        const R sv = V::load(s + i), dv = V::load(d + i);
        const R lo = mix_wide<M>(V::lo16(sv), V::lo16(dv), V::px_lo(w));
        const R hi = mix_wide<M>(V::hi16(sv), V::hi16(dv), V::px_hi(w));
        V::store(d + i, keep_alpha(V::pack(lo, hi), dv));
    }
    s_ref[3][M * 2].masked(d + i, s + i, m + i, level, soft, n - i);
}

// The opaque full-opacity form of the modes whose formula stays within bytes: no widening.
template <int M>
inline R chan8(R s, R d) {
    const R ones = V::set8(-1);
    if constexpr (M == BLEND_SUB) return V::subs8(s, d);
    else if constexpr (M == BLEND_LIGHTEN) return V::max8(s, d);
    else if constexpr (M == BLEND_DARKEN) return V::min8(s, d);
    else if constexpr (M == BLEND_LINBURN) return V::subs8(d, V::xor_(s, ones));  // d - (255 - s)
    else if constexpr (M == BLEND_LINLIGHT) {
        // From 128, d + (2s - 256) saturated; below, d - 2(128 - s) in two saturated steps.
        const R k = V::sub8(V::set8(128), s);
        return select(V::neg8(s), V::adds8(d, V::add8(s, s)), V::subs8(V::subs8(d, k), k));
    } else {
        static_assert(M == BLEND_PINLIGHT, "a mode without a byte formula");
        // min(d, 2s) is d from 128 on, max(d, 2s - 255) is d below 128.
        return V::max8(V::min8(d, V::adds8(s, s)), V::subs8(s, V::xor_(s, ones)));
    }
}

template <int M>
void row_opaque_full8(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) V::store(d + i, chan8<M>(V::load(s + i), V::load(d + i)));
    s_ref[0][M * 2 + 1].plain(d + i, s + i, a, n - i);
}

// The multiply and screen kernels' own rounding, ((s + 1) d) >> 8 for s d / 255, holds on
// groups of four bytes from the row's start: blocks are whole groups, the tail goes to the
// kernel.
template <int M>
void row_opaque_full_prod(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    const R one = V::set16(1);
    auto half = [&](R sh, R dh) {
        const R p = V::srl8(V::mullo(V::add(sh, one), dh));
        return M == BLEND_MUL ? p : V::sub(V::add(sh, dh), p);
    };
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) {
        const R sv = V::load(s + i), dv = V::load(d + i);
        V::store(d + i, V::pack(half(V::lo16(sv), V::lo16(dv)), half(V::hi16(sv), V::hi16(dv))));
    }
    s_ref[0][M * 2 + 1].plain(d + i, s + i, a, n - i);
}

// Add with source alpha as the kernels of the SSE2 level give it (the only level with
// vector rows): d + ((min(s, 255 - d) * w) >> 8), w = min(255, sA + 1), times the opacity
// >> 8 below 256, where the alpha byte is raised too. On whole bytes: the two bytes of a
// 16-bit lane are multiplied apart by w << 8 and the high halves kept; at full opacity the
// alpha byte (the high byte of a pixel's second lane) gets weight 0.
template <bool OPACITY>
void row_add_alpha(uint8_t* d, const uint8_t* s, int32_t a, size_t n) {
    a = clamp_op(a);
    const R one = V::set8(1), ones = V::set8(-1), low_bytes = V::set16(0xFF), av = V::set32(a);
    size_t i = 0;
    for (; i + V::B <= n; i += V::B) {
        const R sv = V::load(s + i), dv = V::load(d + i);
        const R inc = V::min8(sv, V::xor_(dv, ones));  // sat(d + s) - d
        R w_even, w_odd;
        if (OPACITY) {
            const R w = V::srl32_8(V::mullo(V::srl32_24(V::adds8(sv, one)), av));
            w_even = w_odd = V::or_(V::sll32_8(w), V::sll32_24(w));
        } else {
            const R w = V::adds8(sv, one);
            w_even = V::top_to_lanes(w);
            w_odd = V::top_to_lane0(w);
        }
        const R even = V::mulhu(V::and_(inc, low_bytes), w_even);
        const R odd = V::sll8(V::mulhu(V::srl8(inc), w_odd));
        V::store(d + i, V::add8(dv, V::or_(even, odd)));
    }
    s_ref[1][BLEND_ADD * 2 + (OPACITY ? 0 : 1)].plain(d + i, s + i, a, n - i);
}

constexpr bool kernel_opaque_full(int m) {
    return m == BLEND_NORMAL || m == BLEND_ADD || m == BLEND_SUB || m == BLEND_MUL || m == BLEND_SCREEN ||
           m == BLEND_LIGHTEN || m == BLEND_DARKEN || m == BLEND_LINBURN || m == BLEND_LINLIGHT;
}
constexpr bool kernel_opaque(int m) { return m == BLEND_NORMAL || m == BLEND_ADD || m == BLEND_SCREEN; }

template <int M>
void put(BlendRowTable& t) {
    if constexpr (!kernel_opaque_full(M)) t[0][M * 2 + 1].plain = row_opaque_full<M>;
    if constexpr (!kernel_opaque(M)) t[0][M * 2].plain = row_opaque<M>;
    if constexpr (M != BLEND_NORMAL && M != BLEND_ADD) {
        t[1][M * 2].plain = row_alpha<M, false>;
        t[1][M * 2 + 1].plain = row_alpha<M, true>;
    }
    t[2][M * 2].masked = row_mask<M>;
    if constexpr (M != BLEND_NORMAL) t[2][M * 2 + 1].masked = row_mask<M>;  // normal's is the transition kernel
    t[3][M * 2].masked = t[3][M * 2 + 1].masked = row_mask_alpha<M>;
    if constexpr (M == BLEND_SUB || M == BLEND_LIGHTEN || M == BLEND_DARKEN || M == BLEND_LINBURN ||
                  M == BLEND_LINLIGHT || M == BLEND_PINLIGHT)
        t[0][M * 2 + 1].plain = row_opaque_full8<M>;
    if constexpr (M == BLEND_MUL || M == BLEND_SCREEN) t[0][M * 2 + 1].plain = row_opaque_full_prod<M>;
    if constexpr (M == BLEND_SCREEN) t[0][M * 2].plain = row_opaque<M>;  // the kernel computes the rule exactly
    if constexpr (M == BLEND_ADD) {
        t[1][M * 2].plain = row_add_alpha<true>;
        t[1][M * 2 + 1].plain = row_add_alpha<false>;
    }
}

void overlay(BlendRowTable* t) {
    s_ref = *t;
    put<BLEND_NORMAL>(*t);
    put<BLEND_ADD>(*t);
    put<BLEND_SUB>(*t);
    put<BLEND_MUL>(*t);
    put<BLEND_DIV>(*t);
    put<BLEND_SCREEN>(*t);
    put<BLEND_LIGHTEN>(*t);
    put<BLEND_DARKEN>(*t);
    put<BLEND_DIFF>(*t);
    put<BLEND_EXCL>(*t);
    put<BLEND_OVERLAY>(*t);
    put<BLEND_DODGE>(*t);
    put<BLEND_BURN>(*t);
    put<BLEND_LINBURN>(*t);
    put<BLEND_HARDLIGHT>(*t);
    put<BLEND_SOFTLIGHT>(*t);
    put<BLEND_VIVIDLIGHT>(*t);
    put<BLEND_LINLIGHT>(*t);
    put<BLEND_PINLIGHT>(*t);
}
