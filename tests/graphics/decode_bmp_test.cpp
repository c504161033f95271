/*
 * Builds BMP files in memory and checks what the decoder makes of them. make_bmp turns a pixel
 * function into file bytes, decode reads them into an ObjAttr from fresh, and px reads back pixels
 * to compare with what the same function gives. Two kinds of failure are kept apart: a refused
 * header reports a numbered code and leaves the image untouched, while missing pixel data fails
 * without a code and leaves a partly filled image. g_quit is shared state, so a test that provokes
 * refusals clears it before decoding again.
 */
#include <functional>

#include "tests/graphics/decode_fixture.h"

namespace {

// A BMP writer for every depth: pixel(x, y) gives a palette index (1/4/8 bpp) or a
// 0xAARRGGBB colour (24/32 bpp; 24 drops the alpha).
Bytes make_bmp(int bpp, int32_t w, int32_t h, const std::function<uint32_t(int, int)>& pixel,
               const std::vector<uint32_t>& palette = {}, uint32_t compression = 0, uint32_t offset_override = 0) {
    // Rows are sized by magnitude, so a file with a negative width or height still carries pixel
    // data and only its header field has the sign. Widening before the negation keeps the smallest
    // int32_t from overflowing.
    const int64_t aw = w < 0 ? -int64_t(w) : w;
    const int64_t ah = h < 0 ? -int64_t(h) : h;
    // Rows are padded to a multiple of 4 bytes: 13 pixels at 1 bpp take 4 bytes, 33 take 8, and 6
    // pixels at 24 bpp take 18 padded to 20. Rows at 32 bpp need no padding.
    int64_t stride = bpp == 1 ? ((aw + 31) >> 5) * 4
                     : bpp == 4 ? ((aw + 7) >> 3) * 4
                     : bpp == 8 ? (aw + 3) & ~3
                     : bpp == 24 ? (3 * aw + 3) & ~3
                                 : aw * (bpp / 8);
    Bytes rows;
    for (int64_t r = 0; r < ah; ++r) {
        // The bottom image row is written first, so cutting the end off a file loses the top rows
        // of the image.
        int y = int(ah - 1 - r);
        Bytes row(size_t(stride), 0);
        for (int x = 0; x < aw; ++x) {
            uint32_t v = pixel(x, y);
            switch (bpp) {
                // The leftmost pixel sits in the highest bit: x = 9 goes to bit 6 of byte 1. At 4
                // bpp the even x likewise takes the high half.
                case 1: row[x >> 3] |= uint8_t((v & 1) << (7 - (x & 7))); break;
                case 4: row[x >> 1] |= uint8_t((x & 1) ? (v & 15) : ((v & 15) << 4)); break;
                case 8: row[x] = uint8_t(v); break;
                case 24:
                    row[3 * x] = uint8_t(v);
                    row[3 * x + 1] = uint8_t(v >> 8);
                    row[3 * x + 2] = uint8_t(v >> 16);
                    break;
                case 32: le_store32(&row[4 * size_t(x)], v); break;
                default: break;
            }
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    Bytes b = {'B', 'M'};
    // Pixel data follows the 14-byte file header, the 40-byte info header and 4 bytes for each
    // palette entry, so two entries give 62.
    uint32_t offset = uint32_t(54 + palette.size() * 4);
    put32(b, uint32_t(offset + rows.size()));
    put32(b, 0);
    // The override changes just this field; the rows stay where they are. Zero means no override.
    put32(b, offset_override ? offset_override : offset);
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, uint32_t(h));
    put16(b, 1);
    put16(b, uint16_t(bpp));
    put32(b, compression);
    put32(b, uint32_t(rows.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, uint32_t(palette.size()));
    put32(b, 0);
    for (uint32_t c : palette) put32(b, c);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

using Bmp = DecodeTest;

TEST_F(Bmp, EveryDepthDecodesBottomUpRowsWithItsOwnStride) {
    const std::vector<uint32_t> pal16 = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xABCDEF, 0x808080,
                                         0x010203, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666,
                                         0x777777, 0xFFFFFF};
    std::vector<uint32_t> pal256(256);
    // The multiplier is odd, so all 256 colours stay distinct after the mask and a wrong index
    // gives a wrong colour. The mask keeps the top byte zero, since 255 * 0x010305 would spill
    // into it.
    for (int i = 0; i < 256; ++i) pal256[i] = uint32_t(i * 0x010305) & 0xFFFFFF;
    struct Case {
        int bpp;
        int32_t w, h;
        std::vector<uint32_t> palette;
    };
    const Case cases[] = {
        {1, 13, 3, {0x102030, 0xF0E0D0}}, {1, 33, 2, {0x000000, 0xFFFFFF}}, {4, 5, 4, pal16},
        {4, 1, 1, pal16},                  {8, 7, 3, pal256},                {24, 1, 3, {}},
        {24, 6, 2, {}},                    {32, 3, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp " << c.w << "x" << c.h);
        auto index = [&](int x, int y) { return uint32_t(x * 3 + y * 5) % uint32_t(c.palette.empty() ? 1 : c.palette.size()); };
        // Each channel follows a different coordinate and stays below 256 for the sizes used, so
        // swapped channels or rows show: (5, 1) gives 0xFFC93409.
        auto colour = [&](int x, int y) { return 0xFF000000u | uint32_t(x * 40 + 1) << 16 | uint32_t(y * 50 + 2) << 8 | uint32_t(x + y + 3); };
        auto pixel = [&](int x, int y) { return c.bpp <= 8 ? index(x, y) : colour(x, y); };
        ObjAttr* a = fresh();
        ASSERT_EQ(decode(make_bmp(c.bpp, c.w, c.h, pixel, c.palette), FT_BMP, a), 0);
        ASSERT_EQ(a->width, c.w);
        ASSERT_EQ(a->height, c.h);
        EXPECT_EQ(a->pixels, a->base_pixels);
        // The flag follows the depth and not the pixels: the 32 bpp case is fully opaque and still
        // sets it.
        EXPECT_EQ(a->has_alpha, c.bpp == 32 ? 1 : 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint32_t want = c.bpp <= 8 ? (0xFF000000u | c.palette[index(x, y)]) : colour(x, y);
                ASSERT_EQ(px(a, x, y), want) << x << "," << y;
            }
        EXPECT_EQ(reported(), "");
    }
}

TEST_F(Bmp, ThirtyTwoBitsKeepAlphaAndAlphaZeroBecomesTheClearPixel) {
    ObjAttr* a = fresh();
    auto pixel = [](int x, int) { return x == 0 ? 0x00FF0000u : 0x80102030u; };
    ASSERT_EQ(decode(make_bmp(32, 2, 1, pixel), FT_BMP, a), 0);
    EXPECT_EQ(px(a, 0, 0), IMG_CLEAR_PIXEL);
    EXPECT_EQ(px(a, 1, 0), 0x80102030u);
    EXPECT_EQ(a->has_alpha, 1);
}

TEST_F(Bmp, OtherDepthsGiveABlankImageOfTheRightSize) {
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(make_bmp(16, 4, 2, [](int, int) { return 0u; }), FT_BMP, a), 0);
    ASSERT_EQ(a->width, 4);
    ASSERT_EQ(a->height, 2);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px(a, x, 1), IMG_CLEAR_PIXEL);
}

TEST_F(Bmp, PaletteShorterThanTheDepthAndOneBitIgnoringCompression) {
    // Two palette entries for an 8-bit file: other indexes read opaque black.
    ObjAttr* a = fresh();
    auto pixel = [](int x, int) { return uint32_t(x); };
    ASSERT_EQ(decode(make_bmp(8, 3, 1, pixel, {0x112233, 0x445566}), FT_BMP, a), 0);
    EXPECT_EQ(px(a, 0, 0), 0xFF112233u);
    EXPECT_EQ(px(a, 1, 0), 0xFF445566u);
    EXPECT_EQ(px(a, 2, 0), 0xFF000000u);
    ObjAttr* b = fresh();
    // Compression 1 is accepted at 1 bpp, whereas the same value at 8 bpp is refused with E100090
    // in the test of damaged files.
    ASSERT_EQ(decode(make_bmp(1, 2, 1, pixel, {0x0, 0xFFFFFF}, 1), FT_BMP, b), 0);
    EXPECT_EQ(px(b, 1, 0), 0xFFFFFFFFu);
}

TEST_F(Bmp, DamagedFilesAreRefusedByCodeAndLeaveTheImageAsItWas) {
    auto solid = [](int, int) { return 0xFF336699u; };
    Bytes good = make_bmp(24, 4, 4, solid);
    Bytes not_bm = good;
    not_bm[0] = 'X';
    Bytes cut_header(good.begin(), good.begin() + 30);
    struct Case {
        const char* what;
        Bytes file;
        const char* code;
    };
    const Case cases[] = {
        {"no BM", not_bm, "E100070"},
        {"header cut short", cut_header, "E100070"},
        {"empty file", {}, "E100070"},
        {"offset below 11", make_bmp(24, 4, 4, solid, {}, 0, 10), "E100080"},
        {"8 bpp compressed", make_bmp(8, 2, 2, [](int, int) { return 0u; }, {0}, 1), "E100090"},
        {"4 bpp compressed", make_bmp(4, 2, 2, [](int, int) { return 0u; }, {0}, 2), "E100090"},
        {"too wide", make_bmp(24, 8193, 1, solid), "E100091"},
        {"too tall", make_bmp(8, 1, 8193, [](int, int) { return 0u; }, {0}), "E100091"},
        {"negative width", make_bmp(24, -4, 4, solid), "E100091"},
        {"zero width", make_bmp(24, 0, 4, solid), "E100091"},
        {"negative height", make_bmp(24, 4, -4, solid), "E100092"},
    };
    // No case below is 2 x 3, so a refusal that had already stored its size would show. The buffer
    // pointer and a pixel are compared as well, to catch an image replaced or overwritten before
    // the refusal.
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(make_bmp(24, 2, 3, solid), FT_BMP, a), 0);
    const PixelBuf* before = a->pixels;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(decode(c.file, FT_BMP, a), 0);
        EXPECT_NE(reported().find(c.code), std::string::npos) << reported();
        EXPECT_EQ(a->width, 2);
        EXPECT_EQ(a->height, 3);
        EXPECT_EQ(a->pixels, before);
        EXPECT_EQ(px(a, 1, 2), 0xFF336699u);
        g_quit.store(0);  // each refusal is fatal; the thread must still serve the next
    }
}

