// BMP files with a 40-byte info header: 1, 4 and 8 bits through a palette, 24 and 32
// bits direct, rows bottom-up. Every read is bounded by the file.
#include <cstring>

#include "core/err.h"
#include "graphics/img_decode.h"
#include "platform/bytes.h"

namespace {

constexpr size_t k_file_header = 14;
constexpr size_t k_info_header = 40;

uint64_t row_stride(uint16_t bpp, uint64_t width) {
    switch (bpp) {
        case 1: return ((width + 31) >> 5) * 4;
        case 4: return ((width + 7) >> 3) * 4;
        case 8: return (width + 3) & ~uint64_t(3);
        case 24: return (3 * width + 3) & ~uint64_t(3);
        case 32: return width * 4;
        default: return 0;
    }
}

// One file row into one image row.
void convert_row(uint16_t bpp, const uint8_t* src, uint8_t* dst, int32_t width, const uint32_t* palette) {
    for (int32_t x = 0; x < width; ++x, dst += 4) {
        uint32_t c;
        switch (bpp) {
            case 1: c = palette[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
            case 4: c = palette[(x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4)]; break;
            case 8: c = palette[src[x]]; break;
            case 24:
                c = 0xFF000000u | uint32_t(src[3 * x]) | (uint32_t(src[3 * x + 1]) << 8) |
                    (uint32_t(src[3 * x + 2]) << 16);
                break;
            default: c = le_load32(src + 4 * size_t(x)); break;
        }
        le_store32(dst, c);
    }
}

}  // namespace

int img_decode_bmp(const ResFile* file, ObjAttr* image, const char* name) {
    img_decode_taken();
    const char* n = name ? name : "";
    ByteReader r(file->data, file->size);
    const uint8_t* fh = r.take(k_file_header);
    const uint8_t* ih = r.take(k_info_header);
    if (!fh || fh[0] != 'B' || fh[1] != 'M' || !ih) {
        err_report_fmt(IMG_ERR_BMP_NOT_BMP, 1, n);
        return -1;
    }
    const uint32_t data_offset = le_load32(fh + 10);
    if (data_offset < 11) {
        err_report_fmt(IMG_ERR_BMP_OFFSET, 1, n);
        return -1;
    }
    const int32_t width = int32_t(le_load32(ih + 4));
    const int32_t height = int32_t(le_load32(ih + 8));
    const uint16_t bpp = le_load16(ih + 14);
    const uint32_t compression = le_load32(ih + 16);
    const uint32_t colours_used = le_load32(ih + 32);
    if (width > PIXBUF_MAX_WIDTH || height > PIXBUF_MAX_WIDTH || width <= 0 || height == 0) {
        err_report_fmt(IMG_ERR_TOO_LARGE, 1, n);
        return -1;
    }
    if (height < 0) {
        err_report_fmt(IMG_ERR_BMP_TOP_DOWN, 1, n);
        return -1;
    }
    if ((bpp == 4 || bpp == 8) && compression != 0) {
        err_report_fmt_noloc(IMG_ERR_BMP_COMPRESSED, 1, n);
        return -1;
    }
    const uint64_t stride = row_stride(bpp, uint64_t(width));
    // Rows the file holds are decoded, the last one needing only its pixel bytes, not its
    // padding. A file cut shorter keeps the rows it has, the rest stays cleared, and the
    // decode fails without a code.
    const uint64_t used = (uint64_t(bpp) * uint64_t(width) + 7) / 8;
    const uint64_t avail = data_offset < file->size ? file->size - data_offset : 0;
    int32_t rows = height;
    if (stride) {
        const uint64_t whole = avail >= used ? (avail - used) / stride + 1 : 0;
        if (whole < uint64_t(height)) rows = int32_t(whole);
    }

    uint32_t palette[256];
    for (uint32_t& c : palette) c = 0xFF000000u;
    if (bpp == 1 || bpp == 4 || bpp == 8) {
        uint32_t entries = 1u << bpp;
        if (colours_used != 0 && colours_used < entries) entries = colours_used;
        // The palette always follows the 40-byte info header; entries the file lacks stay black.
        ByteReader pr(file->data, file->size);
        pr.seek(k_file_header + k_info_header);
        for (uint32_t i = 0; i < entries && pr.has(4); ++i) palette[i] |= pr.u32();
    }

    if (img_set_pixels(image, width, height, n) != 0) return -1;
    if (bpp == 32) image->has_alpha = 1;
    if (!stride) return 0;  // other depths: the image keeps its blank pixels
    const size_t out_stride = size_t(width) * 4;
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t* src = file->data + data_offset + stride * uint64_t(row);
        convert_row(bpp, src, image->pixels + out_stride * size_t(height - 1 - row), width, palette);
    }
    return rows == height ? 0 : -1;
}
