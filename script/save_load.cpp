// Loading one block from a save file or a memory slot. Every field is checked against
// the bytes that hold it before it is used, every length before memory is allocated
// for it, and a block is checked whole before its target changes: a damaged save gets
// its error and leaves variables, layers and memory slots as they were.
#include <cstdio>
#include <cstdlib>

#include "core/frame.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "core/codecs.h"
#include "graphics/comp.h"
#include "graphics/obj_free.h"
#include "graphics/cg_set_pixels.h"
#include "platform/file.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "script/save_internal.h"

namespace {
static_assert(SAVE_LAYER_RECORD == ATTR_IMAGE_SIZE, "a saved layer record is the record image");

constexpr uint8_t k_magic[4] = {'K', 'S', 'S', 'D'};
// Deflate never expands more than about 1032 to 1: a raw length beyond that for its
// stored bytes is a lie, refused before the allocation it asks for.
constexpr uint64_t k_inflate_ratio = 1032;

// A save image in memory (a slot) or in an open file, read at offsets within its size.
struct Source {
    PlatFile* file = nullptr;
    const uint8_t* mem = nullptr;
    uint64_t size = 0;
    bool read(uint64_t at, void* dst, uint64_t n) const {
        if (at > size || n > size - at) return false;
        if (n == 0) return true;  // an empty buffer may have no address to copy to
        if (mem) {
            std::memcpy(dst, mem + at, size_t(n));
            return true;
        }
        return plat_file_seek(file, at) == 0 && plat_file_read(file, dst, size_t(n)) == size_t(n);
    }
    bool u32(uint64_t at, uint32_t* out) const {
        uint8_t b[4];
        if (!read(at, b, 4)) return false;
        *out = le_load32(b);
        return true;
    }
    bool bytes(uint64_t at, uint64_t n, std::vector<uint8_t>* out) const {
        if (at > size || n > size - at || n > uint64_t(INT32_MAX)) return false;
        return save_resize(out, size_t(n)) && read(at, out->data(), n);
    }
};

struct FileCloser {
    PlatFile* f;
    ~FileCloser() { plat_file_close(f); }
};

// The save being loaded, as a damaged block names it: the save folder and file name,
// or "(mem)" for a memory slot.
std::string g_loading = "(mem)";

void damaged() { save_report(ERR_SAVE_DAMAGED, g_loading.c_str()); }

int save_uncompress(bool zlib, std::span<const uint8_t> stored, uint32_t raw_len, std::vector<uint8_t>* raw) {
    // No payload is empty: every kind starts with fixed fields.
    if (stored.empty() || raw_len == 0 || stored.size() > size_t(INT32_MAX) || raw_len > uint32_t(INT32_MAX)) {
        damaged();
        return -1;
    }
    if (!save_resize(raw, raw_len)) {
        save_box(SAVE_BOX_LOAD_MEMORY, "[Load]メモリ不足エラーです。");
        return -1;
    }
    int32_t len = int32_t(raw_len);
    int r = zlib ? g_zlib_uncompress(raw->data(), &len, stored.data(), int32_t(stored.size()))
                 : g_snappy_fn.uncompress(stored.data(), int32_t(stored.size()), raw->data(), &len);
    // The payload must fill exactly the length its header gives.
    if (r != 0 || len != int32_t(raw_len)) {
        if (zlib)
            save_box(SAVE_BOX_UNCOMPRESS, "Uncompress Error.");
        else
            save_box(SAVE_BOX_SNP_UNCOMPRESS, "Snp Uncompress Error.");
        return -1;
    }
    return 0;
}

// Refuses a raw length that its stored bytes cannot hold, before anything is allocated.
bool raw_length_plausible(bool zlib, std::span<const uint8_t> stored, uint32_t raw_len) {
    if (stored.empty() || raw_len == 0 || raw_len > uint32_t(INT32_MAX) || stored.size() > size_t(INT32_MAX))
        return false;
    if (zlib) return raw_len <= uint64_t(stored.size()) * k_inflate_ratio + 64;
    int32_t claimed = -1;
    return g_snappy_fn.uncompressed_length(stored.data(), int32_t(stored.size()), &claimed) == 0 &&
           claimed == int32_t(raw_len);
}

const char* define_command_name(uint8_t type) {
    static const uint8_t slots[4] = {0, 50, 25, 92};
    return type >= 1 && type <= 3 ? vm_cmd_name(slots[type]) : "";
}

// Checks one variable payload against its target, and with `store` writes it.
int restore_variable(int var_id, bool whole, std::span<const uint8_t> payload, int64_t index, const char* path,
                     bool store) {
    ScriptVar* v = save_var(var_id);
    const bool typed = v && ((v->type == VAR_INT && v->ints) || (v->type == VAR_REAL && v->reals) ||
                             (v->type == VAR_STR && v->strs && v->caps));
    if (!typed) {
        save_report(ERR_NO_VARIABLE);
        return -1;
    }
    ByteReader r(payload);
    const uint32_t type = r.u32();
    if (!r.ok) return damaged(), -1;
    if (type != v->type) {
        if (type < 1 || type > 3)
            damaged();
        else
            save_report(SAVE_ERR_TYPE, vm_cmd_name(SLOT_LOAD), define_command_name(v->type));
        return -1;
    }
    const uint32_t dims = r.u32();
    if (!r.ok || dims > uint32_t(VAR_DIM_CAP)) return damaged(), -1;
    uint32_t dim[VAR_DIM_CAP];
    for (uint32_t k = 0; k < dims; ++k) dim[k] = r.u32();
    const uint32_t data_size = r.u32();
    if (!r.ok) return damaged(), -1;
    if (data_size > SAVE_DATA_SIZE_MAX) {
        save_report(SAVE_ERR_DATA_SIZE);
        return -1;
    }
    int64_t first = 0, count = 1;
    if (whole) {
        if (dims != v->dim_count) {
            save_report(SAVE_ERR_DIM_COUNT);
            return -1;
        }
        for (uint32_t k = 0; k < dims; ++k)
            if (dim[k] != uint32_t(v->dims[k])) {
                save_report(SAVE_ERR_DIM);
                return -1;
            }
        count = v->count;
    } else {
        if (dims > 0) {
            save_report(SAVE_ERR_DIM_COUNT);
            return -1;
        }
        // An element outside the variable takes nothing, as every setter does.
        if (index < 0 || index >= v->count) return -1;
        first = index;
    }
    const uint8_t* data = r.take(data_size);
    if (!data) return damaged(), -1;
    if (v->type != VAR_STR) {
        if (uint64_t(data_size) != 8 * uint64_t(count)) return damaged(), -1;
        if (!store) return 0;
        for (int64_t i = 0; i < count; ++i) {
            const uint64_t bits = le_load64(data + 8 * i);
            if (v->type == VAR_INT)
                v->ints[first + i] = int64_t(bits);
            else
                std::memcpy(&v->reals[first + i], &bits, 8);
        }
        return 0;
    }
    ByteReader s(data, data_size);
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t len = s.u32();
        if (!s.ok) return damaged(), -1;
        if (len > SAVE_STRING_MAX) {
            save_box(SAVE_BOX_CORRUPT,
                     "※不正セーブファイルの可能性※\r\n\r\n[%s]\r\n\r\nこのままこのセーブファイルを読み込むと、"
                     "予期せぬ動作をおこなう恐れがあります。\r\n読み込みを強制的に中断します。",
                     path ? path : "");
            return -1;
        }
        const uint8_t* text = s.take(len);
        if (!text) return damaged(), -1;
        if (store && save_var_store_string(var_id, first + i, text, len) < 0) return -1;
    }
    return 0;
}

