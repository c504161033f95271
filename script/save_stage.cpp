// Staging: each block is serialised and compressed once, when the script names it, so
// that writing later only copies bytes.
#include <cstdlib>

#include "graphics/attr.h"
#include "core/codecs.h"
#include "platform/bytes.h"
#include "script/save_internal.h"

uint8_t* g_save_staged[SAVE_DATA_COUNT];
uint32_t g_save_staged_size[SAVE_DATA_COUNT];
uint32_t g_save_last_error;

namespace {
// The payload before compression; grown as needed and kept, as payloads of one game
// tend to repeat their sizes.
std::vector<uint8_t> g_save_scratch;

void put_header(uint8_t* p, uint8_t kind, uint16_t var_id, uint32_t stored, uint32_t raw) {
    p[0] = kind;
    p[1] = 1;
    le_store16(p + 2, var_id);
    le_store32(p + 4, stored);
    le_store32(p + 8, raw);
}

enum Codec { CODEC_SNAPPY, CODEC_ZLIB9, CODEC_ZLIB1 };

// Compresses `raw` into dst (capacity `cap`); the stored length, or -1 when the codec
// refused. The capacity handed to the codec is the true one, so it cannot write past it.
int64_t compress_into(Codec codec, std::span<const uint8_t> raw, uint8_t* dst, uint64_t cap) {
    if (raw.size() > size_t(INT32_MAX)) return -1;
    int32_t len = cap > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(cap);
    int r = codec == CODEC_SNAPPY
                ? g_snappy_fn.compress(raw.data(), int32_t(raw.size()), dst, &len)
                : g_zlib_compress(dst, &len, raw.data(), int32_t(raw.size()), codec == CODEC_ZLIB9 ? 9 : 1);
    if (r != 0 || len < 0 || uint64_t(len) > cap) return -1;
    return len;
}

// A block (header and compressed payload) in a new heap buffer of its exact size.
// 0, or -1 after the memory or compression box.
int save_block_build(Codec codec, uint8_t kind, uint16_t var_id, std::span<const uint8_t> raw, uint8_t** out,
                uint32_t* out_size) {
    const uint64_t bound = codec == CODEC_SNAPPY ? save_var_bound(raw.size()) : save_layer_bound(raw.size());
    if (raw.size() > size_t(INT32_MAX) || bound > uint64_t(INT32_MAX)) {
        save_box_memory();
        return -1;
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(size_t(SAVE_BLOCK_HEADER + bound)));
    if (!buf) {
        save_box_memory();
        return -1;
    }
    int64_t stored = compress_into(codec, raw, buf + SAVE_BLOCK_HEADER, bound);
    if (stored < 0) {
        std::free(buf);
        save_box(SAVE_BOX_COMPRESS, "圧縮エラー.");
        return -1;
    }
    put_header(buf, kind, var_id, uint32_t(stored), uint32_t(raw.size()));
    const size_t size = size_t(SAVE_BLOCK_HEADER + stored);
    if (auto* shrunk = static_cast<uint8_t*>(std::realloc(buf, size))) buf = shrunk;
    *out = buf;
    *out_size = uint32_t(size);
    return 0;
}

void stage(int d, uint8_t* block, uint32_t size) {
    save_free_blocks(d - 1);
    g_save_staged[d - 1] = block;
    g_save_staged_size[d - 1] = size;
}

bool serialise_var(int id, int64_t index, bool whole) {
    if (save_var_payload(&g_save_scratch, id, index, whole)) return true;
    save_box_memory();
    return false;
}

// The layer-image payload into `out`: record size, pixel bytes, the record's image and
// the pixels. False when it cannot be held.
bool save_layer_payload(std::vector<uint8_t>* out, const ObjAttr* a) {
    const uint64_t w = a->width > 0 ? uint64_t(a->width) : 0;
    const uint64_t h = a->height > 0 ? uint64_t(a->height) : 0;
    const uint64_t px = w * h * 4;
    if (px > uint64_t(INT32_MAX) - 8 - SAVE_LAYER_RECORD || !save_resize(out, size_t(8 + SAVE_LAYER_RECORD + px)))
        return false;
    uint8_t* p = out->data();
    le_store32(p, SAVE_LAYER_RECORD);
    le_store32(p + 4, uint32_t(px));
    attr_image_write(a, p + 8);
    uint8_t* dst = p + 8 + SAVE_LAYER_RECORD;
    // The pixels as drawn; a record whose buffer is missing or smaller than its size
    // says (never the case for a made image) saves black rather than reading past it.
    const PixelBuf* src = a->pixels ? a->pixels : a->base_pixels;
    const uint64_t have = img_pixels_size(a->alloc_width, a->alloc_height);
    if (src && px <= have)
        std::memcpy(dst, src, size_t(px));
    else
        std::memset(dst, 0, size_t(px));
    return true;
}

// A variable that can be saved: in the table and of a type.
bool var_saveable(int id) {
    const ScriptVar* v = save_var(id);
    if (v && v->type >= VAR_INT && v->type <= VAR_STR) return true;
    save_report(ERR_NO_VARIABLE);
    return false;
}
}  // namespace

uint64_t save_var_bound(uint64_t raw) {
    uint64_t b = 32 + raw + raw / 6;  // the Snappy format's worst case
    if (raw <= uint64_t(INT32_MAX)) {
        int32_t lib = g_snappy_fn.compressed_length(int32_t(raw));
        if (lib > 0 && uint64_t(lib) > b) b = uint64_t(lib);
    }
    return b;
}

uint64_t save_layer_bound(uint64_t raw) {
    // raw x 12 / 10 alone is short of zlib's worst case for small inputs.
    uint64_t zlib = raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + 13;
    uint64_t b = raw * 12 / 10;
    return b > zlib ? b : zlib;
}

