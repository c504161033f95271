// Loading and releasing animation sequences.
#include "imaging/anim.h"

#include <cstdlib>

#include "core/err.h"
#include "core/res.h"
#include "imaging/anim_mask.h"
#include "platform/bytes.h"

// Only bounds are tested here, not whether the parts are valid JPEG data; anim_attach and the
// frame display index the file without further checks on the strength of this result.
bool anim_check(const uint8_t* file, size_t size) {
    ByteReader r(file, size);
    if (!r.seek(ANIM_WORD_COUNT * 4)) return false;
    // Read as signed, so a count with its top bit set comes out negative and is refused.
    const int64_t n = int32_t(r.u32());
    if (!r.ok || n < 0) return false;
    // 64-bit sums: no count, offset or length can wrap past the file's end.
    const uint64_t tables_end = (ANIM_HEADER_WORDS + 3 * uint64_t(n)) * 4;
    // Must come before the loop, because anim_word does no bounds check. With two frames the
    // tables end at (8 + 3 * 2) * 4 = 56 bytes.
    if (tables_end > size) return false;
    const uint8_t* offsets = file + ANIM_HEADER_WORDS * 4;
    const uint8_t* jpeg_sizes = offsets + size_t(n) * 4;
    const uint8_t* alpha_sizes = jpeg_sizes + size_t(n) * 4;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t off = anim_word(offsets, i);
        const uint64_t end = off + anim_word(jpeg_sizes, i) + anim_word(alpha_sizes, i);
        // Nothing is read for an empty frame, wherever its offset points.
        if (end == off) continue;
        // A part over the tables would change them while they are being walked.
        if (off < tables_end || end > size) return false;
    }
    return true;
}

void anim_free_record(ObjAttr* attr) {
    if (!attr || !attr->anim_seq) return;
    auto* seq = static_cast<AnimSeq*>(attr->anim_seq);
    // The three tables point into this block, so they go with it.
    std::free(seq->file);
    std::free(seq);
    attr->anim_seq = nullptr;
}

int anim_attach(ObjAttr* attr, uint8_t* file, size_t size, const char* name) {
    if (!attr || !file || !anim_check(file, size)) {
        std::free(file);
        err_report_fmt(ERR_FILE_READ, 1, name ? name : "");
        return -1;
    }
    // The old sequence goes only once the new file has passed; if the allocation below fails, the
    // layer is left with none.
    anim_free_record(attr);
    auto* seq = static_cast<AnimSeq*>(std::calloc(1, sizeof(AnimSeq)));
    if (!seq) {
        std::free(file);
        err_report(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    ByteReader r(file, size);
    // Words 2 to 6 are read in sequence, so these assignments must keep their order.
    r.seek(ANIM_WORD_COUNT * 4);
    seq->count = int32_t(r.u32());
    seq->alpha = int32_t(r.u32());
    seq->info1 = int32_t(r.u32());
    seq->info2 = int32_t(r.u32());
    seq->info3 = int32_t(r.u32());
    seq->file = file;
    seq->file_size = size;
    seq->offsets = file + ANIM_HEADER_WORDS * 4;
    seq->jpeg_sizes = seq->offsets + size_t(seq->count) * 4;
    seq->alpha_sizes = seq->jpeg_sizes + size_t(seq->count) * 4;
    // Paid once here, so showing a frame is only its decode.
    for (int32_t i = 0; i < seq->count; ++i) {
        const size_t off = anim_word(seq->offsets, i);
        const size_t jlen = anim_word(seq->jpeg_sizes, i);
        const size_t alen = anim_word(seq->alpha_sizes, i);
        // Works in place, once per attach. The length tests matter: an empty frame's offset is
        // unchecked and may lie outside the file.
        if (jlen > 0) anim_scramble(file + off, jlen);
        if (alen > 0) anim_scramble(file + off + jlen, alen);
    }
    attr->anim_seq = seq;
    return 0;
}

int anim_load(ObjNode* node, const char* name) {
    ResFile rec{};
    if (res_open(&rec, name, 0, 1) != 0) {
        err_report_fmt(ERR_FILE_READ, 1, name ? name : "");
        return -1;
    }
    // Ownership of the data passes on here, even when the node has no record, so nothing is freed
    // afterwards.
    return anim_attach(attr_of(node), rec.data, rec.size, name);
}
