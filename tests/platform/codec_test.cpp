/*
 * Exercises the zlib, snappy, PNG and WebP codecs through the function tables that the binding
 * calls fill, so a test has to bind its codec before it uses the table. Most tests make a round
 * trip, then feed in short buffers, damaged data or wrong sizes and expect an error code. The PNG
 * tests build their input in memory with libpng and decode it through the bound preload, load and
 * end calls. The last test hides libraries or single entries and checks that the tables can still
 * be called.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/codecs.h"
#include "tests/support/temp_dir.h"

namespace {
// Bindings and hidden libraries outlast a single test, so both are reset before and after each
// one. Otherwise a library hidden by one test would make a later bind fail.
struct CodecBinding : testing::Test {
    void SetUp() override {
        plat_lib_unhide_all();
        codec_unload_all();
    }
    void TearDown() override {
        plat_lib_unhide_all();
        codec_unload_all();
    }
};

// Repeatable data that is not a plain cycle: i * 7 alone would repeat every 256 bytes, and the
// shifted term changes the pattern every 32. Byte 32 is 224 ^ 1 = 225.
std::vector<uint8_t> sample_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    return v;
}

// A PNG written with libpng directly, so palette and tRNS cases are real files.
std::string png_file(int color_type, int w, int h, const std::vector<uint8_t>& rows, const png_color* palette = nullptr,
                     int palette_n = 0, const uint8_t* trns = nullptr, int trns_n = 0) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The string travels as libpng's io pointer, since a C callback cannot capture it. Each chunk
    // of output is appended there.
    png_set_write_fn(png, &out, [](png_structp p, png_bytep d, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
    }, nullptr);
    png_set_IHDR(png, info, w, h, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes those chunks out.
    if (palette) png_set_PLTE(png, info, palette, palette_n);
    if (trns) png_set_tRNS(png, info, trns, trns_n, nullptr);
    png_write_info(png, info);
    // Rows must be packed without padding and h must not be 0. Six bytes of RGB over two rows give
    // a stride of 3.
    size_t stride = rows.size() / h;
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rows.data() + y * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Decoded {
    int result;
    int32_t w = 0, h = 0;
    // Neither 0 nor 1, so a preload that leaves the flag unset shows up in the comparison.
    uint8_t opaque = 9;
    std::vector<uint8_t> bgra;
};

// Preload reports the size, the caller allocates, load fills the pixels, and end closes the decode
// even after a failure. The result is that of the first step that failed, so damage to the header
// and damage to the image data both reach the test.
Decoded decode_png(const std::string& file) {
    Decoded d;
    d.result = g_png_fn.preload("x.png", reinterpret_cast<const uint8_t*>(file.data()), int32_t(file.size()), &d.w,
                                &d.h, &d.opaque);
    if (d.result == 0) {
        // The cast comes first so that the product is computed in size_t rather than int.
        d.bgra.assign(size_t(d.w) * d.h * 4, 0);
        d.result = g_png_fn.load(d.bgra.data(), d.h, d.w * 4);
    }
    g_png_fn.end();
    return d;
}
}  // namespace

TEST_F(CodecBinding, ZlibRoundTripAndTheCodesCallersRelyOn) {
    ASSERT_EQ(codec_bind_zlib(), 0);
    auto src = sample_bytes(10000);
    for (int level : {9, 1}) {
        std::vector<uint8_t> packed(11000);
        // In and out: the capacity of the buffer going in, the packed size coming out. The
        // uncompress calls use their size argument the same way.
        int32_t n = int32_t(packed.size());
        ASSERT_EQ(g_zlib_compress(packed.data(), &n, src.data(), int32_t(src.size()), level), 0);
        std::vector<uint8_t> back(src.size());
        int32_t m = int32_t(back.size());
        ASSERT_EQ(g_zlib_uncompress(back.data(), &m, packed.data(), n), 0);
        EXPECT_EQ(m, int32_t(src.size()));
        EXPECT_EQ(back, src);
        int32_t small = 100;
        // -5 is zlib's Z_BUF_ERROR: 100 bytes cannot hold the 10000 that come out.
        EXPECT_EQ(g_zlib_uncompress(back.data(), &small, packed.data(), n), -5);
        packed[n / 2] ^= 0x55;
        m = int32_t(back.size());
        // Only failure is required, since the exact code depends on where in the stream the
        // flipped bits land.
        EXPECT_NE(g_zlib_uncompress(back.data(), &m, packed.data(), n), 0);
    }
    // The first two bytes are a valid zlib header, but the next one announces a reserved block
    // type, so the error is -3, Z_DATA_ERROR.
    std::vector<uint8_t> junk = {0x78, 0x9C, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> back(64);
    int32_t m = 64;
    EXPECT_EQ(g_zlib_uncompress(back.data(), &m, junk.data(), int32_t(junk.size())), -3);
}

TEST_F(CodecBinding, SnappyRoundTripRefusesShortOutputAndGarbage) {
    ASSERT_EQ(codec_bind_snappy(), 0);
    auto src = sample_bytes(5000);
    // Snappy gives the worst-case size for an input length, so compress cannot run out of room
    // here.
    std::vector<uint8_t> packed(g_snappy_fn.compressed_length(int32_t(src.size())));
    int32_t n = int32_t(packed.size());
    ASSERT_EQ(g_snappy_fn.compress(src.data(), int32_t(src.size()), packed.data(), &n), 0);
    int32_t len = 0;
    ASSERT_EQ(g_snappy_fn.uncompressed_length(packed.data(), n, &len), 0);
    EXPECT_EQ(len, int32_t(src.size()));
    std::vector<uint8_t> back(src.size());
    int32_t m = int32_t(back.size());
    ASSERT_EQ(g_snappy_fn.uncompress(packed.data(), n, back.data(), &m), 0);
    EXPECT_EQ(back, src);
    // One byte less than the 5000 needed must already be refused.
    m = 4999;
    EXPECT_NE(g_snappy_fn.uncompress(packed.data(), n, back.data(), &m), 0);
    // A snappy stream opens with its unpacked length as a varint. These five bytes claim
    // 4294967295, far more than the buffer holds.
    std::vector<uint8_t> junk = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3};
    m = int32_t(back.size());
    EXPECT_NE(g_snappy_fn.uncompress(junk.data(), int32_t(junk.size()), back.data(), &m), 0);
}

TEST_F(CodecBinding, PngDecodesEveryColourTypeToBgra) {
    ASSERT_EQ(codec_bind_png(), 0);
    // RGBA: alpha kept, channels swapped to B, G, R, A.
    Decoded rgba = decode_png(png_file(PNG_COLOR_TYPE_RGB_ALPHA, 2, 1, {10, 20, 30, 40, 50, 60, 70, 255}));
    ASSERT_EQ(rgba.result, 0);
    EXPECT_EQ(rgba.opaque, 0);
    EXPECT_EQ(rgba.bgra, (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 255}));
    // RGB: opaque, alpha filled with 0xFF.
    Decoded rgb = decode_png(png_file(PNG_COLOR_TYPE_RGB, 1, 2, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(rgb.result, 0);
    EXPECT_EQ(rgb.opaque, 1);
    EXPECT_EQ(rgb.bgra, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
    // Grey.
    Decoded grey = decode_png(png_file(PNG_COLOR_TYPE_GRAY, 2, 1, {0, 200}));
    ASSERT_EQ(grey.result, 0);
    EXPECT_EQ(grey.bgra, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));
    // Palette with tRNS: entry 1 half transparent, so the image is not opaque.
    png_color pal[2] = {{255, 0, 0}, {0, 0, 255}};
    // One alpha per palette entry. Pixel 0 is opaque red, giving B, G, R, A of 0, 0, 255, 255.
    // Pixel 1 is blue with alpha 128.
    uint8_t trns[2] = {255, 128};
    Decoded p = decode_png(png_file(PNG_COLOR_TYPE_PALETTE, 2, 1, {0, 1}, pal, 2, trns, 2));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.opaque, 0);
    EXPECT_EQ(p.bgra, (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 128}));
}

TEST_F(CodecBinding, PngRefusesBadFilesCleanly) {
    ASSERT_EQ(codec_bind_png(), 0);
    std::string good = png_file(PNG_COLOR_TYPE_RGB, 4, 4, std::vector<uint8_t>(48, 7));
    EXPECT_EQ(decode_png("not a png at all").result, PNG_ERR_NOT_PNG);
    // Four correct bytes are still less than the 8-byte signature, so this counts as no PNG at
    // all.
    EXPECT_EQ(decode_png(good.substr(0, 4)).result, PNG_ERR_NOT_PNG);
    // Twenty bytes hold the whole signature but only 4 of the 13 bytes of header data, so the
    // error changes to damaged.
    EXPECT_EQ(decode_png(good.substr(0, 20)).result, PNG_ERR_DAMAGED);  // header cut short
    // The closing IEND chunk takes only 12 bytes, so cutting 30 reaches into the image data.
    std::string cut = good.substr(0, good.size() - 30);                // image data cut short
    EXPECT_EQ(decode_png(cut).result, PNG_ERR_DAMAGED);
    // A load that does not match the preload is refused, not written past.
    int32_t w, h;
    uint8_t opaque;
    ASSERT_EQ(g_png_fn.preload("x", reinterpret_cast<const uint8_t*>(good.data()), int32_t(good.size()), &w, &h,
                               &opaque), 0);
    std::vector<uint8_t> small(4 * 4 * 4);
    // Four BGRA pixels need 16 bytes a row, and a stride of 8 would make rows overlap.
    EXPECT_NE(g_png_fn.load(small.data(), 4, 8), 0);
    g_png_fn.end();
}

TEST_F(CodecBinding, PngSaveWritesAFileThatDecodesBack) {
    ASSERT_EQ(codec_bind_png(), 0);
    TempDir dir;
    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string path = dir.join("out.png");
    ASSERT_EQ(g_png_fn.save(path.c_str(), px.data(), 2, 1, 1, 9), 0);
    Decoded d = decode_png(read_file_bytes(path));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.bgra, px);
    // With the fifth argument 0 the alpha is dropped: 4 and 8 read back as 255, while the colours
    // stay.
    ASSERT_EQ(g_png_fn.save(path.c_str(), px.data(), 2, 1, 0, 1), 0);
    d = decode_png(read_file_bytes(path));
    EXPECT_EQ(d.bgra, (std::vector<uint8_t>{1, 2, 3, 255, 5, 6, 7, 255}));
    // Save does not create missing folders. It reports 1.
    EXPECT_EQ(g_png_fn.save((dir.path + "/no/such/dir/x.png").c_str(), px.data(), 2, 1, 0, 1), 1);
}

TEST_F(CodecBinding, WebpInfoDecodeAndEncodeWithCapacity) {
    ASSERT_EQ(app_load_webp_dll(), 0);
    ASSERT_EQ(g_webp_loaded, 1);
    std::vector<uint8_t> px(3 * 2 * 4);
    // The alpha bytes run from 30 to 230 and are never 0. Lossless WebP may discard the colour
    // under fully transparent pixels, which would spoil the exact comparison below.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 10);
    std::vector<uint8_t> out(4096);
    int32_t n = g_webp_fn.encode(px.data(), out.data(), int32_t(out.size()), 3, 2, 6, -1);
    ASSERT_GT(n, 0);
    int32_t w = 0, h = 0;
    ASSERT_EQ(g_webp_fn.info(out.data(), n, &w, &h), 0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    std::vector<uint8_t> back(px.size());
    ASSERT_EQ(g_webp_fn.decode(out.data(), back.data(), n, 3, 2), 0);
    EXPECT_EQ(back, px);  // lossless
    EXPECT_NE(g_webp_fn.decode(out.data(), back.data(), n, 4, 2), 0);  // size mismatch refused
    // Ten bytes are less than the 12-byte RIFF header.
    EXPECT_NE(g_webp_fn.info(out.data(), 10, &w, &h), 0);
    EXPECT_EQ(g_webp_fn.encode(px.data(), out.data(), 8, 3, 2, 6, -1), 0);  // no room: nothing written
}

TEST_F(CodecBinding, MissingLibrariesAndEntriesFailInAnOrderlyWay) {
    plat_lib_hide("ROVUV.DLL", 0, nullptr);
    EXPECT_EQ(codec_bind_zlib(), -1);
    uint8_t buf[16];
    int32_t n = 16;
    // After a failed bind the pointer can still be called. It returns an error and sets the size
    // to 0, so a caller who reads only the size sees no data.
    EXPECT_NE(g_zlib_uncompress(buf, &n, buf, 4), 0);
    EXPECT_EQ(n, 0);

    plat_lib_unhide_all();
    plat_lib_hide("ROZED.DLL", 2, nullptr);
    // Hides one entry by name; the rest of the library stays available.
    plat_lib_hide("RUVED.DLL", 0, "RUVed_Uncompress");
    EXPECT_EQ(codec_bind_png(), 0);  // loaded, one entry missing
    // Bind succeeds although an entry is missing, so the failure appears only when that entry is
    // called.
    EXPECT_NE(g_png_fn.load(buf, 1, 4), 0);
    EXPECT_EQ(codec_bind_snappy(), 0);
    n = 16;
    EXPECT_NE(g_snappy_fn.uncompress(buf, 4, buf, &n), 0);
    plat_lib_hide("DIDEZ.DLL", 0, nullptr);
    // Returns 0 even without the library, so callers must look at g_webp_loaded to know whether
    // WebP can be used.
    EXPECT_EQ(app_load_webp_dll(), 0);
    EXPECT_EQ(g_webp_loaded, 0);
}
