// Movie pictures from 4:2:0 YCbCr to BGRA: known colours, the exact formula, the scaler
// library's conversion, and the same bytes from the vector and the single-pixel path, over
// sizes that leave every kind of remainder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/movie_yuv.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// Three planes with padding after every row, so strides never equal the width.
struct Planes {
    int32_t w, h, cw, ch;
    Bytes y, u, v;
    Planes(int32_t w_, int32_t h_) : w(w_), h(h_), cw((w_ + 1) / 2), ch((h_ + 1) / 2) {
        y.assign(size_t(w + 7) * h, 0);
        u.assign(size_t(cw + 5) * ch, 128);
        v.assign(size_t(cw + 5) * ch, 128);
    }
    uint8_t& Y(int x, int r) { return y[size_t(r) * (w + 7) + x]; }
    uint8_t& U(int x, int r) { return u[size_t(r) * (cw + 5) + x]; }
    uint8_t& V(int x, int r) { return v[size_t(r) * (cw + 5) + x]; }
    PlatYuvPicture pic() const {
        return PlatYuvPicture{{y.data(), u.data(), v.data()}, {w + 7, cw + 5, cw + 5}, w, h};
    }
    // Every sample from a fixed pseudo-random sequence over the whole 0..255 range.
    void noise(uint32_t seed) {
        auto next = [&] { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
        for (auto* p : {&y, &u, &v})
            for (uint8_t& b : *p) b = next();
    }
};

Bytes convert(const Planes& p, bool stream = false) {
    Bytes out(size_t(p.w) * p.h * 4, 0xAB);
    plat_yuv420_bgra_buffer(p.pic(), out.data(), ptrdiff_t(p.w) * 4, stream);
    return out;
}

// Studio-range BT.601 in real arithmetic, rounded.
void exact(int y, int u, int v, int bgr[3]) {
    const double l = (y - 16) * 255.0 / 219.0, cb = (u - 128) * 255.0 / 224.0, cr = (v - 128) * 255.0 / 224.0;
    const double b = l + 1.772 * cb, r = l + 1.402 * cr, g = l - (1.772 * 0.114 * cb + 1.402 * 0.299 * cr) / 0.587;
    const double c[3] = {b, g, r};
    for (int i = 0; i < 3; ++i) bgr[i] = int(std::lround(std::clamp(c[i], 0.0, 255.0)));
}

// Widths: below one block, one block and a remainder on either side, several blocks, odd.
const int32_t k_sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {31, 3}, {32, 1}, {33, 7}, {63, 9}, {64, 2}, {65, 33}, {130, 5}};

TEST(MovieYuv, KnownColoursComeOutRight) {
    struct Case {
        uint8_t y, u, v;
        int b, g, r;
    } const cases[] = {
        {16, 128, 128, 0, 0, 0},       {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
        {81, 90, 240, 0, 0, 255},      {145, 54, 34, 0, 255, 0},       {41, 240, 110, 255, 0, 0},
        {0, 128, 128, 0, 0, 0},        {255, 128, 128, 255, 255, 255}, {255, 255, 255, 255, 125, 255},
        {0, 0, 0, 0, 136, 0},
    };
    for (const Case& c : cases) {
        // 40 wide: one vector block and a remainder; two rows sharing their chroma.
        Planes p(40, 2);
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 40; ++x) p.Y(x, r) = c.y;
        for (int x = 0; x < 20; ++x) p.U(x, 0) = c.u, p.V(x, 0) = c.v;
        const Bytes out = convert(p);
        for (size_t i = 0; i < out.size(); i += 4) {
            const int px = int(i / 4);
            ASSERT_NEAR(out[i + 0], c.b, 1) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << px;
            ASSERT_NEAR(out[i + 1], c.g, 1) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << px;
            ASSERT_NEAR(out[i + 2], c.r, 1) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << px;
            ASSERT_EQ(out[i + 3], 255) << px;
        }
    }
}

TEST(MovieYuv, EveryPixelIsWithinOneOfTheFormulaWithItsOwnChroma) {
    for (const auto& s : k_sizes) {
        Planes p(s[0], s[1]);
        p.noise(uint32_t(s[0] * 131 + s[1]));
        const Bytes out = convert(p);
        for (int r = 0; r < p.h; ++r)
            for (int x = 0; x < p.w; ++x) {
                int want[3];
                exact(p.Y(x, r), p.U(x / 2, r / 2), p.V(x / 2, r / 2), want);
                const uint8_t* got = &out[(size_t(r) * p.w + x) * 4];
                for (int c = 0; c < 3; ++c)
                    ASSERT_LE(std::abs(got[c] - want[c]), 1) << s[0] << "x" << s[1] << " at " << x << "," << r << " c" << c;
                ASSERT_EQ(got[3], 255);
            }
    }
}

