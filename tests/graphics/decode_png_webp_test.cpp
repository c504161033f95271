/*
 * Builds PNG files with libpng and a WebP file with the bound encoder, all in memory, and sends
 * them through the decoder thread with the fixture's decode. Good files are checked pixel by pixel
 * and for the alpha flag. Bad ones are checked for their result code, for the report or message
 * box they cause and for a record left without pixels. Expected pixels read as 0xAARRGGBB, because
 * px loads the bytes B, G, R, A as one little-endian number.
 */
#include <png.h>

#include "tests/graphics/decode_fixture.h"

namespace {

Bytes png_file(int color_type, int w, int h, const Bytes& rows, const png_color* palette = nullptr, int palette_n = 0,
               const uint8_t* trns = nullptr, int trns_n = 0) {
    // rows must hold h rows of equal length with no padding, at 8 bits a sample. The write
    // callback appends to out, so out has to outlive the png struct.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) { static_cast<Bytes*>(png_get_io_ptr(p))->insert(
                                                           static_cast<Bytes*>(png_get_io_ptr(p))->end(), d, d + n); },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Both tables must be set before png_write_info, which writes them out ahead of the image
    // data.
    if (palette) png_set_PLTE(png, info, palette, palette_n);
    if (trns) png_set_tRNS(png, info, trns, trns_n, nullptr);
    png_write_info(png, info);
    // The row length comes from the data, not from the colour type: 4 index bytes over 2 rows give
    // 2, and 12 RGBA bytes in 1 row give 12.
    size_t stride = rows.size() / size_t(h);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rows.data() + size_t(y) * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

using PngWebp = DecodeTest;

TEST_F(PngWebp, PngWithAlphaAndWithPaletteTransparency) {
    // RGBA: the second pixel is fully transparent and must come out as the clear pixel.
    Bytes rgba = {0x10, 0x20, 0x30, 0xFF, 0x99, 0x99, 0x99, 0x00, 0xA0, 0xB0, 0xC0, 0x80};
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(png_file(PNG_COLOR_TYPE_RGB_ALPHA, 3, 1, rgba), FT_PNG, a), 0);
    EXPECT_EQ(a->has_alpha, 1);
    EXPECT_EQ(px(a, 0, 0), 0xFF102030u);
    EXPECT_EQ(px(a, 1, 0), IMG_CLEAR_PIXEL);
    EXPECT_EQ(px(a, 2, 0), 0x80A0B0C0u);

    const png_color pal[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // One alpha entry for three colours: index 0 is transparent, and PNG treats the entries past
    // the end of the list as opaque.
    const uint8_t trns[1] = {0};
    Bytes idx = {0, 1, 2, 1};
    ObjAttr* p = fresh();
    ASSERT_EQ(decode(png_file(PNG_COLOR_TYPE_PALETTE, 2, 2, idx, pal, 3, trns, 1), FT_PNG, p), 0);
    EXPECT_EQ(p->has_alpha, 1);
    EXPECT_EQ(px(p, 0, 0), IMG_CLEAR_PIXEL);
    EXPECT_EQ(px(p, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(px(p, 0, 1), 0xFF0000FFu);

    Bytes rgb = {1, 2, 3};
    ObjAttr* o = fresh();
    ASSERT_EQ(decode(png_file(PNG_COLOR_TYPE_RGB, 1, 1, rgb), FT_PNG, o), 0);
    EXPECT_EQ(o->has_alpha, 0);
    EXPECT_EQ(px(o, 0, 0), 0xFF010203u);
}

TEST_F(PngWebp, PngFailuresGetTheirCodesAndNeverCountAsDecoded) {
    Bytes rows(64 * 64 * 3);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 31 + (i >> 7));
    Bytes good = png_file(PNG_COLOR_TYPE_RGB, 64, 64, rows);
    Bytes cut(good.begin(), good.begin() + good.size() / 2);
    Bytes wide = png_file(PNG_COLOR_TYPE_GRAY, 8193, 1, Bytes(8193, 0));

    ObjAttr* a = fresh();
    EXPECT_EQ(decode(Bytes(40, 0x11), FT_PNG, a), IMG_RESULT_PNG_LIBRARY);
    EXPECT_NE(reported().find("E100200"), std::string::npos);
    EXPECT_EQ(a->pixels, nullptr);
    // decode clears the report state but not g_quit, so the flag is lowered here before the next
    // request.
    g_quit.store(0);

    EXPECT_EQ(decode(wide, FT_PNG, a, "wide.png"), IMG_RESULT_TOO_LARGE);
    EXPECT_NE(reported().find("E100091"), std::string::npos);
    EXPECT_EQ(a->pixels, nullptr);
    g_quit.store(0);

    EXPECT_NE(decode(cut, FT_PNG, a), 0);
    // decode cleared the old report first, so an empty text means the truncated file failed
    // without making one.
    EXPECT_EQ(reported(), "");

    // Without the library every PNG fails cleanly.
    codec_unload_all();
    EXPECT_NE(decode(good, FT_PNG, fresh()), 0);
}

TEST_F(PngWebp, WebpDecodesAndItsChecksShowTheirBoxes) {
    Bytes bgra = {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x00, 0x70, 0x80, 0x90, 0x7F, 1, 2, 3, 0xFF};
    Bytes out(4096);
    int32_t n = g_webp_fn.encode(bgra.data(), out.data(), int32_t(out.size()), 2, 2, 6, -1);
    ASSERT_GT(n, 0);
    out.resize(size_t(n));
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(out, FT_WEBP, a), 0);
    EXPECT_EQ(a->has_alpha, 1);
    // The encoder takes B, G, R, A, so 10 20 30 FF reads back as 0xFF302010.
    EXPECT_EQ(px(a, 0, 0), 0xFF302010u);
    EXPECT_EQ(px(a, 1, 0), IMG_CLEAR_PIXEL);
    EXPECT_EQ(px(a, 0, 1), 0x7F908070u);

    Bytes bad_sig = out;
    // Byte 8 is the first letter of the WEBP tag, after RIFF and the 4-byte size.
    bad_sig[8] = 'X';
    Bytes cut(out.begin(), out.begin() + 16);
    for (const Bytes& f : {bad_sig, cut, Bytes{'R', 'I'}}) {
        // boxes() returns every box recorded so far, so the list is emptied to count this file's
        // alone.
        scope.ui().calls.clear();
        ObjAttr* b = fresh();
        EXPECT_EQ(decode(f, FT_WEBP, b), -1);
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0], "File Check Error.");
        EXPECT_EQ(b->pixels, nullptr);
    }

    codec_unload_all();  // no WebP library
    scope.ui().calls.clear();
    EXPECT_EQ(decode(out, FT_WEBP, fresh()), -1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "WebP の読込に対応していません。");
}

}  // namespace
