// The kernels: every vector routine against its set's plain definition at every small
// width and at odd addresses, the two sets' named differences, and the over kernels'
// saturation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "graphics/blend.h"
#include "graphics/kern.h"

namespace {

// One argument set for all kernels. d is read as well as written by the blending ones, n counts
// bytes and not pixels, and a and b are opacities or, in some slots, a number from which other
// arguments are made.
struct Args {
    uint8_t* d;
    const uint8_t* s;
    const uint8_t* m;
    size_t n;
    int32_t a;
    int32_t b;
};

// Wraps one kernel so that differing signatures can be called alike. Without takes_opacity the
// slot ignores a, and repeating it for each opacity would prove nothing new.
struct Slot {
    const char* name;
    bool takes_opacity;
    std::function<void(const KernTable&, const Args&)> run;
};

const std::vector<Slot>& slots() {
    // The fill slots add a to a constant, so each opacity gives another value. The byte fill gets
    // a number wider than a byte on purpose: with a = 127 it is 0x123457F, of which the low byte
    // 0x7F counts.
    static const std::vector<Slot> all = {
        {"zero", false, [](const KernTable& t, const Args& x) { t.kern_zero(x.d, x.n); }},
        {"fill_bytes", true, [](const KernTable& t, const Args& x) { t.kern_fill_bytes(x.d, x.n, 0x1234500u + x.a); }},
        {"fill_pixels", true,
         [](const KernTable& t, const Args& x) { t.kern_fill_pixels(x.d, x.n, 0x80C0E0F0u + x.a); }},
        {"copy", false, [](const KernTable& t, const Args& x) { t.kern_copy(x.d, x.s, x.n); }},
        {"blend_opacity", true, [](const KernTable& t, const Args& x) { t.kern_blend_opacity(x.d, x.s, x.a, x.n); }},
        {"blend_alpha", false, [](const KernTable& t, const Args& x) { t.kern_blend_alpha(x.d, x.s, x.n); }},
        {"blend_alpha_opacity", true,
         [](const KernTable& t, const Args& x) { t.kern_blend_alpha_opacity(x.d, x.s, x.a, x.n); }},
        {"mask_transition", true,
         [](const KernTable& t, const Args& x) {
             // a picks one (level, softness) pair, softness beyond 255 included.
             static const int32_t pairs[][2] = {{200, 256}, {100, 0},   {150, 37},   {90, 300},     {30, -500},
                                                {200, 32767}, {1, -32768}, {255, 255}, {128, 1000}};
             // For example a = 128 gives 128 % 9 = 2, which is level 150 with softness 37. a must
             // not be negative, or the index would be too.
             const int32_t* p = pairs[x.a % 9];
             t.kern_mask_transition(x.d, x.s, x.m, p[0], p[1], x.n);
         }},
        {"crossfade", true,
         [](const KernTable& t, const Args& x) {
             // Out-of-place: the output differs from both inputs.
             std::vector<uint8_t> r1(x.d, x.d + x.n);
             // d serves as the first input and also receives the output, so its old bytes are
             // copied before the call.
             t.kern_crossfade(x.d, r1.data(), x.s, x.a, x.n);
         }},
        {"add_sat", false, [](const KernTable& t, const Args& x) { t.kern_add_sat(x.d, x.s, x.n); }},
        {"add_opacity", true, [](const KernTable& t, const Args& x) { t.kern_add_opacity(x.d, x.s, x.a, x.n); }},
        {"add_alpha", false, [](const KernTable& t, const Args& x) { t.kern_add_alpha(x.d, x.s, x.n); }},
        {"add_alpha_opacity", true,
         [](const KernTable& t, const Args& x) { t.kern_add_alpha_opacity(x.d, x.s, x.a, x.n); }},
        {"sub_sat", false, [](const KernTable& t, const Args& x) { t.kern_sub_sat(x.d, x.s, x.n); }},
        {"mul", false, [](const KernTable& t, const Args& x) { t.kern_mul(x.d, x.s, x.n); }},
        {"screen", false, [](const KernTable& t, const Args& x) { t.kern_screen(x.d, x.s, x.n); }},
        {"screen_opacity", true, [](const KernTable& t, const Args& x) { t.kern_screen_opacity(x.d, x.s, x.a, x.n); }},
        {"max", false, [](const KernTable& t, const Args& x) { t.kern_max(x.d, x.s, x.n); }},
        {"min", false, [](const KernTable& t, const Args& x) { t.kern_min(x.d, x.s, x.n); }},
        {"linear_burn", false, [](const KernTable& t, const Args& x) { t.kern_linear_burn(x.d, x.s, x.n); }},
        {"linear_light", false, [](const KernTable& t, const Args& x) { t.kern_linear_light(x.d, x.s, x.n); }},
        {"half_average", false,
         [](const KernTable& t, const Args& x) {
             // n / 4 output pixels from two source rows of twice that width.
             size_t count = x.n / 8;
             // With n = 73 the count is 9, so 9 pixels or 36 bytes are written, which stays within
             // n. The source needs more than n bytes, and callers must supply a longer buffer.
             t.kern_half_average(x.d, x.s, count * 2, count);
         }},
        {"over", false, [](const KernTable& t, const Args& x) { t.kern_over(x.d, x.s, x.n); }},
        {"over_opacity", true, [](const KernTable& t, const Args& x) { t.kern_over_opacity(x.d, x.s, x.a, x.n); }},
        {"over_dst_opacity", true,
         [](const KernTable& t, const Args& x) { t.kern_over_dst_opacity(x.d, x.s, x.a, x.n); }},
        {"over_two_opacity", true,
         [](const KernTable& t, const Args& x) { t.kern_over_two_opacity(x.d, x.s, x.a, x.b, x.n); }},
    };
    return all;
}

// Names one vector build to test: the kernel set, and whether its AVX2 forms are used. name() only
// labels failures.
struct SetCase {
    KernSet set;
    bool avx2;
    std::string name() const { return std::string(set == KERN_SET_MMX ? "MMX" : "SSE") + (avx2 ? "+AVX2" : ""); }
};

std::vector<SetCase> vector_sets() {
    std::vector<SetCase> v = {{KERN_SET_MMX, false}, {KERN_SET_SSE, false}};
    // AVX2 instructions fault on a processor that lacks them, so those two cases are added only
    // when the CPU reports support. Elsewhere the tests still cover the two plain sets.
    if (plat_cpu_has_avx2(plat_cpuid)) {
        v.push_back({KERN_SET_MMX, true});
        v.push_back({KERN_SET_SSE, true});
    }
    return v;
}

// Bytes that favour the ends of the range, where rounding and saturation go wrong.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        // The low two bits choose the kind, giving about a quarter zeros and a quarter 255s. The
        // rest take their value from bits 8 to 15, which played no part in the choice.
        uint32_t r = rng();
        b = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 255 : uint8_t(r >> 8);
    }
    return v;
}