// A file cut short is no numbered error: the rows it holds are decoded, the last one
// without its padding, and the rest of the image stays cleared.
TEST_F(Bmp, FilesCutShortKeepTheRowsTheyHold) {
    // The blue byte, x * 40 + y * 7, differs for all 12 pixels and stays below 256, so a row put
    // in the wrong place is noticed.
    auto pixel = [](int x, int y) { return 0xFF000000u | uint32_t(x * 40 + y * 7); };
    const Bytes good = make_bmp(24, 3, 4, pixel);  // rows of 9 bytes and 3 of padding
    struct Case {
        const char* what;
        Bytes file;
        int rows;  // image rows from the bottom that hold the file's pixels
        bool ok;
    };
    // The file has 54 bytes of header and four rows of 12. Without 4 bytes the last row has 8 of
    // its 9 pixel bytes and is dropped whole. Without 13, 35 remain: two full rows and 11 bytes,
    // enough for a third. Without 16, that third row has only 8 bytes and is dropped too.
    const Case cases[] = {
        {"whole", good, 4, true},
        {"last row without its padding", Bytes(good.begin(), good.end() - 3), 4, true},
        {"last row cut into", Bytes(good.begin(), good.end() - 4), 3, false},
        {"a row and a padding byte short", Bytes(good.begin(), good.end() - 13), 3, false},
        {"into the third row", Bytes(good.begin(), good.end() - 16), 2, false},
        {"no pixel data", Bytes(good.begin(), good.begin() + 54), 0, false},
        {"offset past the end", make_bmp(24, 3, 4, pixel, {}, 0, 0x7FFFFFF0u), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new image for each case, because a failed decode here still sets the size and fills
        // rows, which the next case could mistake for its own.
        ObjAttr* a = fresh();
        EXPECT_EQ(decode(c.file, FT_BMP, a) == 0, c.ok);
        EXPECT_EQ(reported(), "");
        EXPECT_EQ(g_quit.load(), 0);
        ASSERT_EQ(a->width, 3);
        ASSERT_EQ(a->height, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(px(a, x, y), y >= 4 - c.rows ? pixel(x, y) : IMG_CLEAR_PIXEL) << x << "," << y;
    }
}

}  // namespace
