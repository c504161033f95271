// JPEG through the library's 6b interface, from memory, into B, G, R, A rows.
#include <cstring>

#include "core/err.h"
#include "graphics/img_decode.h"
#include "graphics/jpeg_mem.h"

namespace {

// Decodes a JPEG held in memory into a four-byte-per-pixel image, one scanline at a time.
// img_decode_jpeg sets the recovery point, installs the memory source, checks the picture's size,
// then converts each row as the library delivers it. The library pulls its input through the init,
// fill and skip callbacks, which share the source record behind cinfo->src. A library error jumps
// back to the recovery point, where the decompressor is destroyed and -2 returned.
struct MemSource {
    jpeg_source_mgr pub;
    const uint8_t* data;
    size_t len;
    bool handed;  // the input was given once; refills now give the fake marker
};

const JOCTET k_fake_eoi[2] = {0xFF, JPEG_EOI};

void quiet_output(j_common_ptr) {}
// The library calls term_source when it finishes, so the slot needs a function even though the
// source holds nothing to release.
void term_nothing(j_decompress_ptr) {}

}  // namespace

// The cast works because mgr is the first member of ImgJpegError. The library expects error_exit
// not to return, so recover must have been set by setjmp before a call that can fail.
void img_jpeg_error_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ImgJpegError*>(cinfo->err)->recover, 1); }

// jpeg_std_error fills in every handler, so the two replacements have to come after it.
jpeg_error_mgr* img_jpeg_error_init(ImgJpegError* err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err->mgr);
    mgr->error_exit = img_jpeg_error_exit;
    mgr->output_message = quiet_output;
    return mgr;
}

// Leaves the buffer empty, so the library's first read goes through img_jpeg_mem_fill, which hands
// over the bytes.
void img_jpeg_mem_init(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<MemSource*>(cinfo->src);
    src->pub.next_input_byte = src->data;
    src->pub.bytes_in_buffer = 0;
    src->handed = false;
}

// With 500 bytes, the first call hands over all 500 and a second call gives the two marker bytes.
// With length 0 even the first call gives the marker. It returns TRUE in both cases, so the
// library never suspends waiting for input.
boolean img_jpeg_mem_fill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<MemSource*>(cinfo->src);
    if (!src->handed && src->len > 0) {
        src->pub.next_input_byte = src->data;
        src->pub.bytes_in_buffer = src->len;
    } else {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = k_fake_eoi;
        src->pub.bytes_in_buffer = sizeof k_fake_eoi;
    }
    src->handed = true;
    return TRUE;
}

// A skip past the end stops at the end: with 10 bytes left, skipping 50 moves 10 and leaves the
// buffer empty, so the next read refills with the end marker.
void img_jpeg_mem_skip(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    auto* src = reinterpret_cast<MemSource*>(cinfo->src);
    size_t k = size_t(n) < src->pub.bytes_in_buffer ? size_t(n) : src->pub.bytes_in_buffer;
    src->pub.next_input_byte += k;
    src->pub.bytes_in_buffer -= k;
}

void img_jpeg_mem_source(j_decompress_ptr cinfo, const uint8_t* data, size_t len) {
    auto* src = static_cast<MemSource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemSource)));
    src->pub.init_source = img_jpeg_mem_init;
    src->pub.fill_input_buffer = img_jpeg_mem_fill;
    src->pub.skip_input_data = img_jpeg_mem_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_nothing;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    // Must be set before img_jpeg_mem_point, which finds the record through cinfo->src.
    cinfo->src = &src->pub;
    img_jpeg_mem_point(cinfo, data, len);
}

// Emptying the buffer drops what was left of an earlier input. Null data counts as length 0
// whatever len says.
void img_jpeg_mem_point(j_decompress_ptr cinfo, const uint8_t* data, size_t len) {
    auto* src = reinterpret_cast<MemSource*>(cinfo->src);
    src->data = data;
    src->len = data ? len : 0;
    src->handed = false;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
}

// Nothing in this function may own a destructor: the error exit long-jumps over it.
int img_decode_jpeg(const ResFile* file, ObjAttr* image, const char* name) {
    img_decode_taken();
    jpeg_decompress_struct cinfo;
    ImgJpegError jerr;
    cinfo.err = img_jpeg_error_init(&jerr);
    // Set before the first library call that can fail. It yields 0 on the direct pass and 1 when
    // the error exit jumps back.
    if (setjmp(jerr.recover)) {
        jpeg_destroy_decompress(&cinfo);
        return -2;
    }
    jpeg_create_decompress(&cinfo);
    img_jpeg_mem_source(&cinfo, file->data, file->size);
    jpeg_read_header(&cinfo, TRUE);
    // Refused before the library sizes its buffers for the picture (no scaling is asked
    // for, so the output has the file's own size).
    if (cinfo.image_width > JDIMENSION(PIXBUF_MAX_WIDTH) || cinfo.image_height > JDIMENSION(PIXBUF_MAX_WIDTH)) {
        jpeg_destroy_decompress(&cinfo);
        err_report_fmt(IMG_ERR_TOO_LARGE, 1, name ? name : "");
        return -3;
    }
    // Only grey or RGB ever comes out: four-component files (CMYK, YCCK) are refused by
    // the library rather than read as a wider row than the one converted below.
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    // The colour space above is chosen between the header and this call: reading the header sets a
    // default, and starting fixes the output format.
    jpeg_start_decompress(&cinfo);
    const JDIMENSION w = cinfo.output_width, h = cinfo.output_height;
    const int comps = cinfo.out_color_components;
    if (w > JDIMENSION(PIXBUF_MAX_WIDTH) || h > JDIMENSION(PIXBUF_MAX_WIDTH)) {
        jpeg_destroy_decompress(&cinfo);
        err_report_fmt(IMG_ERR_TOO_LARGE, 1, name ? name : "");
        return -3;
    }
    if (comps != 1 && comps != 3) {
        jpeg_destroy_decompress(&cinfo);
        return -2;
    }
    // One row from the library's own pool, so destroying the decompressor frees it on every exit,
    // the long jump included.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 w * JDIMENSION(comps) + 16, 1);
    if (img_set_pixels(image, int32_t(w), int32_t(h), name) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return -3;
    }
    while (cinfo.output_scanline < h) {
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
        const uint8_t* s = row[0];
        // The read has already advanced output_scanline, hence the - 1: after the second row of a
        // 100-pixel-wide image it is 2, giving byte offset 400.
        uint8_t* d = image->pixels + size_t(cinfo.output_scanline - 1) * w * 4;
        if (comps == 3) {
            for (JDIMENSION x = 0; x < w; ++x, s += 3, d += 4) {
                // The library gives R, G, B, so the outer two swap: 10, 20, 30 is stored as 30,
                // 20, 10, 255.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 0xFF;
            }
        } else {
            for (JDIMENSION x = 0; x < w; ++x, d += 4) {
                d[0] = d[1] = d[2] = s[x];
                d[3] = 0xFF;
            }
        }
    }
    // If the loop stopped before the last row, the library treats this call as an error and the
    // function returns -2.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}
