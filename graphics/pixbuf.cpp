// The zeroed allocation and the pixel-buffer allocator with its limits and reports.
#include <cstdlib>

#include "core/err.h"
#include "graphics/attr.h"
#include "graphics/kern.h"
#include "graphics/pixbuf.h"

void* (*g_pixbuf_malloc)(size_t n) = std::malloc;
void* (*g_pixbuf_realloc)(void* p, size_t n) = std::realloc;
uint32_t g_img_last_error = 0;

void img_report_too_large(int32_t width, int32_t height) {
    err_msgbox("", "ＣＧサイズが大きすぎます。X=%d, Y=%d", width, height);
    g_img_last_error = ERR_OUT_OF_MEMORY;
    err_report(ERR_OUT_OF_MEMORY, 1);
}

void img_report_no_memory(const char* name) {
    g_img_last_error = ERR_FILE_READ_MEMORY;
    err_report_fmt_noloc(ERR_FILE_READ_MEMORY, 1, name ? name : "");
}

void* kern_alloc_zeroed(size_t n) {
    void* p = g_pixbuf_malloc(n ? n : 1);
    if (p) g_kern_table.kern_zero(p, n);
    return p;
}

uint64_t img_pixels_size(int32_t width, int32_t height) {
    if (width < 1 || width > PIXBUF_MAX_WIDTH || height < 1) return 0;
    uint64_t bytes = uint64_t(width) * 4 * (uint64_t(height) + 1) + 4;
    return bytes <= PIXBUF_MAX_BYTES ? bytes : 0;
}

PixelBuf* img_alloc_pixels(PixelBuf* old, int32_t width, int32_t height, const char* name) {
    uint64_t bytes = img_pixels_size(width, height);
    if (bytes == 0) {
        if (width > PIXBUF_MAX_WIDTH || (width >= 1 && height >= 1)) {
            // Too large: the size box first, as for any image wider than the limit.
            img_report_too_large(width, height);
        } else {
            img_report_no_memory(name);
        }
        return nullptr;
    }
    void* p = old ? g_pixbuf_realloc(old, size_t(bytes)) : g_pixbuf_malloc(size_t(bytes));
    if (!p) {
        // A failed resize leaves `old` allocated and owned by the caller.
        img_report_no_memory(name);
        return nullptr;
    }
    return static_cast<PixelBuf*>(p);
}