// The scaler library's quick routine at the picture's own size, with room after the picture.
Bytes scaler(const Planes& p) {
    Bytes out(size_t(p.w) * p.h * 4 + 64, 0);
    const PlatYuvPicture pic = p.pic();
    SwsContext* sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    const int strides[4] = {int(pic.stride[0]), int(pic.stride[1]), int(pic.stride[2]), 0};
    uint8_t* planes_out[4] = {out.data(), nullptr, nullptr, nullptr};
    const int out_strides[4] = {p.w * 4, 0, 0, 0};
    EXPECT_EQ(sws_scale(sws, pic.plane, strides, 0, p.h, planes_out, out_strides), p.h);
    sws_freeContext(sws);
    out.resize(size_t(p.w) * p.h * 4);
    return out;
}

TEST(MovieYuv, AgreesWithTheScalerLibrary) {
    // Widths of whole 8-pixel blocks and even heights, the sizes the library's own fast
    // path converts in full: at odd sizes its generic path sites the chroma of the second
    // half of a row or column one sample further on, and its fast path leaves the pixels
    // after the last whole block of other widths unwritten (the formula test holds ours).
    const int32_t sizes[][2] = {{8, 2}, {16, 4}, {40, 6}, {64, 2}, {72, 34}, {136, 8}};
    for (const auto& s : sizes) {
        Planes p(s[0], s[1]);
        p.noise(uint32_t(s[1] * 977 + s[0]));
        const Bytes ours = convert(p), theirs = scaler(p);
        // The library's own fast path rounds more coarsely than ours.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_LE(std::abs(ours[i] - theirs[i]), 3) << s[0] << "x" << s[1] << " byte " << i;
    }
}

// Switches the vector path off for one scope.
struct PortableOnly {
    PortableOnly() { plat_yuv420_set_fast(false); }
    ~PortableOnly() { plat_yuv420_set_fast(true); }
};

TEST(MovieYuv, TheVectorAndTheSinglePixelPathGiveTheSameBytes) {
    for (const auto& s : k_sizes) {
        Planes p(s[0], s[1]);
        p.noise(uint32_t(s[0] * 7 + s[1] * 3));
        Bytes single;
        {
            PortableOnly off;
            single = convert(p);
        }
        ASSERT_EQ(convert(p), single) << s[0] << "x" << s[1];
        ASSERT_EQ(convert(p, true), single) << s[0] << "x" << s[1] << " streamed";
    }
    // Streamed into rows at every alignment the vector stores can meet.
    Planes p(130, 4);
    p.noise(5);
    const Bytes want = convert(p);
    for (size_t shift : {0, 4, 16, 20, 32}) {
        Bytes out(want.size() + 128, 0);
        auto* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(out.data()) + 63) / 64 * 64) + shift;
        ASSERT_LE(size_t(at - out.data()) + want.size(), out.size());
        plat_yuv420_bgra_buffer(p.pic(), at, 130 * 4, true);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), at)) << "offset " << shift;
    }
}

// Rows handed out bottom-up, with one row withheld.
struct Rows {
    Bytes buf;
    int32_t w, h, skip;
    static uint8_t* row(void* ctx, int32_t r) {
        auto* s = static_cast<Rows*>(ctx);
        if (r == s->skip) return nullptr;
        return s->buf.data() + size_t(s->h - 1 - r) * s->w * 4;
    }
};

TEST(MovieYuv, RowsGoWhereTheCallerSaysAndAWithheldRowIsLeftAlone) {
    for (const auto& s : k_sizes) {
        Planes p(s[0], s[1]);
        p.noise(uint32_t(s[0] + s[1]));
        const Bytes straight = convert(p);
        for (int32_t skip : {0, s[1] - 1, s[1] / 2}) {
            Rows rows{Bytes(straight.size(), 0x5A), s[0], s[1], skip};
            plat_yuv420_bgra(p.pic(), Rows::row, &rows);
            const size_t line = size_t(s[0]) * 4;
            for (int r = 0; r < s[1]; ++r) {
                const uint8_t* got = rows.buf.data() + size_t(s[1] - 1 - r) * line;
                if (r == skip) {
                    ASSERT_TRUE(std::all_of(got, got + line, [](uint8_t b) { return b == 0x5A; })) << r;
                } else {
                    ASSERT_TRUE(std::equal(got, got + line, straight.data() + size_t(r) * line))
                        << s[0] << "x" << s[1] << " row " << r;
                }
            }
        }
    }
}

}  // namespace