// Fills the global ramp with edge values half the time and with 0 to 257 otherwise, so entries
// below 0 and above 255 occur too. It has to run before the kernels are compared, so that
// reference and vector forms start from the same ramp.
void random_ramp(std::mt19937& rng) {
    for (auto& w : g_mask_ramp) {
        uint32_t r = rng() % 8;
        w = r == 0 ? 0 : r == 1 ? 1 : r == 2 ? -40 : r == 3 ? 256 : int32_t(rng() % 258);
    }
}

class KernTest : public testing::Test {
   protected:
    // Runs before each test, so none relies on another having built the tables.
    void SetUp() override { blend_tables_init(); }
};

TEST_F(KernTest, VectorFormsMatchTheirSetAtEveryWidthAndAddress) {
    // The fixed seed makes a failure repeat with the same bytes, as long as the order of the
    // random calls stays the same.
    std::mt19937 rng(7);
    random_ramp(rng);
    const int32_t opacities[] = {0, 1, 64, 127, 128, 129, 200, 255, 256};
    const size_t dst_offsets[] = {0, 1, 3, 6};
    const size_t src_offsets[] = {0, 5};
    // This is 73 bytes: two full 32-byte steps and a tail of 9, so wide loops, narrower steps and
    // single bytes all get their turn.
    constexpr size_t kMaxN = 17 * 4 + 5;
    // Must be larger than the biggest offset. With offset 6 and n = 73 there are still 137 - 111 =
    // 26 guard bytes behind the output.
    constexpr size_t kPad = 32;
    constexpr size_t kSrcN = 4 * kMaxN;  // half_average reads two rows of twice the width
    for (const SetCase& sc : vector_sets()) {
        KernTable ref = kern_ref_table(sc.set);
        KernTable vec = kern_set_table(sc.set, sc.avx2);
        for (const Slot& slot : slots())
            for (size_t n = 0; n <= kMaxN; ++n)
                for (size_t od : dst_offsets)
                    for (size_t os : src_offsets)
                        for (int32_t a : opacities) {
                            // Slots without an opacity run once per width and address, at a = 256.
                            if (!slot.takes_opacity && a != 256) continue;
                            // Varies the second opacity with the width and so saves another loop.
                            // For a = 128 and n = 5 the index is 133 % 9 = 7, which gives 255.
                            const int32_t b = opacities[(size_t(a) + n) % 9];
                            auto d0 = random_bytes(rng, kMaxN);
                            auto s0 = random_bytes(rng, kSrcN);
                            auto m0 = random_bytes(rng, kMaxN);
                            auto want = d0;
                            // The reference works on its own copy at no added offset, so its
                            // result does not depend on the addresses under test.
                            slot.run(ref, Args{want.data(), s0.data(), m0.data(), n, a, b});
                            // The same bytes at shifted addresses inside guarded buffers.
                            auto dst = random_bytes(rng, kMaxN + 2 * kPad);
                            std::vector<uint8_t> src(kSrcN + 2 * kPad), mask(kMaxN + 2 * kPad);
                            std::memcpy(dst.data() + kPad + od, d0.data(), kMaxN);
                            std::memcpy(src.data() + kPad + os, s0.data(), kSrcN);
                            std::memcpy(mask.data() + kPad + os, m0.data(), kMaxN);
                            // Taken after the input is copied in, so it also holds the destination
                            // bytes beyond n that must survive.
                            auto before = dst;
                            uint8_t* dp = dst.data() + kPad + od;
                            slot.run(vec, Args{dp, src.data() + kPad + os, mask.data() + kPad + os, n, a, b});
                            ASSERT_EQ(0, std::memcmp(dp, want.data(), n))
                                << sc.name() << " " << slot.name << " n=" << n << " dst+" << od << " src+" << os
                                << " a=" << a;
                            // Nothing outside the n bytes changes.
                            ASSERT_EQ(0, std::memcmp(dst.data(), before.data(), kPad + od)) << slot.name;
                            ASSERT_EQ(0, std::memcmp(dp + n, before.data() + kPad + od + n,
                                                     dst.size() - (kPad + od + n)))
                                << sc.name() << " " << slot.name << " wrote past n=" << n;
                        }
    }
}

