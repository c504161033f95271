// The BMP, PNG and WebP writers. BMP rows are converted and written a block at a time, so
// the writer needs no second copy of the image; PNG and WebP go through the codec table.
#include "imaging/img_save.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tmmintrin.h>

#include "core/codecs.h"
#include "core/err.h"
#include "graphics/img_decode.h"
#include "platform/cpu.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

void put_u16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

// Bytes of BMP rows converted per write: small enough to stay in the processor's cache
// between the conversion and the write, large enough that the kernel takes each write in
// big pieces (small writes cost it far more per byte).
constexpr uint64_t BMP_BLOCK_BYTES = 1024 * 1024;

// Sixteen pixels (64 bytes) become 48: each register's four pixels lose their alpha
// bytes, and the four 12-byte results are joined into three stores.
__attribute__((target("ssse3"))) int32_t bmp_row_ssse3(uint8_t* dst, const uint8_t* src, int32_t w) {
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, src += 64, dst += 48) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pick);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), pick);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), pick);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), pick);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    return x;
}

bool has_ssse3() {
    static const bool yes = [] {
        CpuFeatures f{};
        plat_cpu_query(&f, plat_cpuid);
        return f.ssse3 != 0;
    }();
    return yes;
}

// One row's blue, green and red, alpha dropped; the padding after it is left alone. The
// conversion reads the whole image, so it runs as wide as the processor allows: sixteen
// pixels at a time, then four (two 64-bit words, so no store overlaps the previous one),
// then one.
void bmp_row(uint8_t* dst, const uint8_t* src, int32_t w) {
    static_assert(std::endian::native == std::endian::little, "the words below are read and written little-endian");
    int32_t x = has_ssse3() ? bmp_row_ssse3(dst, src, w) : 0;
    src += size_t(x) * 4;
    dst += size_t(x) * 3;
    for (; x + 4 <= w; x += 4, src += 16, dst += 12) {
        uint64_t a, b;  // pixels 0-1 and 2-3, byte 0 the first pixel's blue
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        const uint64_t lo = (a & 0xFFFFFFu) | ((a >> 8) & 0xFFFFFF000000u) | (b << 48);
        const uint32_t hi = (uint32_t(b >> 16) & 0xFFu) | (uint32_t(b >> 24) & 0xFFFFFF00u);
        std::memcpy(dst, &lo, 8);
        std::memcpy(dst + 8, &hi, 4);
    }
    for (; x < w; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
}

// Writes the header and the rows, the image's bottom row first; false when a write failed.
bool write_bmp(PlatFile* f, const ObjAttr* image, uint64_t stride, uint64_t data_bytes) {
    uint8_t header[IMGSAVE_BMP_HEADER] = {'B', 'M'};
    put_u32(header + 2, uint32_t(IMGSAVE_BMP_HEADER + data_bytes));
    put_u32(header + 10, IMGSAVE_BMP_HEADER);
    put_u32(header + 14, 40);
    put_u32(header + 18, uint32_t(image->width));
    put_u32(header + 22, uint32_t(image->height));
    put_u16(header + 26, 1);
    put_u16(header + 28, 24);
    if (!plat_file_reserve(f, IMGSAVE_BMP_HEADER + data_bytes)) return false;
    if (!plat_file_put(f, header, sizeof header)) return false;
    const int32_t w = image->width, h = image->height;
    const int32_t rows_per_block = int32_t(std::max<uint64_t>(1, BMP_BLOCK_BYTES / stride));
    const size_t block_bytes = size_t(stride) * size_t(std::min(rows_per_block, h));
    auto* block = static_cast<uint8_t*>(std::malloc(block_bytes));
    if (!block) return false;
    // Zeroed once when rows carry padding: the conversion never writes over it.
    if (stride > uint64_t(w) * 3) std::memset(block, 0, block_bytes);
    bool ok = true;
    for (int32_t y = h - 1; ok && y >= 0;) {
        const int32_t n = std::min(rows_per_block, y + 1);
        for (int32_t r = 0; r < n; ++r, --y) {
            bmp_row(block + size_t(r) * size_t(stride), image->pixels + size_t(y) * size_t(w) * 4, w);
        }
        ok = plat_file_put(f, block, size_t(stride) * size_t(n));
    }
    std::free(block);
    return ok;
}

bool has_image(const ObjAttr* image) {
    return image && image->pixels && image->width > 0 && image->height > 0;
}

}  // namespace

int imgsave_bmp(const ObjAttr* image, const char* path) {
    const uint64_t stride = has_image(image) ? imgsave_bmp_stride(image->width) : 0;
    const uint64_t data_bytes = has_image(image) ? stride * uint64_t(image->height) : 0;
    // The header's file size is 32 bits: a larger image cannot be stored, so no file is
    // made for it.
    if (!has_image(image) || IMGSAVE_BMP_HEADER + data_bytes > UINT32_MAX) {
        err_msgbox("", "File Create Error.");
        return -1;
    }
    PlatFile* f = plat_file_create(plat_map_path(path ? path : ""));
    if (!f) {
        err_msgbox("", "File Create Error.");
        return -1;
    }
    const bool written = write_bmp(f, image, stride, data_bytes);
    if (!plat_file_finish(f) || !written) {
        err_msgbox("", "File Create Error.");
        return -1;
    }
    return 0;
}

int SavePNG(const ObjAttr* image, const char* path, int level) {
    if (!has_image(image)) return 1;
    const int r = g_png_fn.save(path, image->pixels, image->width, image->height, image->has_alpha, level);
    switch (r) {
    case 0: return 0;
    case 1: err_msgbox("", "[SavePNG] File Create Error.\r\n\r\n%s", path); return 1;
    case 2:
    case 3: err_report(IMG_ERR_PNG_LIBRARY, 1); return 1;
    default: return 1;
    }
}

uint64_t imgsave_webp_capacity(int32_t width, int32_t height) {
    const uint64_t n = uint64_t(double(width) * double(height) * 4 * 1.2);
    return std::max<uint64_t>(n, 1u << 20);
}

int SaveWEBP(const ObjAttr* image, const char* path, int quality) {
    // Nothing to encode gives what a failed encoding gives: no file.
    if (!has_image(image)) return 0;
    // The encode entry takes an int32 capacity and answers 0 when its output would not fit.
    const uint64_t cap = std::min<uint64_t>(imgsave_webp_capacity(image->width, image->height), INT32_MAX);
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(cap)));
    if (!out) {
        err_msgbox("", "エンコードエラー.");
        return 0;
    }
    const int32_t n = g_webp_fn.encode(image->pixels, out, int32_t(cap), image->width, image->height, 6,
                                       quality == IMGSAVE_WEBP_LOSSLESS ? -1 : quality);
    // A failed encoding writes no file (an empty one would only be a broken image) and
    // shows nothing: the box tells of no memory for the buffer only.
    if (n <= 0) {
        std::free(out);
        return 0;
    }
    PlatFile* f = plat_file_create(plat_map_path(path ? path : ""));
    if (!f) {
        std::free(out);
        err_msgbox("", "[SaveWEBP] File Create Error.\r\n\r\n%s", path);
        return -1;
    }
    const bool written = plat_file_put(f, out, size_t(n));
    std::free(out);
    if (!plat_file_finish(f) || !written) {
        err_msgbox("", "[SaveWEBP] File Create Error.\r\n\r\n%s", path);
        return -1;
    }
    return 0;
}