// Kind 2: sub-blocks of whole variables, each checked and decompressed before any is
// stored.
int restore_group(std::span<const uint8_t> stored, uint32_t raw_len, const char* path) {
    struct Member {
        int id;
        std::vector<uint8_t> raw;
    };
    std::vector<Member> members;
    ByteReader r(stored);
    while (r.remaining() > 0) {
        const uint8_t kind = r.u8();
        r.u8();
        const int id = int16_t(r.u16());
        const uint32_t sub_stored = r.u32();
        const uint32_t sub_raw = r.u32();
        const uint8_t* bytes = r.take(sub_stored);
        if (!r.ok || !bytes || kind != SAVE_KIND_VARIABLE || sub_raw > raw_len ||
            !raw_length_plausible(false, {bytes, sub_stored}, sub_raw))
            return damaged(), -1;
        if (!save_var(id)) {
            save_report(ERR_NO_VARIABLE);
            return -1;
        }
        try {
            members.push_back({id, {}});
        } catch (...) {
            save_box(SAVE_BOX_LOAD_MEMORY, "[Load]メモリ不足エラーです。");
            return -1;
        }
        if (save_uncompress(false, {bytes, sub_stored}, sub_raw, &members.back().raw) != 0) return -1;
        if (restore_variable(id, true, members.back().raw, 0, path, false) != 0) return -1;
    }
    for (const Member& m : members)
        if (restore_variable(m.id, true, m.raw, 0, path, true) != 0) return -1;
    return 0;
}