// Every pair of source and destination bytes in every lane, with odd tails after it.
TEST_F(KernTest, VectorFormsMatchOverTheWholeByteDomain) {
    std::mt19937 rng(11);
    random_ramp(rng);
    constexpr size_t kPairs = 65536;
    std::vector<uint8_t> src(4 * kPairs + 64), dst(kPairs + 64), mask(kPairs + 64);
    // Position i pairs source i >> 8 with destination i & 255, so 0x1234 tests 0x12 against 0x34
    // and the first 65536 positions cover all pairs. The source is four times as long because
    // half_average reads beyond n.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i >> 8);
    for (size_t i = 0; i < dst.size(); ++i) dst[i] = uint8_t(i);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i * 7 + (i >> 8));
    for (const SetCase& sc : vector_sets()) {
        KernTable ref = kern_ref_table(sc.set);
        KernTable vec = kern_set_table(sc.set, sc.avx2);
        for (const Slot& slot : slots())
            for (int32_t a : {77, 128, 256})
                for (size_t n : {kPairs, kPairs + 3, kPairs + 7}) {
                    // Whole vectors are compared later, including at least 57 bytes past n, so a
                    // write beyond the end fails as well.
                    auto want = dst, got = dst;
                    // The second opacity falls as the first rises: 77 gives 217, 128 gives 191 and
                    // 256 gives 127.
                    Args xr{want.data(), src.data(), mask.data(), n, a, 255 - a / 2};
                    Args xv{got.data(), src.data(), mask.data(), n, a, 255 - a / 2};
                    slot.run(ref, xr);
                    slot.run(vec, xv);
                    ASSERT_EQ(want, got) << sc.name() << " " << slot.name << " a=" << a << " n=" << n;
                }
    }
}

