// The image writers on small images in a scratch folder, their files read back with the
// codec libraries themselves; the BMP against bytes written out from the format's table.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "core/codecs.h"
#include "core/err.h"
#include "imaging/img_save.h"
#include "platform/codec_libs.h"
#include "platform/folders.h"
#include "platform/path.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the string into unsigned bytes, so that values above 127 compare correctly with pixel
// values and with the expected vectors.
Bytes file_bytes(const std::string& path) {
    const std::string s = read_file_bytes(path);
    return Bytes(s.begin(), s.end());
}

// An image whose every channel tells the pixel apart: B = 10x + y, G = 100 + x, R = 200 + y,
// A = 60 + x + y.
struct Image {
    // attr borrows this buffer: it is good only while the Image lives and px is not resized, and a
    // copied Image's attr would still point into the original's pixels.
    Bytes px;
    ObjAttr attr{};
    // Pixels lie four bytes each with no gap between rows. Channel values wrap at 256 in larger
    // images: at x = 26, y = 0, B is 260 - 256 = 4.
    Image(int w, int h, uint8_t has_alpha = 0) : px(size_t(w) * size_t(h) * 4) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
                p[0] = uint8_t(10 * x + y);
                p[1] = uint8_t(100 + x);
                p[2] = uint8_t(200 + y);
                p[3] = uint8_t(60 + x + y);
            }
        attr.width = w;
        attr.height = h;
        attr.has_alpha = has_alpha;
        attr.pixels = attr.base_pixels = px.data();
    }
};

class ImgSave : public testing::Test {
protected:
    RecordingUiScope ui;
    TempDir dir;
    std::string root;
    // Starts each test with freshly loaded codecs and a cleared error state. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        root = plat_root_set('t', dir.path);
        codec_unload_all();
        ASSERT_EQ(codec_bind_png(), 0);
        ASSERT_EQ(app_load_webp_dll(), 0);
        err_reset_state();
    }
    // The hidden library is restored here, so it comes back even when an assertion leaves a test
    // early. Unloading the codecs keeps the next test from inheriting what was bound meanwhile.
    void TearDown() override {
        plat_lib_unhide_all();
        codec_unload_all();
        plat_root_set('t', "");
        err_reset_state();
    }
    // The writers get this engine path, while the tests read the same file through dir.join, so
    // each check also covers the mapping of the root.
    std::string engine(const std::string& name) const { return root + "\\" + name; }
    std::vector<std::string> boxes() {
        std::vector<std::string> out;
        for (const UiCall& c : ui.ui().calls_of(UI_MESSAGE_BOX)) out.push_back(c.text);
        return out;
    }
};

// Appends v with its lowest byte first, as BMP fields are stored: 78 becomes 4E 00 00 00.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

TEST_F(ImgSave, BmpOfThreeByTwoIsWrittenBottomRowFirstWithRowPadding) {
    Image img(3, 2, 1);
    ASSERT_EQ(imgsave_bmp(&img.attr, engine("a.bmp").c_str()), 0);
    Bytes want = {'B', 'M'};
    // A row holds 3 * 3 = 9 bytes of colour and is padded to 12, the next multiple of four.
    put32(want, 78);  // 54 + 2 rows of 12
    put32(want, 0);
    put32(want, 54);
    put32(want, 40);
    put32(want, 3);
    put32(want, 2);
    // Two 16-bit fields: one plane, 24 bits a pixel.
    want.insert(want.end(), {1, 0, 24, 0});
    // The six remaining 32-bit header fields, from compression to the count of important colours,
    // are all zero; they bring the header to 54 bytes.
    want.insert(want.end(), 24, 0);
    for (int y : {1, 0}) {
        for (int x = 0; x < 3; ++x) want.insert(want.end(), {uint8_t(10 * x + y), uint8_t(100 + x), uint8_t(200 + y)});
        want.insert(want.end(), 3, 0);  // alpha dropped, three padding bytes
    }
    EXPECT_EQ(file_bytes(dir.join("a.bmp")), want);
    EXPECT_TRUE(boxes().empty());
}

