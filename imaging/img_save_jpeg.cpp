// The JPEG writer: the library's compressor with the engine's error exit, writing through
// a destination that hands each filled buffer to the platform's file.
#include <cstdlib>

#include "core/err.h"
#include "graphics/jpeg_mem.h"
#include "imaging/img_save.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

constexpr size_t JPEG_OUT_BUFFER = 64 * 1024;

// The library holds only a pointer to pub and the callbacks cast it back to FileDest, so pub must
// stay the first member.
struct FileDest {
    jpeg_destination_mgr pub;
    PlatFile* file;
    JOCTET buffer[JPEG_OUT_BUFFER];
};

void dest_init(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FileDest*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = JPEG_OUT_BUFFER;
}
boolean dest_empty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FileDest*>(cinfo->dest);
    // The library calls this when the buffer is full, so all of it goes out whatever
    // free_in_buffer says. ERREXIT does not return; it ends at the setjmp in compress.
    if (!plat_file_put(d->file, d->buffer, JPEG_OUT_BUFFER)) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = JPEG_OUT_BUFFER;
    // FALSE would suspend the compressor and leave a row unconsumed, which the row loop does not
    // check for.
    return TRUE;
}
void dest_term(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FileDest*>(cinfo->dest);
    // Only the filled part is left to write: with 1000 bytes free, 64536 go out.
    if (!plat_file_put(d->file, d->buffer, JPEG_OUT_BUFFER - d->pub.free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The compression itself; 0, or -2 after a library error. Everything it allocates is
// released on both paths.
int compress(const ObjAttr* image, PlatFile* file, int quality) {
    jpeg_compress_struct cinfo{};
    ImgJpegError err;
    cinfo.err = img_jpeg_error_init(&err);
    auto* dest = static_cast<FileDest*>(std::malloc(sizeof(FileDest)));
    auto* row = static_cast<JSAMPLE*>(std::malloc(size_t(image->width) * 3));
    if (!dest || !row) {
        std::free(row);
        std::free(dest);
        return -2;
    }
    // Both buffers are allocated before this point and their pointers never change after it, so
    // they are still valid when an error jumps back here.
    if (setjmp(err.recover)) {
        jpeg_destroy_compress(&cinfo);
        std::free(row);
        std::free(dest);
        return -2;
    }
    jpeg_create_compress(&cinfo);
    dest->pub.init_destination = dest_init;
    dest->pub.empty_output_buffer = dest_empty;
    dest->pub.term_destination = dest_term;
    dest->file = file;
    cinfo.dest = &dest->pub;
    cinfo.image_width = JDIMENSION(image->width);
    cinfo.image_height = JDIMENSION(image->height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it is set first; the quality comes after because
    // the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t w = size_t(image->width);
    for (size_t y = 0; y < size_t(image->height); ++y) {
        const uint8_t* src = image->pixels + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            // Pixels are stored blue, green, red, alpha; the library wants red first, and alpha is
            // dropped.
            row[x * 3] = src[x * 4 + 2];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4];
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // This still writes through dest_term and can jump to the error path, so nothing is freed
    // before it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(row);
    std::free(dest);
    return 0;
}

}  // namespace

int imgsave_jpeg(const ObjAttr* image, const char* path, int quality) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) {
        err_msgbox("", "File Create Error.");
        return -1;
    }
    PlatFile* f = plat_file_create(plat_map_path(path ? path : ""));
    if (!f) {
        err_msgbox("", "File Create Error.");
        return -1;
    }
    // The finish call stands first in the condition below, so the file is closed even when
    // compress failed.
    const int r = compress(image, f, quality);
    // A library error keeps what was written so far; a failed close is a library error too.
    if (!plat_file_finish(f) && r == 0) return -2;
    return r;
}