void save_reset_state() {
    save_free_blocks(-1);
    app_clear_tables();
    g_save_last_error = 0;
    std::vector<uint8_t>().swap(g_save_scratch);
}

void save_free_blocks(int k) {
    if (k == -1) {
        for (int i = 0; i < SAVE_DATA_COUNT; ++i) save_free_blocks(i);
        return;
    }
    if (k < 0 || k >= SAVE_DATA_COUNT) return;
    std::free(g_save_staged[k]);
    g_save_staged[k] = nullptr;
    g_save_staged_size[k] = 0;
}

int save_stage_var(int d, int var_id, int64_t index, bool whole) {
    if (d < 1 || d > SAVE_DATA_COUNT || !var_saveable(var_id)) {
        if (d < 1 || d > SAVE_DATA_COUNT) save_report(ERR_VALUE_RANGE);
        return -1;
    }
    if (!serialise_var(var_id, index, whole)) return -1;
    uint8_t* block;
    uint32_t size;
    if (save_block_build(CODEC_SNAPPY, SAVE_KIND_VARIABLE, uint16_t(var_id), g_save_scratch, &block, &size) != 0)
        return -1;
    stage(d, block, size);
    return 0;
}

int save_stage_layer(int d, const ObjAttr* a) {
    if (d < 1 || d > SAVE_DATA_COUNT || !a) {
        save_report(ERR_VALUE_RANGE);
        return -1;
    }
    if (!save_layer_payload(&g_save_scratch, a)) {
        save_box_memory();
        return -1;
    }
    uint8_t* block;
    uint32_t size;
    if (save_block_build(CODEC_ZLIB9, SAVE_KIND_LAYER_IMAGE, 0, g_save_scratch, &block, &size) != 0) return -1;
    stage(d, block, size);
    return 0;
}

int save_stage_group(int d, int type, int kind) {
    if (d < 1 || d > SAVE_DATA_COUNT) {
        save_report(ERR_VALUE_RANGE);
        return -1;
    }
    // Each member is compressed into its own sub-block first; the group buffer is then
    // exactly the sum of their sizes, so no member can outgrow it.
    std::vector<uint8_t> group;
    SaveOut o(&group);
    o.u8(SAVE_KIND_VAR_GROUP);
    o.u8(1);
    o.u16(0);
    o.u32(0);
    o.u32(0);
    uint64_t raw_sum = 0;
    for (int id = 0; id < g_var_count; ++id) {
        const ScriptVar* v = g_vars[id];
        if (!v || v->type != type || v->kind != kind) continue;
        if (!serialise_var(id, 0, true)) return -1;
        uint8_t* sub;
        uint32_t sub_size;
        if (save_block_build(CODEC_SNAPPY, SAVE_KIND_VARIABLE, uint16_t(id), g_save_scratch, &sub, &sub_size) != 0)
            return -1;
        o.bytes(sub, sub_size);
        std::free(sub);
        raw_sum += g_save_scratch.size() + SAVE_BLOCK_HEADER;
        if (!o.ok || group.size() > size_t(INT32_MAX) || raw_sum > uint64_t(UINT32_MAX)) {
            save_box_memory();
            return -1;
        }
    }
    auto* block = static_cast<uint8_t*>(std::malloc(group.size()));
    if (!block) {
        save_box_memory();
        return -1;
    }
    std::memcpy(block, group.data(), group.size());
    le_store32(block + 4, uint32_t(group.size() - SAVE_BLOCK_HEADER));
    le_store32(block + 8, uint32_t(raw_sum));
    stage(d, block, uint32_t(group.size()));
    return 0;
}

int save_pack_bank() {
    std::vector<uint8_t> bank;
    SaveOut o(&bank);
    o.u8(SAVE_KIND_VARIABLE);
    o.u8(1);
    o.u16(0);
    o.u32(0);
    o.u32(0);
    uint64_t raw_sum = 0;
    std::vector<uint8_t> tmp;
    for (int s = 0; s < SAVE_SLOT_COUNT; ++s) {
        const uint32_t len = g_mem_slot_buf[s] ? g_mem_slot_len[s] : 0;
        int64_t stored = 0;
        if (len > 0) {
            const uint64_t bound = save_layer_bound(len);
            if (bound > uint64_t(INT32_MAX) || !save_resize(&tmp, size_t(bound))) {
                save_box_memory();
                return -1;
            }
            stored = compress_into(CODEC_ZLIB1, {g_mem_slot_buf[s], len}, tmp.data(), bound);
            if (stored < 0) {
                // An incomplete bank must never be written as if it were whole.
                save_free_blocks(SAVE_BANK_DNO - 1);
                save_box(SAVE_BOX_COMPRESS, "圧縮エラー.");
                return -1;
            }
        }
        o.u32(len);
        o.u32(uint32_t(stored));
        o.bytes(tmp.data(), size_t(stored));
        raw_sum += uint64_t(len) + 8;
        if (!o.ok || bank.size() > size_t(INT32_MAX) || raw_sum > uint64_t(UINT32_MAX)) {
            save_free_blocks(SAVE_BANK_DNO - 1);
            save_box_memory();
            return -1;
        }
    }
    auto* block = static_cast<uint8_t*>(std::malloc(bank.size()));
    if (!block) {
        save_free_blocks(SAVE_BANK_DNO - 1);
        save_box_memory();
        return -1;
    }
    std::memcpy(block, bank.data(), bank.size());
    le_store32(block + 4, uint32_t(bank.size() - SAVE_BLOCK_HEADER));
    le_store32(block + 8, uint32_t(raw_sum));
    stage(SAVE_BANK_DNO, block, uint32_t(bank.size()));
    return 0;
}