// Rows are converted many pixels at a time, with narrower steps for what is left of a
// row, and written in blocks of many rows: every width a step ends on, and an image taller
// than one block, keep each pixel in its place and the padding zero.
TEST_F(ImgSave, BmpRowsOfEveryWidthKeepEachPixelInItsPlace) {
    struct Case {
        int w, h;
    } cases[] = {{1, 2}, {2, 3}, {4, 2}, {5, 2}, {15, 2}, {16, 2}, {17, 3}, {21, 2}, {35, 2}, {37, 9500}, {64, 1}};
    // Every case writes the same file name, so the size check also shows that a longer file is
    // replaced whole: 64 x 1 follows 37 x 9500.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Image img(c.w, c.h);
        ASSERT_EQ(imgsave_bmp(&img.attr, engine("w.bmp").c_str()), 0);
        const Bytes file = file_bytes(dir.join("w.bmp"));
        // Rounds the row up to a multiple of four: width 5 gives 15 and then 16, width 37 gives
        // 111 and then 112, width 16 stays at 48 with no padding.
        const size_t stride = (size_t(c.w) * 3 + 3) / 4 * 4;
        // Must be an ASSERT: the loops below index the file by this size.
        ASSERT_EQ(file.size(), 54 + stride * size_t(c.h));
        // Mismatches are counted and reported once, since the tallest case alone has 351,500
        // pixels.
        size_t wrong = 0;
        for (int y = 0; y < c.h; ++y) {
            // The file's rows run upwards: image row 0 is the last one stored.
            const uint8_t* row = &file[54 + size_t(c.h - 1 - y) * stride];
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = &img.px[(size_t(y) * size_t(c.w) + size_t(x)) * 4];
                if (row[x * 3] != p[0] || row[x * 3 + 1] != p[1] || row[x * 3 + 2] != p[2]) ++wrong;
            }
            for (size_t i = size_t(c.w) * 3; i < stride; ++i) wrong += row[i] != 0;
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ImgSave, BmpTooLargeForItsSizeFieldsMakesNoFile) {
    // 8192 wide rows of 24,576 bytes: 174,763 rows pass 4 GiB. The pixels are never read.
    uint8_t one_pixel[4] = {};
    ObjAttr a{};
    a.width = 8192;
    // The smallest height that fails at this width: 174,762 rows take 4,294,950,912 bytes, which
    // with the header still fits in 32 bits, and one more row does not.
    a.height = 174763;
    a.pixels = one_pixel;
    EXPECT_EQ(imgsave_bmp(&a, engine("big.bmp").c_str()), -1);
    EXPECT_EQ(plat_path_kind(dir.join("big.bmp")), PLAT_PATH_NONE);
    EXPECT_EQ(boxes(), std::vector<std::string>{"File Create Error."});
}

// The defaults mark how far reading got: color_type stays -1 for a file too short, the size 0 for
// a bad header, and rgba is empty when decoding fails.
struct PngRead {
    int color_type = -1;
    int w = 0, h = 0;
    Bytes rgba;
};
PngRead read_png(const std::string& path) {
    PngRead out;
    const Bytes file = file_bytes(path);
    // Offset 25 is 8 bytes of signature, 4 of chunk length, 4 of chunk type, 8 of width and height
    // and 1 of bit depth. It is taken from the raw file because the conversion to RGBA below hides
    // what was stored.
    if (file.size() > 25) out.color_type = file[25];  // IHDR's colour type
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return out;
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    img.format = PNG_FORMAT_RGBA;
    out.w = int(img.width);
    out.h = int(img.height);
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
    return out;
}

