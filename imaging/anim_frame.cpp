// Showing a frame of an animation sequence: its JPEG part into the layer's pixels, its
// alpha part into their alpha bytes.
#include <csetjmp>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "graphics/cg_set_pixels.h"
#include "graphics/comp.h"
#include "graphics/jpeg_mem.h"
#include "imaging/anim.h"

#ifndef JCS_EXTENSIONS
#error "frames are decoded straight into B, G, R, A rows: libjpeg-turbo's colour spaces are needed"
#endif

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

// Keeps each pixel's B, G, R bytes and puts its alpha byte from `alpha` in place.
void put_alpha_row(uint8_t* px, const uint8_t* alpha, size_t n) {
    size_t x = 0;
#ifdef __SSE2__
    // Sixteen pixels a step: each alpha byte widened to the top byte of its pixel.
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF), zero = _mm_setzero_si128();
    for (; x + 16 <= n; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
        const __m128i lo = _mm_unpacklo_epi8(zero, a), hi = _mm_unpackhi_epi8(zero, a);
        const __m128i tops[4] = {_mm_unpacklo_epi16(zero, lo), _mm_unpackhi_epi16(zero, lo),
                                 _mm_unpacklo_epi16(zero, hi), _mm_unpackhi_epi16(zero, hi)};
        for (int k = 0; k < 4; ++k) {
            auto* p = reinterpret_cast<__m128i*>(px + (x + size_t(k) * 4) * 4);
            _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), colour), tops[k]));
        }
    }
#endif
    for (; x < n; ++x) px[x * 4 + 3] = alpha[x];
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
    // Only colour and grey parts; both come out of the library as opaque B, G, R, A
    // pixels, the layer's own order, written straight into its rows.
    if (c->num_components != 1 && c->num_components != 3) {
        jpeg_abort_decompress(c);
        return -2;
    }
    c->out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(c);
    const int32_t w = int32_t(c->output_width), h = int32_t(c->output_height);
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
    constexpr JDIMENSION k_rows = 8;  // a few rows a call: fewer trips through the library
    JSAMPROW rows[k_rows];
    while (c->output_scanline < c->output_height) {
        const JDIMENSION y = c->output_scanline, n = k_rows < JDIMENSION(h) - y ? k_rows : JDIMENSION(h) - y;
        for (JDIMENSION k = 0; k < n; ++k) rows[k] = image + size_t(y + k) * size_t(w) * 4;
        if (jpeg_read_scanlines(c, rows, n) == 0) break;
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
    constexpr JDIMENSION k_rows = 8;
    JSAMPARRAY rows = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE, w + 16, k_rows);
    const size_t cols = size_t(w) < size_t(a->width) ? size_t(w) : size_t(a->width);
    while (c->output_scanline < c->output_height) {
        const size_t y0 = c->output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(c, rows, k_rows);
        if (got == 0) break;
        for (size_t k = 0; k < got; ++k) {
            const size_t y = y0 + k;
            if (y >= size_t(a->height)) break;  // read on, so the part ends cleanly
            uint8_t* d = a->base_pixels + y * size_t(a->width) * 4;
            const uint8_t* s = rows[k];
            put_alpha_row(d, s, cols);
        }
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
    const size_t jlen = anim_word(seq->jpeg_sizes, n), alen = anim_word(seq->alpha_sizes, n);
    // An empty frame's offset may point anywhere: its parts are then read from nowhere.
    const size_t off = jlen + alen > 0 ? anim_word(seq->offsets, n) : 0;
    anim_decode_jpeg(seq->file + off, jlen, node);
    if (seq->alpha != 0) anim_decode_alpha(seq->file + off + jlen, alen, node);
    comp_mark_dirty(node);
}
