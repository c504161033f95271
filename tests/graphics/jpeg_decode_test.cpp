/*
 * Builds JPEG files in memory with libjpeg, damages or shortens some of them, and checks what the
 * decoder makes of the result. make_jpeg supplies the bytes, decode fills an object taken from
 * fresh, and near compares pixels with a small tolerance because JPEG is lossy. Unreadable or
 * unsupported files must fail without a message, while an image that is too wide must give one. A
 * good file is decoded after each bad one to catch state left behind by the failure.
 */
#include <cstdio>

#include <jpeglib.h>

#include "tests/graphics/decode_fixture.h"

namespace {

// A JPEG made with the library's own encoder: every pixel the same components.
Bytes make_jpeg(int w, int h, J_COLOR_SPACE space, int comps, const uint8_t* value, int quality = 100,
                bool noisy = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // jpeg_mem_dest allocates this buffer and may replace it as the file grows. Pointer and length
    // are final only after jpeg_finish_compress, so the copy into b waits for that, and the buffer
    // is freed here because jpeg_destroy_compress does not do it.
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = comps;
    c.in_color_space = space;
    // The defaults depend on in_color_space, so the input format has to be set before this call,
    // and the quality after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    Bytes row(size_t(w) * comps);
    for (int x = 0; x < w; ++x) std::memcpy(&row[size_t(x) * comps], value, size_t(comps));
    while (c.next_scanline < c.image_height) {
        if (noisy)
            for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t((i * 37) ^ (c.next_scanline * 91));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + out_len);
    std::free(out);
    return b;
}

// Compares the four channels one byte at a time, so a difference in one cannot carry into the
// next. For a wanted 0x5A, the values 0x57 to 0x5D pass.
bool near(uint32_t got, uint32_t want) {
    for (int s = 0; s < 32; s += 8) {
        int d = int((got >> s) & 0xFF) - int((want >> s) & 0xFF);
        if (d < -3 || d > 3) return false;
    }
    return true;
}

using Jpeg = DecodeTest;

TEST_F(Jpeg, GreyAndColourBecomeOpaqueBgra) {
    const uint8_t grey[1] = {0x5A};
    const uint8_t rgb[3] = {0xE0, 0x40, 0x10};
    struct Case {
        const char* what;
        Bytes file;
        int w, h;
        uint32_t want;
    };
    const Case cases[] = {
        {"grey", make_jpeg(9, 5, JCS_GRAYSCALE, 1, grey), 9, 5, 0xFF5A5A5Au},
        {"rgb", make_jpeg(17, 3, JCS_RGB, 3, rgb), 17, 3, 0xFFE04010u},
        {"rgb one pixel", make_jpeg(1, 1, JCS_RGB, 3, rgb), 1, 1, 0xFFE04010u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjAttr* a = fresh();
        ASSERT_EQ(decode(c.file, FT_JPG, a), 0);
        ASSERT_EQ(a->width, c.w);
        ASSERT_EQ(a->height, c.h);
        EXPECT_EQ(a->has_alpha, 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_TRUE(near(px(a, x, y), c.want)) << std::hex << px(a, x, y);
    }
}

TEST_F(Jpeg, UnreadableFilesFailQuietlyAndTheNextDecodeWorks) {
    const uint8_t rgb[3] = {10, 200, 30};
    const uint8_t cmyk[4] = {10, 20, 30, 40};
    Bytes good = make_jpeg(16, 16, JCS_RGB, 3, rgb);
    Bytes corrupt = good;
    // Starting at 2 keeps the opening marker FF D8, so the file still begins like a JPEG.
    for (size_t i = 2; i < corrupt.size(); i += 3) corrupt[i] ^= 0x5A;
    // Twenty bytes hold the two-byte start marker and the 18-byte JFIF segment, so the cut comes
    // before the frame header that gives the image size.
    Bytes header_only(good.begin(), good.begin() + 20);
    struct Case {
        const char* what;
        Bytes file;
        int result;
    };
    const Case cases[] = {
        {"empty", {}, -2},
        {"one byte", {0xFF}, -2},
        {"not a jpeg", Bytes(100, 0x42), -2},
        {"corrupt", corrupt, -2},
        {"header cut short", header_only, -2},
        {"cmyk", make_jpeg(8, 8, JCS_CMYK, 4, cmyk), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjAttr* a = fresh();
        EXPECT_EQ(decode(c.file, FT_JPG, a), c.result);
        EXPECT_EQ(reported(), "");
        EXPECT_TRUE(boxes().empty());
        EXPECT_EQ(a->pixels, nullptr);
        ObjAttr* next = fresh();
        ASSERT_EQ(decode(good, FT_JPG, next), 0);
        EXPECT_TRUE(near(px(next, 15, 15), 0xFF0AC81Eu));
    }
}

TEST_F(Jpeg, ACutFileEndsAtAFakeEndMarkerWithinItsBytes) {
    const uint8_t rgb[3] = {90, 90, 90};
    Bytes good = make_jpeg(64, 64, JCS_RGB, 3, rgb, 90, true);
    ASSERT_GT(good.size(), 3000u);  // mostly picture data, so the cut falls inside it
    Bytes cut(good.begin(), good.begin() + long(good.size()) * 3 / 4);
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(cut, FT_JPG, a), 0);  // the library fills what is missing
    EXPECT_EQ(a->width, 64);
    EXPECT_EQ(a->height, 64);
    ObjAttr* whole = fresh();
    ASSERT_EQ(decode(good, FT_JPG, whole), 0);
    EXPECT_EQ(px(a, 5, 5), px(whole, 5, 5));  // rows before the cut are the real ones
}

TEST_F(Jpeg, TooWideIsReportedAndLeavesTheImage) {
    const uint8_t g[1] = {7};
    ObjAttr* a = fresh();
    EXPECT_EQ(decode(make_jpeg(8193, 1, JCS_GRAYSCALE, 1, g, 50), FT_JPG, a, "wide.jpg"), -3);
    EXPECT_NE(reported().find("E100091"), std::string::npos);
    EXPECT_EQ(a->pixels, nullptr);
    // The file's 8193 must not reach the object when the decode is refused.
    EXPECT_EQ(a->width, 1);
}

}  // namespace
