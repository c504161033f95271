// PNG through libpng: decode from memory into B, G, R, A rows top-down, and encode
// 32-bit pixels to a file. A decode is preload, load, end on one thread at a time.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codec_libs.h"
#include "platform/path.h"

namespace {
// Far beyond what the engine shows (8192 wide), small enough that w * h * 4 fits easily.
constexpr uint64_t k_png_max_pixels = 1ull << 28;

// Decode state carried from preload to load. The data pointer is borrowed: the caller's PNG bytes
// must stay in place until the load is done, because pixel data is read from them only then.
struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint32_t width = 0, height = 0;
};
// One decode per thread, so preload, load and end must all run on the same thread.
thread_local PngDecode g_dec;

void read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
    // Compares with the bytes left instead of adding n to pos, so a huge n cannot wrap around.
    // png_error does not return: it jumps to the setjmp point of the running call.
    if (n > d->size - d->pos) png_error(png, "truncated");
    std::memcpy(out, d->data + d->pos, n);
    d->pos += n;
}

void quiet_warning(png_structp, png_const_charp) {}
// Damaged files are reported by result code; libpng must not print or abort.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Can be called at any stage, even twice: it copes with a missing info struct and resets every
// field, which makes a later load refuse to run.
void release() {
    if (g_dec.png) png_destroy_read_struct(&g_dec.png, g_dec.info ? &g_dec.info : nullptr, nullptr);
    g_dec = PngDecode{};
}

// Transformations to 8-bit B, G, R, A whatever the file holds.
void set_transforms(png_structp png, png_infop info) {
    // Both values describe the file as stored. They are read before png_read_update_info, which
    // rewrites info to describe the converted rows.
    int color = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    // Adds an opaque fourth byte only where the pixels have no alpha channel; together with the
    // gray and palette expansion this makes every row width * 4 bytes.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}
}  // namespace

int codec_png_preload(const char*, const uint8_t* data, int32_t size, int32_t* width, int32_t* height,
                      uint8_t* opaque) {
    // Drops a decode that an earlier caller left without an end call. The size and opacity outputs
    // are written only on success.
    release();
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return PNG_ERR_NOT_PNG;
    g_dec.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!g_dec.png) return PNG_ERR_DAMAGED;
    g_dec.info = png_create_info_struct(g_dec.png);
    if (!g_dec.info) {
        release();
        return PNG_ERR_DAMAGED;
    }
    g_dec.data = data;
    g_dec.size = static_cast<size_t>(size);
    // From here a libpng error lands in this branch. The jump target dies with this function's
    // frame, so codec_png_load has to set its own.
    if (setjmp(png_jmpbuf(g_dec.png))) {
        release();
        return PNG_ERR_DAMAGED;
    }
    png_set_read_fn(g_dec.png, &g_dec, read_mem);
    png_read_info(g_dec.png, g_dec.info);
    uint32_t w = png_get_image_width(g_dec.png, g_dec.info);
    uint32_t h = png_get_image_height(g_dec.png, g_dec.info);
    // The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32. An image of
    // 16384 x 16384 is exactly the limit and passes.
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > k_png_max_pixels) {
        release();
        return PNG_ERR_TOO_LARGE;
    }
    int color = png_get_color_type(g_dec.png, g_dec.info);
    // Judged by format, not by pixels: an RGBA file whose pixels are all solid still reports
    // opaque as 0.
    bool alpha = (color & PNG_COLOR_MASK_ALPHA) || png_get_valid(g_dec.png, g_dec.info, PNG_INFO_tRNS);
    set_transforms(g_dec.png, g_dec.info);
    g_dec.width = w;
    g_dec.height = h;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *opaque = alpha ? 0 : 1;
    return 0;
}

int codec_png_load(uint8_t* dst, int32_t height, int32_t stride) {
    // The height must equal the one preload reported, and the stride may exceed width * 4 to leave
    // padding between rows.
    if (!g_dec.png || !dst || height != static_cast<int32_t>(g_dec.height) ||
        stride < static_cast<int32_t>(g_dec.width * 4))
        return PNG_ERR_DAMAGED;
    std::vector<png_bytep> rows(g_dec.height);
    for (uint32_t y = 0; y < g_dec.height; ++y) rows[y] = dst + static_cast<size_t>(y) * static_cast<size_t>(stride);
    png_bytep* row_ptr = rows.data();
    if (setjmp(png_jmpbuf(g_dec.png))) {
        // Rows already read stay; the rest were zero-filled by the caller.
        return PNG_ERR_DAMAGED;
    }
    png_read_image(g_dec.png, row_ptr);
    return 0;
}

void codec_png_end() { release(); }

// Returns 0 on success, 1 when the file cannot be opened, 2 when encoding or closing fails, 3 for
// bad arguments.
int codec_png_save(const char* path, const uint8_t* bgra, int32_t width, int32_t height, uint8_t has_alpha,
                   int level) {
    if (!bgra || width <= 0 || height <= 0) return 3;
    std::string real = plat_map_path(path);
    FILE* f = std::fopen(real.c_str(), "wb");
    if (!f) return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        if (png) png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        return 2;
    }
    // Allocated before setjmp, so an error jump does not skip its destructor.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return 2;
    }
    png_init_io(png, f);
    png_set_compression_level(png, level < 0 ? 0 : level > 9 ? 9 : level);
    png_set_IHDR(png, info, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8,
                 has_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Row conversions are set after the header is written; they describe the layout of the memory
    // rows, not of the file.
    png_set_bgr(png);
    if (!has_alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drop the fourth byte
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), bgra + static_cast<size_t>(y) * width * 4, row.size());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered output, so a full disk may show up only here.
    return std::fclose(f) == 0 ? 0 : 2;
}
