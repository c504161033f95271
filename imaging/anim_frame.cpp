// Showing a frame of an animation sequence: its JPEG part into the layer's pixels, its
// alpha part into their alpha bytes.
#include <csetjmp>
#include <cstring>

#include "graphics/cg_set_pixels.h"
#include "graphics/comp.h"
#include "graphics/jpeg_mem.h"
#include "imaging/anim.h"

namespace {

// Libjpeg's own working memory for one part: ample for a baseline frame of the widest
// layer, so a hostile part (a huge progressive image) fails as a library error.
constexpr long k_jpeg_memory_cap = 256L << 20;

struct AnimDecoder {
    jpeg_decompress_struct cinfo;
    ImgJpegError err;
    bool made;
};
AnimDecoder g_anim_decoder;

j_decompress_ptr decoder() {
    AnimDecoder& d = g_anim_decoder;
    if (!d.made) {
        d.cinfo.err = img_jpeg_error_init(&d.err);
        if (setjmp(d.err.recover)) return nullptr;
        jpeg_create_decompress(&d.cinfo);
        img_jpeg_mem_source(&d.cinfo, nullptr, 0);
        d.cinfo.mem->max_memory_to_use = k_jpeg_memory_cap;
        d.made = true;
    }
    return &d.cinfo;
}

}  // namespace

PixelBuf* anim_alloc_pixels(int32_t width, int32_t height) { return img_alloc_pixels(nullptr, width, height, ""); }

// Nothing here may own a destructor: the error exit long-jumps over it.
int anim_decode_jpeg(const uint8_t* part, size_t length, ObjNode* node) {
    ObjAttr* a = attr_of(node);
    if (!a) return -1;
    j_decompress_ptr c = decoder();
    if (!c) return -2;
    if (setjmp(g_anim_decoder.err.recover)) {
        jpeg_abort_decompress(c);
        return -2;
    }
    img_jpeg_mem_point(c, part, length);
    jpeg_read_header(c, TRUE);
    // Refused before the library sizes its buffers for the picture.
    if (c->image_width > JDIMENSION(PIXBUF_MAX_WIDTH)) {
        jpeg_abort_decompress(c);
        anim_alloc_pixels(int32_t(c->image_width), int32_t(c->image_height));
        return -1;
    }
    c->out_color_space = c->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(c);
    const int32_t w = int32_t(c->output_width), h = int32_t(c->output_height);
    const int comps = c->out_color_components;
    if (comps != 1 && comps != 3) {
        jpeg_abort_decompress(c);
        return -2;
    }
    JSAMPARRAY row =
        (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, JDIMENSION(w * comps + 16), 1);
    // A new record is 1 x 1 without pixels; a frame of the layer's size decodes in place.
    // The frame goes into the base image: a toned or coloured layer's drawn copy is
    // remade from it whenever it is composed.
    if (w != a->width || h != a->height || !a->base_pixels) {
        comp_mark_dirty(node);
        PixelBuf* px = anim_alloc_pixels(w, h);
        if (!px) {
            jpeg_abort_decompress(c);
            return -1;
        }
        // Rows a damaged part never reaches show as clear, not as old heap contents.
        std::memset(px, 0, size_t(img_pixels_size(w, h)));
        cg_set_pixels(a, px, w, h);
        comp_mark_dirty(node);
    }
    PixelBuf* const image = a->base_pixels;
    while (c->output_scanline < c->output_height) {
        uint8_t* d = image + size_t(c->output_scanline) * size_t(w) * 4;
        if (jpeg_read_scanlines(c, row, 1) != 1) break;
        const uint8_t* s = row[0];
        if (comps == 3) {
            for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 0xFF;
            }
        } else {
            for (int32_t x = 0; x < w; ++x, d += 4) {
                d[0] = d[1] = d[2] = s[x];
                d[3] = 0xFF;
            }
        }
    }
    jpeg_finish_decompress(c);
    return 0;
}

int anim_decode_alpha(const uint8_t* part, size_t length, ObjNode* node) {
    ObjAttr* a = attr_of(node);
    if (!a || !a->base_pixels) return 0;
    j_decompress_ptr c = decoder();
    if (!c) return 0;
    if (setjmp(g_anim_decoder.err.recover)) {
        jpeg_abort_decompress(c);
        return 0;
    }
    img_jpeg_mem_point(c, part, length);
    jpeg_read_header(c, TRUE);
    // Only a grey part carries alpha; another one would change nothing.
    if (c->num_components != 1 || c->image_width > JDIMENSION(PIXBUF_MAX_WIDTH)) {
        jpeg_abort_decompress(c);
        return 0;
    }
    c->out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(c);
    const JDIMENSION w = c->output_width;
    JSAMPARRAY row = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, w + 16, 1);
    const size_t cols = size_t(w) < size_t(a->width) ? size_t(w) : size_t(a->width);
    while (c->output_scanline < c->output_height) {
        const size_t y = c->output_scanline;
        if (jpeg_read_scanlines(c, row, 1) != 1) break;
        if (y >= size_t(a->height)) continue;  // read on, so the part ends cleanly
        uint8_t* d = a->base_pixels + y * size_t(a->width) * 4 + 3;
        for (size_t x = 0; x < cols; ++x, d += 4) *d = row[0][x];
    }
    jpeg_finish_decompress(c);
    return 0;
}

void anim_show_frame(ObjNode* node, int32_t n) {
    ObjAttr* a = attr_of(node);
    if (!a || !a->anim_seq) return;
    const auto* seq = static_cast<const AnimSeq*>(a->anim_seq);
    if (!seq->file || seq->count <= 0) return;
    if (n > seq->count - 1) n = seq->count - 1;
    if (n < 0) n = 0;
    a->has_alpha = seq->alpha == 1 ? 1 : 0;
    const size_t off = anim_word(seq->offsets, n);
    const size_t jlen = anim_word(seq->jpeg_sizes, n);
    anim_decode_jpeg(seq->file + off, jlen, node);
    if (seq->alpha != 0) anim_decode_alpha(seq->file + off + jlen, anim_word(seq->alpha_sizes, n), node);
    comp_mark_dirty(node);
}