TEST_F(ImgSave, PngKeepsAlphaExactlyWhenTheImageHasIt) {
    struct Case {
        uint8_t has_alpha;
        int level;
        int color_type;
    } cases[] = {{1, 0, PNG_COLOR_TYPE_RGB_ALPHA}, {0, 9, PNG_COLOR_TYPE_RGB}, {1, 5, PNG_COLOR_TYPE_RGB_ALPHA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.has_alpha) * 10 + c.level);
        Image img(5, 4, c.has_alpha);
        ASSERT_EQ(SavePNG(&img.attr, engine("p.png").c_str(), c.level), 0);
        const PngRead r = read_png(dir.join("p.png"));
        EXPECT_EQ(r.color_type, c.color_type);
        ASSERT_EQ(r.w, 5);
        ASSERT_EQ(r.h, 4);
        ASSERT_EQ(r.rgba.size(), img.px.size());
        for (size_t i = 0; i < img.px.size(); i += 4) {
            EXPECT_EQ(r.rgba[i], img.px[i + 2]);
            EXPECT_EQ(r.rgba[i + 1], img.px[i + 1]);
            EXPECT_EQ(r.rgba[i + 2], img.px[i]);
            // The source alpha runs only from 60 to 67, so 255 can't come from the image: it shows
            // that the file carried no alpha.
            EXPECT_EQ(r.rgba[i + 3], c.has_alpha ? img.px[i + 3] : 255);
        }
    }
}

