// Animation sequences: a file of JPEG frames, each with an optional one-component JPEG
// alpha part, attached to a layer and shown frame by frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/tree.h"
#include "graphics/attr.h"

// Words of the sequence file (little-endian 32-bit).
constexpr size_t ANIM_HEADER_WORDS = 8;
constexpr size_t ANIM_WORD_COUNT = 2;
constexpr size_t ANIM_WORD_ALPHA = 3;
constexpr size_t ANIM_WORD_INFO1 = 4;

// One per layer with a sequence (ObjAttr.anim_seq). The tables point into `file` and are
// read with anim_word; every part in `file` is already unscrambled.
struct AnimSeq {
    int32_t count;
    int32_t alpha;  // nonzero: frames have alpha parts; 1 also marks the layer as having alpha
    int32_t info1, info2, info3;
    uint8_t* file;  // owned, malloc'd
    const uint8_t* offsets;
    const uint8_t* jpeg_sizes;
    const uint8_t* alpha_sizes;
    size_t file_size;
};

// Word i of a table.
inline uint32_t anim_word(const uint8_t* table, int32_t i) {
    const uint8_t* p = table + size_t(i) * 4;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Checks a whole sequence file image: the header and the three tables lie inside it,
// after the tables; every JPEG part and the alpha part that follows it lie inside it.
// True when it can be used; nothing is changed.
bool anim_check(const uint8_t* file, size_t size);

// Takes a file image (malloc'd; owned by the call in every case) and, when it passes
// anim_check, unscrambles its parts once and attaches it to the record in place of the
// old sequence. 0, or -1 after fatal error 104010 with `name` (the old sequence kept)
// or 100010 (no memory for the record).
int anim_attach(ObjAttr* attr, uint8_t* file, size_t size, const char* name);

// Reads the named sequence file (a resource name) and attaches it to the node's record.
// 0, or -1 after fatal error 104010 with the name.
int anim_load(ObjNode* node, const char* name);

// Frees a record's sequence and clears its pointer; the layer-release hook.
void anim_free_record(ObjAttr* attr);

// A new pixel buffer for a frame (width x 4 x (height + 1) + 4 bytes), or null after the
// size box and fatal error 100010 (width above 8192) or fatal error 104030 (no memory).
PixelBuf* anim_alloc_pixels(int32_t width, int32_t height);

// Shows frame n (clamped to the sequence) on the node's layer: its JPEG part, then its
// alpha part when the sequence has alpha, then marks the layer dirty. Nothing without a
// sequence or with an empty one.
void anim_show_frame(ObjNode* node, int32_t n);

// Decodes a JPEG part into the layer's pixels, reallocating them when the frame has
// another size or the layer has none. 0; -1 no pixels (reported); -2 a library error
// (the decompressor stays usable). All sequences share one decompressor, made on first
// use on the script thread; it never touches the decoder thread's.
int anim_decode_jpeg(const uint8_t* part, size_t length, ObjNode* node);
// Decodes a one-component JPEG part into the alpha bytes of the layer's pixels, within
// the layer's size; a part with more components changes nothing. Always 0.
int anim_decode_alpha(const uint8_t* part, size_t length, ObjNode* node);