// The over kernels' weights for every opacity and pair of alphas, through the vector forms.
TEST_F(KernTest, OverKernelsMatchForEveryOpacityAndAlphaPair) {
    std::vector<uint8_t> src(65536 * 4), dst(65536 * 4);
    for (size_t p = 0; p < 65536; ++p) {
        // The pixel number carries both alphas, source in the high byte and destination in the low
        // one, so 65536 pixels hold every pair.
        src[4 * p + 3] = uint8_t(p >> 8);
        dst[4 * p + 3] = uint8_t(p);
        for (int c = 0; c < 3; ++c) {
            // The first two channels set 0 against 255 in both directions, where a rounding slip
            // would leave the range. The third mixes other values.
            src[4 * p + c] = uint8_t(c == 0 ? 0 : c == 1 ? 255 : p * 13);
            dst[4 * p + c] = uint8_t(c == 0 ? 255 : c == 1 ? 0 : p * 7);
        }
    }
    for (const SetCase& sc : vector_sets()) {
        KernTable ref = kern_ref_table(sc.set);
        KernTable vec = kern_set_table(sc.set, sc.avx2);
        {
            auto want = dst, got = dst;
            ref.kern_over(want.data(), src.data(), want.size());
            vec.kern_over(got.data(), src.data(), got.size());
            ASSERT_EQ(want, got) << "over";
        }
        for (int32_t a = 0; a <= 256; ++a) {
            auto want = dst, got = dst;
            ref.kern_over_dst_opacity(want.data(), src.data(), a, want.size());
            vec.kern_over_dst_opacity(got.data(), src.data(), a, got.size());
            ASSERT_EQ(want, got) << "over_dst_opacity a=" << a;
            // The kernels write in place, so both buffers go back to the start image before the
            // next one runs.
            want = dst, got = dst;
            ref.kern_over_opacity(want.data(), src.data(), a, want.size());
            vec.kern_over_opacity(got.data(), src.data(), a, got.size());
            ASSERT_EQ(want, got) << "over_opacity a=" << a;
            want = dst, got = dst;
            // The first opacity drops from 256 to 256 - 85 = 171 while the second climbs from 0 to
            // 256. The failure text prints the second one.
            ref.kern_over_two_opacity(want.data(), src.data(), 256 - a / 3, a, want.size());
            vec.kern_over_two_opacity(got.data(), src.data(), 256 - a / 3, a, got.size());
            ASSERT_EQ(want, got) << "over_two_opacity b=" << a;
        }
    }
}

TEST_F(KernTest, SetsDifferWhereNamed) {
    struct Case {
        const char* what;
        KernSet set;
        size_t n;           // bytes blended; the byte checked is the last
        uint8_t d, s;
        int32_t a;
        uint8_t want;
    };
    // Halving 1 and 2 separately and then adding gives 0 + 1 = 1, the MMX value; the average
    // rounded up, (1 + 2 + 1) >> 1 = 2, is the SSE value. With n = 9 the last byte lies outside
    // the group of eight, and both sets give (128 + 256) >> 8 = 1. At opacity 127 the sum is (129
    // + 381) >> 8 = 1, also rounded down.
    const Case cases[] = {
        {"opacity 128 in a group", KERN_SET_MMX, 8, 1, 2, 128, 1},
        {"opacity 128 in a group", KERN_SET_SSE, 8, 1, 2, 128, 2},
        {"opacity 128 halves both", KERN_SET_MMX, 8, 1, 1, 128, 0},
        {"opacity 128 single byte", KERN_SET_MMX, 9, 1, 2, 128, 1},
        {"opacity 128 single byte", KERN_SET_SSE, 9, 1, 2, 128, 1},
        {"opacity 127", KERN_SET_SSE, 8, 1, 3, 127, 1},
    };
    for (const Case& c : cases)
        for (bool installed : {false, true}) {
            // The plain definition and the installed table must both show the difference, so
            // neither can drift without the other.
            KernTable t = installed ? kern_set_table(c.set, false) : kern_ref_table(c.set);
            std::vector<uint8_t> d(c.n, c.d), s(c.n, c.s);
            t.kern_blend_opacity(d.data(), s.data(), c.a, c.n);
            EXPECT_EQ(d[c.n - 1], c.want) << c.what << (c.set == KERN_SET_MMX ? " MMX" : " SSE");
        }
}

TEST_F(KernTest, MultiplyGroupsAndTail) {
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE})
        for (KernTable t : {kern_ref_table(set), kern_set_table(set, false)}) {
            std::vector<uint8_t> d(5, 200), s(5, 200);
            t.kern_mul(d.data(), s.data(), 5);
            // 200 * 200 / 255 is 156.86. The group of four rounds it to 157, while the single byte
            // left over drops the fraction and gets 156.
            EXPECT_EQ(d, (std::vector<uint8_t>{157, 157, 157, 157, 156}));
            std::vector<uint8_t> w(5, 255), x(5, 255);
            t.kern_mul(w.data(), x.data(), 5);
            // White times white has to stay 255 in group and tail; a plain shift by 8 would give
            // 65025 >> 8 = 254.
            EXPECT_EQ(w, std::vector<uint8_t>(5, 255));
        }
}