TEST_F(ImgSave, WebpLosslessRoundTripsExactlyAndLossyDecodes) {
    Image img(7, 5, 1);
    ASSERT_EQ(SaveWEBP(&img.attr, engine("w.webp").c_str(), IMGSAVE_WEBP_LOSSLESS), 0);
    Bytes file = file_bytes(dir.join("w.webp"));
    int w = 0, h = 0;
    uint8_t* back = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    ASSERT_NE(back, nullptr);
    // The decoder's BGRA order is that of the image, so the bytes compare directly. No pixel is
    // fully transparent, a case where an encoder may alter the hidden colour.
    EXPECT_EQ(Bytes(back, back + img.px.size()), img.px);
    WebPFree(back);

    // Lossy pixels need not match the source, so only the size in the file's header is compared.
    ASSERT_EQ(SaveWEBP(&img.attr, engine("q.webp").c_str(), 90), 0);
    file = file_bytes(dir.join("q.webp"));
    ASSERT_TRUE(WebPGetInfo(file.data(), file.size(), &w, &h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ImgSave, WebpBufferIsAtLeastOneMebibyte) {
    // At 4.8 bytes a pixel this image would need only 48,000 bytes, so the minimum applies; the
    // next one is above it.
    EXPECT_EQ(imgsave_webp_capacity(100, 100), 1048576u);
    EXPECT_EQ(imgsave_webp_capacity(1000, 1000), 4800000u);
}

// A JPEG file decoded: its size and its RGB bytes.
struct JpegRead {
    int w = 0, h = 0;
    Bytes rgb;
};
struct JpegFail {
    // Must stay the first member: the error handler gets a pointer to mgr and casts it to the
    // whole JpegFail.
    jpeg_error_mgr mgr;
    jmp_buf back;
};
JpegRead read_jpeg(const Bytes& file) {
    JpegRead out;
    jpeg_decompress_struct c{};
    JpegFail err;
    c.err = jpeg_std_error(&err.mgr);
    // The library's own handler ends the process, and a replacement must not return, so it jumps
    // back into read_jpeg.
    err.mgr.error_exit = [](j_common_ptr ci) { longjmp(reinterpret_cast<JpegFail*>(ci->err)->back, 1); };
    // Set before the first call that can fail. A failure returns a fresh 0 x 0 result instead of
    // the half-filled one, and the caller's size check then fails.
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&c);
        return JpegRead{};
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    // The output size is settled only once decompression has started.
    out.w = int(c.output_width);
    out.h = int(c.output_height);
    out.rgb.resize(size_t(out.w) * size_t(out.h) * 3);
    // The library advances output_scanline with each row read, which moves the target row and ends
    // the loop.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out.rgb.data() + size_t(c.output_scanline) * size_t(out.w) * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

TEST_F(ImgSave, JpegAtBothEndsOfQualityDecodes) {
    Image img(16, 8);
    // One colour whose channels differ: the order of red, green and blue shows, without
    // the chroma subsampling's blur.
    for (size_t i = 0; i < img.px.size(); i += 4) {
        // Blue 30 and red 220 lie 190 apart, so swapped channels fall far outside the tolerance of
        // 4 used below.
        img.px[i] = 30;
        img.px[i + 1] = 120;
        img.px[i + 2] = 220;
    }
    for (int q : {1, 100}) {
        SCOPED_TRACE(q);
        ASSERT_EQ(imgsave_jpeg(&img.attr, engine("j.jpg").c_str(), q), 0);
        const JpegRead r = read_jpeg(file_bytes(dir.join("j.jpg")));
        ASSERT_EQ(r.w, 16);
        ASSERT_EQ(r.h, 8);
        // At quality 1 the colours may shift widely, so only the size is checked there.
        if (q == 100)  // red, green, blue from bytes 2, 1, 0, within the codec's rounding
            for (size_t i = 0; i < 16 * 8; ++i) {
                EXPECT_NEAR(r.rgb[i * 3], img.px[i * 4 + 2], 4);
                EXPECT_NEAR(r.rgb[i * 3 + 1], img.px[i * 4 + 1], 4);
                EXPECT_NEAR(r.rgb[i * 3 + 2], img.px[i * 4], 4);
            }
    }
}

TEST_F(ImgSave, UnwritablePathGivesEachWritersBoxAndResult) {
    Image img(2, 2);
    const std::string bad = engine("missing\\x");  // no such folder
    EXPECT_EQ(imgsave_bmp(&img.attr, bad.c_str()), -1);
    EXPECT_EQ(imgsave_jpeg(&img.attr, bad.c_str(), 90), -1);
    // SavePNG answers 1 on failure where the other writers answer -1.
    EXPECT_EQ(SavePNG(&img.attr, bad.c_str(), 5), 1);
    EXPECT_EQ(SaveWEBP(&img.attr, bad.c_str(), 90), -1);
    // The boxes are compared in the order of the calls above; only the PNG and WebP texts name the
    // writer and the path.
    EXPECT_EQ(boxes(), (std::vector<std::string>{"File Create Error.", "File Create Error.",
                                                 "[SavePNG] File Create Error.\r\n\r\n" + bad,
                                                 "[SaveWEBP] File Create Error.\r\n\r\n" + bad}));
    EXPECT_EQ(g_err_fatal_reported.load(), 0);
}

TEST_F(ImgSave, FailedWebpEncodingWritesNoFileAndShowsNoBox) {
    // SetUp has already loaded the codecs, so they are dropped first and the load below meets the
    // hidden library.
    codec_unload_all();
    plat_lib_hide("DIDEZ.DLL", 4, nullptr);
    ASSERT_EQ(app_load_webp_dll(), 0);
    Image img(2, 2);
    // The result is 0 although nothing was written, so only the missing file shows the failure.
    EXPECT_EQ(SaveWEBP(&img.attr, engine("e.webp").c_str(), 90), 0);
    EXPECT_EQ(plat_path_kind(dir.join("e.webp")), PLAT_PATH_NONE);
    // An image of zero size with null pixels ends the same way: result 0 and no file.
    const ObjAttr empty{};
    EXPECT_EQ(SaveWEBP(&empty, engine("n.webp").c_str(), 90), 0);
    EXPECT_EQ(plat_path_kind(dir.join("n.webp")), PLAT_PATH_NONE);
    EXPECT_EQ(boxes(), std::vector<std::string>{}) << "the box tells of no memory for the buffer only";
}

}  // namespace
