/*
 * Encodes pictures in memory with libpng. The encoder's output goes through a write callback that
 * appends each piece to one vector, while rows are asked of the pattern from top to bottom. The
 * solid form is the same path with a constant pattern.
 */
#include "tests/support/png_writer.h"

#include <png.h>

std::vector<uint8_t> png_rgba(int w, int h, const PngPattern& argb) {
    using Bytes = std::vector<uint8_t>;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    Bytes row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = argb(x, y);
            // The file wants red, green, blue, alpha in byte order, so 0xFF102030 is stored as 10
            // 20 30 FF whatever the machine's own byte order.
            row[size_t(x) * 4] = uint8_t(c >> 16);
            row[size_t(x) * 4 + 1] = uint8_t(c >> 8);
            row[size_t(x) * 4 + 2] = uint8_t(c);
            row[size_t(x) * 4 + 3] = uint8_t(c >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> png_solid(int w, int h, uint32_t argb) {
    return png_rgba(w, h, [argb](int, int) { return argb; });
}