TEST_F(KernTest, MemoryRoutinesTouchExactlyNBytes) {
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE}) {
        KernTable t = kern_set_table(set, false);
        std::vector<uint8_t> buf(40, 0xAA), src(40, 0x11);
        t.kern_zero(buf.data(), 13);
        t.kern_copy(buf.data() + 20, src.data(), 13);
        for (size_t i = 0; i < buf.size(); ++i) {
            // Zeroing covers 0 to 12 and the copy 20 to 32, so the gap from 13 to 19 and the end
            // from 33 on must keep 0xAA.
            uint8_t want = i < 13 ? 0 : (i >= 20 && i < 33) ? 0x11 : 0xAA;
            ASSERT_EQ(buf[i], want) << i;
        }
        std::vector<uint8_t> px(8, 0xAA);
        t.kern_fill_pixels(px.data(), 6, 0x04030201u);  // one pixel; n & 3 ignored
        EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA}));
        std::vector<uint8_t> fb(21, 0);
        t.kern_fill_bytes(fb.data(), 19, 0x1FE);
        // Index 18 is the last of the 19 bytes and index 19 the first one that must stay as it
        // was.
        EXPECT_EQ(fb[18], 0xFE);
        EXPECT_EQ(fb[19], 0);
    }
}

// Black drawn at reduced opacity over a transparent area stays black: the colour is
// saturated, never wrapped to the other end of the range.
TEST_F(KernTest, OverWithOpacitySaturatesInsteadOfWrapping) {
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE})
        for (KernTable t : {kern_ref_table(set), kern_set_table(set, false)}) {
            uint8_t d[4] = {128, 128, 128, 0};
            const uint8_t s[4] = {0, 0, 0, 255};
            t.kern_over_opacity(d, s, 200, 4);
            EXPECT_EQ(d[0], 0);
            EXPECT_EQ(d[2], 0);
            // With a transparent destination only the source counts: 255 * 200 >> 8 = 199.
            EXPECT_EQ(d[3], 199);
        }
    // The whole range: a colour always lands between the source and the destination.
    KernTable t = kern_set_table(KERN_SET_SSE, false);
    // Black and white sources are drawn over three greys for each opacity and each pair of alphas.
    // With source 0 and destination 128, say, a result of 250 would mean that a small negative
    // value had wrapped.
    for (int s : {0, 255})
        for (int dcol : {0, 128, 255}) {
            std::vector<uint8_t> src(65536 * 4), dst(65536 * 4);
            for (size_t p = 0; p < 65536; ++p) {
                std::memset(&src[4 * p], s, 3);
                src[4 * p + 3] = uint8_t(p >> 8);
                std::memset(&dst[4 * p], dcol, 3);
                dst[4 * p + 3] = uint8_t(p);
            }
            for (int32_t a = 0; a <= 256; a += 1) {
                // A fresh copy per opacity, since drawing over the previous result would change
                // the destination colour and alpha the bounds are based on.
                auto d = dst;
                t.kern_over_opacity(d.data(), src.data(), a, d.size());
                for (size_t p = 0; p < 65536; ++p)
                    ASSERT_TRUE(d[4 * p] >= std::min(s, dcol) && d[4 * p] <= std::max(s, dcol))
                        << "a=" << a << " sA=" << (p >> 8) << " dA=" << (p & 255) << " got " << int(d[4 * p]);
            }
        }
}

TEST_F(KernTest, AlphaKernelsTreatTheLastOddPixelSingly) {
    // Pairs mix the alpha byte too; a pixel left after the last pair keeps its alpha.
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE}) {
        KernTable t = kern_set_table(set, false);
        std::vector<uint8_t> d(12, 0), s(12, 255);
        // Twelve bytes are three pixels, one pair and one left over, all with the same half alpha
        // so that any difference comes from the grouping.
        s[3] = s[7] = s[11] = 128;
        t.kern_blend_alpha(d.data(), s.data(), 12);
        EXPECT_NE(d[3], 0);
        EXPECT_EQ(d[3], d[7]);
        EXPECT_EQ(d[11], 0);
        // Alpha 128 is used as weight 129, so 255 over 0 gives 32895 >> 8 = 128. The colour of the
        // odd pixel is blended although its alpha at d[11] stays 0.
        EXPECT_EQ(d[8], (255 * 129) >> 8);
    }
}

}  // namespace