// Kind 1 into an existing layer: the new record and its pixels are made before the old
// layer goes, so a refused or failed load leaves the old layer on screen.
int save_restore_layer_image(const SaveLoadArgs& a, std::span<const uint8_t> payload) {
    ByteReader r(payload);
    const uint32_t record = r.u32();
    if (!r.ok) return damaged(), -1;
    if (record != SAVE_LAYER_RECORD) {
        save_report(SAVE_ERR_RECORD_SIZE);
        return -1;
    }
    const uint32_t px_bytes = r.u32();
    const uint8_t* image = r.take(SAVE_LAYER_RECORD);
    int32_t w = 0, h = 0;
    if (!image || attr_image_read({image, SAVE_LAYER_RECORD}, &w, &h) != 0) return damaged(), -1;
    if (w > PIXBUF_MAX_WIDTH) {
        save_box(SAVE_BOX_SIZE, "ＣＧサイズが大きすぎます。X=%d, Y=%d", w, h);
        g_save_last_error = ERR_OUT_OF_MEMORY;
        err_report(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    const uint64_t need = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 4 : 0;
    const uint8_t* pixels = r.take(px_bytes);
    if (need == 0 || px_bytes != need || !pixels) return damaged(), -1;

    ObjNode holder{};
    if (tree_new_attr(&holder) != 0) {
        g_save_last_error = ERR_OUT_OF_MEMORY;
        return -1;
    }
    auto* attr = static_cast<ObjAttr*>(holder.payload);
    PixelBuf* buf = img_alloc_pixels(nullptr, w, h, "");
    if (!buf) {
        g_save_last_error = ERR_FILE_READ_MEMORY;
        attr_free(attr);
        return -1;
    }
    std::memcpy(buf, pixels, size_t(need));
    cg_set_pixels(attr, buf, w, h);

    if (a.layer) {
        comp_mark_dirty(a.layer);
        obj_delete_tree(a.layer);
    }
    ObjNode* node = tree_create(g_layer_root, a.layer_path, 1, 0);
    if (!node) {
        attr_free(attr);
        return -1;
    }
    node->payload = attr;
    comp_mark_dirty(node);
    return 0;
}

// Block 1024 of a file: every slot is inflated into a new buffer first; the slots change
// only when all 500 came out whole.
int save_bank_restore(const Source& src, uint64_t at) {
    uint8_t head[SAVE_BLOCK_HEADER];
    if (!src.read(at, head, SAVE_BLOCK_HEADER)) return damaged(), -1;
    const uint32_t stored_sum = le_load32(head + 4);
    const uint32_t raw_sum = le_load32(head + 8);
    const uint64_t begin = at + SAVE_BLOCK_HEADER;
    if (head[0] != SAVE_KIND_VARIABLE || begin > src.size || stored_sum > src.size - begin) return damaged(), -1;
    struct Slot {
        uint8_t* buf = nullptr;
        uint32_t len = 0;
    };
    std::vector<Slot> slots;
    try {
        slots.resize(SAVE_SLOT_COUNT);
    } catch (...) {
        save_box(SAVE_BOX_LOAD_MEMORY, "[Load]メモリ不足エラーです。");
        return -1;
    }
    auto drop = [&slots] {
        for (Slot& s : slots) std::free(s.buf);
    };
    const uint64_t end = begin + stored_sum;
    uint64_t pos = begin, raw_total = 0;
    std::vector<uint8_t> stored;
    for (Slot& s : slots) {
        uint32_t raw_len = 0, stored_len = 0;
        if (pos + 8 > end || !src.u32(pos, &raw_len) || !src.u32(pos + 4, &stored_len) || stored_len > end - pos - 8 ||
            (raw_len == 0 && stored_len != 0)) {
            drop();
            return damaged(), -1;
        }
        pos += 8;
        raw_total += 8 + uint64_t(raw_len);
        if (raw_len == 0) continue;
        if (!src.bytes(pos, stored_len, &stored) || !raw_length_plausible(true, stored, raw_len)) {
            drop();
            return damaged(), -1;
        }
        pos += stored_len;
        s.buf = static_cast<uint8_t*>(std::malloc(raw_len));
        if (!s.buf) {
            drop();
            save_box(SAVE_BOX_LOAD_MEMORY, "[Load]メモリ不足エラーです。");
            return -1;
        }
        int32_t len = int32_t(raw_len);
        if (g_zlib_uncompress(s.buf, &len, stored.data(), int32_t(stored.size())) != 0 || len != int32_t(raw_len)) {
            drop();
            save_box(SAVE_BOX_BANK, "Load Error.");
            return -1;
        }
        s.len = raw_len;
    }
    if (pos != end || raw_total != raw_sum) {
        drop();
        return damaged(), -1;
    }
    for (int i = 0; i < SAVE_SLOT_COUNT; ++i) {
        if (slots[i].len == 0) {
            // An empty slot keeps its buffer, as a slot written later can reuse it.
            g_mem_slot_len[i] = g_mem_slot_pos[i] = 0;
            continue;
        }
        std::free(g_mem_slot_buf[i]);
        g_mem_slot_buf[i] = slots[i].buf;
        g_mem_slot_cap[i] = g_mem_slot_len[i] = slots[i].len;
        g_mem_slot_pos[i] = 0;
    }
    return 0;
}
}  // namespace

int save_restore_variable(int var_id, bool whole, std::span<const uint8_t> payload, int64_t index,
                          const char* path) {
    if (restore_variable(var_id, whole, payload, index, path, false) != 0) return -1;
    return restore_variable(var_id, whole, payload, index, path, true);
}

int save_load(const SaveLoadArgs& a) {
    const uint8_t cmd = SLOT_LOAD;
    if (a.dno < 1 || a.dno > SAVE_DATA_COUNT || (a.slot >= 0 && a.slot >= SAVE_SLOT_COUNT) ||
        (a.slot < 0 && !a.name)) {
        if (a.slot < 0 && !a.name)
            save_report(SAVE_ERR_OPEN, vm_cmd_name(cmd), vm_arg_name(cmd, 0), "");
        else
            save_report(ERR_VALUE_RANGE);
        return -1;
    }
    const int d = int(a.dno);
    Source src;
    FileCloser closer{nullptr};
    std::string path = "(mem)";
    std::string shown;  // the save's engine path for the corrupt-save warning; empty for a slot
    g_loading = a.slot >= 0 ? "(mem)" : save_folder() + a.name;
    if (a.slot >= 0) {
        src.mem = g_mem_slot_buf[a.slot];
        src.size = src.mem ? g_mem_slot_len[a.slot] : 0;
        if (src.size > g_mem_slot_cap[a.slot]) src.size = g_mem_slot_cap[a.slot];
        g_mem_slot_pos[a.slot] = 0;
    } else {
        path = save_real_path(a.name);
        shown = save_folder() + a.name;
        closer.f = plat_file_open(path);
        if (!closer.f) {
            save_report(SAVE_ERR_OPEN, vm_cmd_name(cmd), vm_arg_name(cmd, 0), a.name);
            return -1;
        }
        src.file = closer.f;
        const int64_t end = plat_file_size(src.file);
        if (end < 0) {
            save_report(SAVE_ERR_OPEN, vm_cmd_name(cmd), vm_arg_name(cmd, 0), a.name);
            return -1;
        }
        src.size = uint64_t(end);
    }
    uint8_t magic[4];
    uint32_t version = 0;
    if (!src.read(0, magic, 4) || std::memcmp(magic, k_magic, 4) != 0) {
        save_report(SAVE_ERR_MAGIC);
        return -1;
    }
    if (!src.u32(4, &version) || version != SAVE_VERSION) {
        save_report(SAVE_ERR_VERSION);
        return -1;
    }
    uint32_t at = 0;
    if (!src.u32(12 + 4 * uint64_t(d), &at)) return damaged(), -1;
    // A slot never holds the bank: slots are what it packs.
    if (at == 0 || (a.slot >= 0 && d == SAVE_BANK_DNO)) {
        save_report(SAVE_ERR_NOT_STORED, vm_cmd_name(cmd), vm_arg_name(cmd, 2));
        return -1;
    }
    uint32_t word = 0;
    if (at < SAVE_BLOCKS_AT || !src.u32(at, &word) || word != uint32_t(d)) return damaged(), -1;
    if (a.slot >= 0) g_mem_slot_pos[a.slot] = at + 4;
    if (d == SAVE_BANK_DNO) return save_bank_restore(src, uint64_t(at) + 4);

    uint8_t head[SAVE_BLOCK_HEADER];
    if (!src.read(uint64_t(at) + 4, head, SAVE_BLOCK_HEADER)) return damaged(), -1;
    const uint8_t kind = head[0];
    const uint32_t stored_len = le_load32(head + 4);
    const uint32_t raw_len = le_load32(head + 8);
    std::vector<uint8_t> stored, raw;
    const uint64_t payload_at = uint64_t(at) + 4 + SAVE_BLOCK_HEADER;
    if (payload_at > src.size || stored_len > src.size - payload_at || kind > SAVE_KIND_VAR_GROUP)
        return damaged(), -1;
    if (!src.bytes(payload_at, stored_len, &stored)) {
        save_box(SAVE_BOX_LOAD_MEMORY, "[Load]メモリ不足エラーです。");
        return -1;
    }
    if (a.slot >= 0) g_mem_slot_pos[a.slot] = uint32_t(payload_at + stored_len);
    plat_file_close(closer.f);
    closer.f = nullptr;

    // A group always ends the task's turn, loaded or not.
    if (kind == SAVE_KIND_VAR_GROUP) {
        restore_group(stored, raw_len, shown.c_str());
        return -1;
    }

    const bool zlib = kind == SAVE_KIND_LAYER_IMAGE;
    if (!raw_length_plausible(zlib, stored, raw_len)) return damaged(), -1;
    if (save_uncompress(zlib, stored, raw_len, &raw) != 0) return -1;
    std::vector<uint8_t>().swap(stored);
    if (a.layer) {
        if (kind != SAVE_KIND_LAYER_IMAGE) {
            save_report(SAVE_ERR_VAR_INTO_LAYER);
            return -1;
        }
        if (save_restore_layer_image(a, raw) != 0) return -1;
        frame_tick_reset();  // the pacing starts afresh after a load
        return 0;
    }
    if (kind == SAVE_KIND_LAYER_IMAGE) {
        save_report(SAVE_ERR_LAYER_BLOCK);
        return -1;
    }
    if (!a.has_var) {
        save_report(ERR_NO_VARIABLE);
        return -1;
    }
    return save_restore_variable(a.var_id, a.whole, raw, a.var_index, shown.c_str());
}
