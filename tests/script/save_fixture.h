// Shared set-up of the save tests: a variable table with a few shaped variables, the
// real codecs, a scratch game folder with its save folder, a small layer tree, and a
// writer of hand-made save images for damaged-file cases.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "core/codecs.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/obj_free.h"
#include "platform/bytes.h"
#include "platform/save_file.h"
#include "script/save.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace save_test {

using Bytes = std::vector<uint8_t>;

// Variable ids used by the tests.
enum : int {
    V_INT = 1000,    // int, one element
    V_INT2 = 1001,   // int[3, 4]
    V_REAL = 1002,   // real[5]
    V_STR = 1003,    // str[10]
    V_STR2 = 1004,   // str[12]
    V_GRP_A = 1005,  // str[2], kind 2
    V_GRP_B = 1006,  // str, kind 2
    V_GRP_C = 1007,  // str, kind 1 (not in the kind-2 group)
    V_INT12 = 1008,  // int[12]
    V_INT10 = 1009,  // int[10]
    // Lies inside the table but gets no def() call, so it tests an undefined variable and not an
    // id out of range.
    V_NONE = 1010,   // never defined
    // The size of the variable table, so every id above must stay below it.
    V_COUNT = 1020,
};

// Little-endian whatever the host, since the bytes are taken out by shifts.
inline Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline void cat(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

// Raw variable payloads as the format defines them.
inline Bytes var_payload(uint32_t type, std::initializer_list<uint32_t> dims, const Bytes& data) {
    // Order: type, number of dimensions, each dimension, data length in bytes, data. An int[3, 4]
    // has 20 bytes in front of its 96 bytes of data. Dimensions and data are not checked against
    // each other, so a test can build a payload where they disagree.
    Bytes p = le32(type);
    cat(p, le32(uint32_t(dims.size())));
    for (uint32_t d : dims) cat(p, le32(d));
    cat(p, le32(uint32_t(data.size())));
    cat(p, data);
    return p;
}
// Eight bytes per value, low word first; -1 becomes eight FF bytes.
inline Bytes ints(std::initializer_list<int64_t> v) {
    Bytes b;
    for (int64_t x : v) {
        cat(b, le32(uint32_t(uint64_t(x))));
        cat(b, le32(uint32_t(uint64_t(x) >> 32)));
    }
    return b;
}
// Each string is a 32-bit length and its bytes, with no terminator: "ab" becomes 02 00 00 00 61
// 62.
inline Bytes strs(std::initializer_list<std::string> v) {
    Bytes b;
    for (const std::string& s : v) {
        cat(b, le32(uint32_t(s.size())));
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

// The buffer starts at the codec's upper bound. `n` carries the capacity in and the real size out,
// and the result is cut to it. The codecs must be bound first, which SetUp does.
inline Bytes snappy(const Bytes& raw) {
    Bytes out(size_t(g_snappy_fn.compressed_length(int32_t(raw.size()))));
    int32_t n = int32_t(out.size());
    EXPECT_EQ(g_snappy_fn.compress(raw.data(), int32_t(raw.size()), out.data(), &n), 0);
    out.resize(size_t(n));
    return out;
}
inline Bytes deflate(const Bytes& raw, int level = 9) {
    // Room for data that does not shrink: the raw size, one percent and 64 bytes more, so 1000
    // bytes get 1074.
    Bytes out(raw.size() + raw.size() / 100 + 64);
    int32_t n = int32_t(out.size());
    EXPECT_EQ(g_zlib_compress(out.data(), &n, raw.data(), int32_t(raw.size()), level), 0);
    out.resize(size_t(n));
    return out;
}

// A block without its data-number word: header and stored bytes.
inline Bytes block(uint8_t kind, uint16_t id, const Bytes& stored, uint32_t raw_len) {
    // A 12-byte header: kind, a fixed 1, the 16-bit id, the stored size and the raw size. The raw
    // size comes from the caller and is not checked, so a damaged block can claim a wrong one.
    Bytes b = {kind, 1, uint8_t(id), uint8_t(id >> 8)};
    cat(b, le32(uint32_t(stored.size())));
    cat(b, le32(raw_len));
    cat(b, stored);
    return b;
}
// Kind 0 marks a variable block. The raw size is the length before compression.
inline Bytes var_block(uint16_t id, const Bytes& raw) { return block(0, id, snappy(raw), uint32_t(raw.size())); }

// A save image holding `blocks` (data number, block) in the given order.
inline Bytes image(const std::vector<std::pair<uint32_t, Bytes>>& blocks) {
    Bytes img = {'K', 'S', 'S', 'D'};
    cat(img, le32(SAVE_VERSION));
    cat(img, le32(uint32_t(blocks.size())));
    cat(img, le32(1024));
    // The zeros form the offset table; a data number without a block keeps entry 0.
    img.resize(SAVE_BLOCKS_AT, 0);
    for (const auto& [d, b] : blocks) {
        // Written before the block is appended, so the entry points at the block's data-number
        // word. `d` must be 1 to 1024 and is not checked. If a number is given twice, both blocks
        // are stored and counted, but the entry leads to the later one.
        le_store32(img.data() + 16 + 4 * (d - 1), uint32_t(img.size()));
        cat(img, le32(d));
        cat(img, b);
    }
    return img;
}
// Entry d lies at 16 + 4 * (d - 1), so number 1 is at byte 16 and number 1024 at 4108.
inline uint32_t table_entry(const Bytes& img, uint32_t d) { return le_load32(img.data() + 16 + 4 * (d - 1)); }

class SaveTest : public ::testing::Test {
protected:
    RecordingUiScope ui;
    TempDir dir;
    // The fixture's own pointer to the tree. TearDown deletes through it, so the right tree goes
    // even if a test changes g_layer_root.
    ObjNode* layer_root = nullptr;

    void SetUp() override {
        g_quit.store(0);
        err_reset_state();
        g_vm_last_error = 0;
        save_reset_state();
        ASSERT_EQ(codec_bind_zlib(), 0);
        ASSERT_EQ(codec_bind_snappy(), 0);
        std::snprintf(g_project_dir, sizeof g_project_dir, "%s/", dir.path.c_str());
        std::snprintf(g_save_dir, sizeof g_save_dir, "save\\");
        // The table must exist before the def() calls, which write into its entries.
        ASSERT_EQ(var_table_make(V_COUNT), 0);
        def(V_INT, VAR_INT, {}, 1);
        def(V_INT2, VAR_INT, {3, 4}, 1);
        def(V_REAL, VAR_REAL, {5}, 1);
        def(V_STR, VAR_STR, {10}, 1);
        def(V_STR2, VAR_STR, {12}, 1);
        def(V_GRP_A, VAR_STR, {2}, 2);
        def(V_GRP_B, VAR_STR, {}, 2);
        def(V_GRP_C, VAR_STR, {}, 1);
        def(V_INT12, VAR_INT, {12}, 1);
        def(V_INT10, VAR_INT, {10}, 1);
        make_layers();
    }
    void TearDown() override {
        // Comes first, so that a fault set by a test cannot outlast it.
        plat_save_set_fault(nullptr);
        save_reset_state();
        obj_delete_root(layer_root);
        g_layer_root = nullptr;
        var_table_free();
        codec_unload_all();
        g_quit.store(0);
        err_reset_state();
    }

    // The kind and shape go into the entry before the allocation, because the var_alloc calls are
    // given only the id and a start value. An empty `dims` makes a plain variable with one
    // element.
    void def(int id, uint8_t type, std::initializer_list<int32_t> dims, uint8_t kind) {
        ScriptVar* v = g_vars[id];
        v->kind = kind;
        v->dim_count = uint8_t(dims.size());
        int k = 0;
        for (int32_t d : dims) v->dims[k++] = d;
        int r = type == VAR_INT ? var_alloc_int(id, 0) : type == VAR_REAL ? var_alloc_fp(id, 0.0)
                                                                         : var_alloc_string(id, "", 0);
        ASSERT_EQ(r, 0);
    }

    // Layer tree: the root group, "W0" and the leaf "W0/pic" (3 x 2) with a known image.
    void make_layers() {
        layer_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        layer_root->is_group = 1;
        ASSERT_EQ(tree_new_attr(layer_root), 0);
        g_layer_root = layer_root;
        ObjNode* w0 = tree_create(layer_root, "W0", 0, 1);
        ASSERT_EQ(tree_new_attr(w0), 0);
        std::snprintf(g_layer_cwd, sizeof g_layer_cwd, "W0");
        ObjNode* pic = tree_create(layer_root, "W0/pic", 7, 0);
        ASSERT_EQ(tree_new_attr(pic), 0);
        set_image(pic, 3, 2, 0x10);
    }
    // Byte i is seed + 7 * i, wrapping at 256: seed 0x10 gives 10, 17, 1E and so on. Position and
    // opacity get fixed values too, so a test can tell whether a load restored them.
    static void set_image(ObjNode* n, int32_t w, int32_t h, uint8_t seed) {
        auto* a = static_cast<ObjAttr*>(n->payload);
        PixelBuf* p = img_alloc_pixels(nullptr, w, h, "");
        ASSERT_NE(p, nullptr);
        for (int64_t i = 0; i < int64_t(w) * h * 4; ++i) p[i] = uint8_t(seed + i * 7);
        cg_set_pixels(a, p, w, h);
        a->x = 40;
        a->opacity = 100;
    }
    // Looks the leaf up on each call, so a test does not hold on to a node that a load may have
    // replaced.
    ObjNode* pic() const { return tree_find(g_layer_root, "W0/pic", 0); }
    static ObjAttr* attr_of(ObjNode* n) { return static_cast<ObjAttr*>(n->payload); }
    // Copies width * height * 4 bytes, so the result stays valid when the layer's image changes
    // later. The layer must have pixels.
    static Bytes pixels_of(ObjNode* n) {
        ObjAttr* a = attr_of(n);
        return Bytes(a->pixels, a->pixels + int64_t(a->width) * a->height * 4);
    }

    std::string save_path(const char* name) const { return dir.path + "/save/" + name; }
    Bytes file(const char* name) const {
        std::string s = read_file_bytes(save_path(name));
        return Bytes(s.begin(), s.end());
    }
    // The length is passed explicitly, so zero bytes inside the image do not cut it short.
    void put_file(const char* name, const Bytes& b) const {
        dir.write(std::string("save/") + name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    // Puts a save image into memory slot s.
    static void put_slot(int s, const Bytes& b) {
        // The slot owns a malloc buffer, so the old one is freed first. An empty image still gets
        // one byte: the slot is then present with length 0, which differs from a null slot.
        std::free(g_mem_slot_buf[s]);
        g_mem_slot_buf[s] = static_cast<uint8_t*>(std::malloc(b.size() ? b.size() : 1));
        if (!b.empty()) std::memcpy(g_mem_slot_buf[s], b.data(), b.size());
        g_mem_slot_cap[s] = g_mem_slot_len[s] = uint32_t(b.size());
        g_mem_slot_pos[s] = 0;
    }
    // Gives an empty result both for an unused slot and for one of length 0.
    static Bytes slot_bytes(int s) {
        return g_mem_slot_buf[s] ? Bytes(g_mem_slot_buf[s], g_mem_slot_buf[s] + g_mem_slot_len[s]) : Bytes();
    }
    // Data numbers start at 1 and the arrays at 0. With nothing staged the size is 0 and the
    // result is empty.
    static Bytes staged(int d) {
        return Bytes(g_save_staged[d - 1], g_save_staged[d - 1] + g_save_staged_size[d - 1]);
    }

    // Loads block d of a file into a variable element or whole variable.
    static int load_var(const char* file, int64_t d, int id, int64_t index, bool whole) {
        SaveLoadArgs a;
        // Setting the name and leaving the slot at its default selects a file; load_slot_var does
        // the opposite.
        a.name = file;
        a.dno = d;
        a.has_var = true;
        a.var_id = id;
        a.var_index = index;
        a.whole = whole;
        return save_load(a);
    }
    static int load_slot_var(int slot, int64_t d, int id, int64_t index, bool whole) {
        SaveLoadArgs a;
        a.slot = slot;
        a.dno = d;
        a.has_var = true;
        a.var_id = id;
        a.var_index = index;
        a.whole = whole;
        return save_load(a);
    }
    // Loads into the fixture's leaf, passing both the node and its path. The leaf must still exist
    // when this is called.
    int load_layer(const char* file, int64_t d) {
        SaveLoadArgs a;
        a.name = file;
        a.dno = d;
        a.layer = pic();
        a.layer_path = "W0/pic";
        return save_load(a);
    }
    static std::string str_at(int id, int32_t e) {
        const char* s = var_get_string(id, e);
        // Keeps a null string distinct from an empty one in comparisons.
        return s ? s : "<null>";
    }

private:
};

}  // namespace save_test
