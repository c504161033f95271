/*
 * Builds an animation sequence in memory. Pixels become JPEG data through libjpeg, and ready-made
 * frame parts are then packed behind eight header words and three tables of one word per frame.
 * Only the parts are scrambled, each from its own first byte; header and tables are stored plain,
 * little-endian.
 */
#include "tools/animwriter/anim_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "imaging/anim_mask.h"

AnimBytes anim_jpeg_of(const uint8_t* pixels, int w, int h, int comps, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The standard error manager ends the process on a fatal error, so there is no failure result.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // With a null buffer the library allocates its own and may move it while growing; pointer and
    // length are final only after the finish call.
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = comps;
    c.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = const_cast<uint8_t*>(pixels) + size_t(c.next_scanline) * size_t(w) * size_t(comps);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    AnimBytes b(out, out + out_len);
    std::free(out);
    return b;
}

AnimBytes anim_test_jpeg(int w, int h, int comps, const uint8_t* value, int quality) {
    AnimBytes px(size_t(w) * size_t(h) * size_t(comps));
    for (size_t i = 0; i < px.size(); i += size_t(comps)) std::memcpy(&px[i], value, size_t(comps));
    return anim_jpeg_of(px.data(), w, h, comps, quality);
}

namespace {
void put32(AnimBytes& b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) b.at(at + k) = uint8_t(v >> (8 * k));
}
void append_scrambled(AnimBytes& b, const AnimBytes& part) {
    // An offset, because the insert may move the buffer.
    const size_t at = b.size();
    b.insert(b.end(), part.begin(), part.end());
    anim_scramble(b.data() + at, part.size());
}
}  // namespace

AnimBytes anim_test_sequence(const std::vector<AnimFrame>& frames, uint32_t alpha_word, uint32_t info1,
                             uint32_t info2, uint32_t info3) {
    const size_t n = frames.size();
    // Two frames give (8 + 6) * 4 = 56 bytes, so the first JPEG starts at 56.
    AnimBytes b((8 + 3 * n) * 4, 0);
    put32(b, 8, uint32_t(n));
    put32(b, 12, alpha_word);
    put32(b, 16, info1);
    put32(b, 20, info2);
    put32(b, 24, info3);
    for (size_t i = 0; i < n; ++i) {
        // Taken before the parts are appended. Alpha has no offset: it starts at this one plus the
        // JPEG length.
        put32(b, 32 + 4 * i, uint32_t(b.size()));
        put32(b, 32 + 4 * (n + i), uint32_t(frames[i].jpeg.size()));
        put32(b, 32 + 4 * (2 * n + i), uint32_t(frames[i].alpha.size()));
        append_scrambled(b, frames[i].jpeg);
        append_scrambled(b, frames[i].alpha);
    }
    return b;
}
