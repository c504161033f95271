// Writing staged blocks: into a memory slot, or into a save file whose new image is
// built whole in memory and then replaces the old file in one rename, so that a save
// that fails at any point leaves the previous file as it was.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/res.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/save_file.h"
#include "script/save_internal.h"

uint8_t* g_mem_slot_buf[SAVE_SLOT_COUNT];
uint32_t g_mem_slot_cap[SAVE_SLOT_COUNT];
uint32_t g_mem_slot_len[SAVE_SLOT_COUNT];
uint32_t g_mem_slot_pos[SAVE_SLOT_COUNT];

namespace {
constexpr uint8_t k_magic[4] = {'K', 'S', 'S', 'D'};

void put_u32(std::vector<uint8_t>& v, size_t at, uint32_t x) { le_store32(v.data() + at, x); }

// Appends block d (u32 d and the staged bytes), recording its offset in `table`.
void append_staged(SaveOut& o, uint32_t* table, int d) {
    table[d - 1] = uint32_t(o.size());
    o.u32(uint32_t(d));
    o.bytes(g_save_staged[d - 1], g_save_staged_size[d - 1]);
}

void write_header(std::vector<uint8_t>& v, uint32_t count, const uint32_t* table) {
    std::memcpy(v.data(), k_magic, 4);
    put_u32(v, 4, SAVE_VERSION);
    put_u32(v, 8, count);
    put_u32(v, 12, SAVE_DATA_COUNT);
    for (int i = 0; i < SAVE_DATA_COUNT; ++i) put_u32(v, SAVE_TABLE_AT + 4 * i, table[i]);
}

// The game's texts for error numbers follow the Windows C runtime's numbering.
void report_write_error(const char* name, int e) {
    const int crt = plat_error_crt_number(e);
    const char* text = crt >= 0 && crt < ERRNO_TEXT_COUNT && g_errno_texts[crt] ? g_errno_texts[crt] : plat_error_text(e);
    save_report(SAVE_ERR_WRITE, vm_cmd_name(SLOT_SAVE), name, int32_t(e), text ? text : "");
}

// Builds the new image of an existing file `old` with every staged block: staged numbers
// the file holds are replaced where they lie, the others appended. The old image is
// walked whole first: a bad block is refused before anything is written, and what the
// walk finds, not the offset table, decides between replacing and appending and gives
// the new table, so a stale table entry can never make a block appear twice. 0, or -1
// after its report or box.
int rebuild(std::span<const uint8_t> old, std::vector<uint8_t>* image, const std::string& shown) {
    ByteReader r(old.data(), old.size());
    const uint8_t* magic = r.take(4);
    if (!magic || std::memcmp(magic, k_magic, 4) != 0) {
        save_report(SAVE_ERR_MAGIC);
        return -1;
    }
    if (r.u32() != SAVE_VERSION || !r.ok) {
        save_report(SAVE_ERR_VERSION);
        return -1;
    }
    r.u32();  // the block count and the table are rebuilt from the walk
    r.u32();
    if (!r.take(4 * SAVE_DATA_COUNT)) {
        save_report(ERR_SAVE_DAMAGED, shown.c_str());
        return -1;
    }

    // Walk every old block: its number must be a data number, seen once, and its stored
    // length must stay inside the file.
    struct Block {
        uint32_t at, d, size;
    };
    std::vector<Block> blocks;
    bool seen[SAVE_DATA_COUNT + 1] = {};
    bool rewrite = false;
    for (uint64_t at = SAVE_BLOCKS_AT; at < old.size();) {
        if (at + 4 + SAVE_BLOCK_HEADER > old.size()) {
            save_report(ERR_SAVE_DAMAGED, shown.c_str());
            return -1;
        }
        const uint32_t d = le_load32(old.data() + at);
        if (d == 0 || d > uint32_t(SAVE_DATA_COUNT)) {
            save_box(SAVE_BOX_BAD_DNO, "( DNO = %d ) 不正なDNO番号を検出しました。", int32_t(d));
            return -1;
        }
        const uint64_t size = 4 + SAVE_BLOCK_HEADER + uint64_t(le_load32(old.data() + at + 8));
        if (at + size > old.size() || seen[d]) {
            save_report(ERR_SAVE_DAMAGED, shown.c_str());
            return -1;
        }
        seen[d] = true;
        if (g_save_staged_size[d - 1]) rewrite = true;
        try {
            blocks.push_back({uint32_t(at), d, uint32_t(size)});
        } catch (...) {
            save_box_memory();
            return -1;
        }
        at += size;
    }

    uint32_t table[SAVE_DATA_COUNT] = {};
    image->clear();
    SaveOut o(image);
    bool done[SAVE_DATA_COUNT + 1] = {};
    if (!rewrite) {
        o.bytes(old.data(), old.size());
        for (const Block& b : blocks) table[b.d - 1] = b.at;
    } else {
        o.bytes(old.data(), SAVE_BLOCKS_AT);
        for (const Block& b : blocks) {
            if (g_save_staged_size[b.d - 1]) {
                append_staged(o, table, int(b.d));
                done[b.d] = true;
            } else {
                table[b.d - 1] = uint32_t(o.size());
                o.bytes(old.data() + b.at, b.size);
            }
        }
    }
    uint32_t count = uint32_t(blocks.size());
    for (int d = 1; d <= SAVE_DATA_COUNT; ++d) {
        if (!g_save_staged_size[d - 1] || done[d]) continue;
        append_staged(o, table, d);
        ++count;
    }
    if (!o.ok || image->size() > uint64_t(UINT32_MAX)) {
        save_box_memory();
        return -1;
    }
    write_header(*image, count, table);
    return 0;
}

int build_new(std::vector<uint8_t>* image) {
    image->clear();
    SaveOut o(image);
    uint32_t table[SAVE_DATA_COUNT] = {};
    if (!save_resize(image, SAVE_BLOCKS_AT)) {
        save_box_memory();
        return -1;
    }
    uint32_t count = 0;
    for (int d = 1; d <= SAVE_DATA_COUNT; ++d) {
        if (!g_save_staged_size[d - 1]) continue;
        append_staged(o, table, d);
        ++count;
    }
    if (!o.ok || image->size() > uint64_t(UINT32_MAX)) {
        save_box_memory();
        return -1;
    }
    write_header(*image, count, table);
    return 0;
}

// A real folder, or a stand-in root ("a:\...", the user's data folder).
bool is_absolute(const char* path) {
    const char c = char(path[0] | 0x20);
    return path[0] == '\\' || path[0] == '/' || (c >= 'a' && c <= 'z' && path[1] == ':');
}
}  // namespace

void app_clear_tables() {
    for (int s = 0; s < SAVE_SLOT_COUNT; ++s) {
        std::free(g_mem_slot_buf[s]);
        g_mem_slot_buf[s] = nullptr;
        g_mem_slot_cap[s] = g_mem_slot_len[s] = g_mem_slot_pos[s] = 0;
    }
}

int save_make_name(std::string* out, const char* given, uint8_t slot) {
    std::string name = given ? given : "";
    util_path_lower(name.data());
    bool slash = false;
    for (size_t i = 0; i < name.size();) {
        const int n = sjis_char_len(name.c_str() + i);
        if (n == 1 && name[i] == '/') name[i] = '\\';
        if (n == 1 && name[i] == '\\') slash = true;
        i += size_t(n);
    }
    if (name.size() > SAVE_NAME_MAX) {
        save_report(SAVE_ERR_NAME_LONG, vm_cmd_name(slot), name.c_str());
        return -1;
    }
    if (slash) {
        save_report(SAVE_ERR_NAME_SLASH, vm_cmd_name(slot), name.c_str());
        return -1;
    }
    if (!util_ends_with_nocase(name.c_str(), ".sd")) name += ".sd";
    *out = name;
    return 0;
}

std::string save_folder() {
    std::string folder;
    // An absolute save folder (the user's data or documents folder) stands alone; a
    // relative one lies in the game's folder.
    if (!is_absolute(g_save_dir)) {
        folder = g_project_dir;
        if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    }
    folder += g_save_dir;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
}

std::string save_real_path(const std::string& name) { return plat_map_path(save_folder() + name); }

int save_write_slot(int s) {
    if (s < 0 || s >= SAVE_SLOT_COUNT) {
        save_report(ERR_VALUE_RANGE);
        return -1;
    }
    // Blocks 1..1022 only: 1023 and 1024 never go into a slot (a slot is what the bank
    // packs), and all are freed below, so a bank packed before this write cannot reach a
    // file later with slots it no longer matches.
    uint64_t need = SAVE_BLOCKS_AT;
    for (int d = 1; d <= SAVE_SLOT_LAST_DNO; ++d)
        if (g_save_staged_size[d - 1]) need += 4 + uint64_t(g_save_staged_size[d - 1]);
    if (need > uint64_t(UINT32_MAX)) {
        save_box_memory();
        return -1;
    }
    const uint64_t cap = need < SAVE_SLOT_MIN_CAP ? SAVE_SLOT_MIN_CAP : need;
    if (!g_mem_slot_buf[s] || g_mem_slot_cap[s] < need) {
        auto* buf = static_cast<uint8_t*>(std::malloc(size_t(cap)));
        if (!buf) {
            save_box_memory();
            return -1;
        }
        std::free(g_mem_slot_buf[s]);
        g_mem_slot_buf[s] = buf;
        g_mem_slot_cap[s] = uint32_t(cap);
    }
    uint8_t* p = g_mem_slot_buf[s];
    std::memset(p, 0, SAVE_BLOCKS_AT);
    std::memcpy(p, k_magic, 4);
    le_store32(p + 4, SAVE_VERSION);
    le_store32(p + 12, SAVE_DATA_COUNT);
    uint32_t at = SAVE_BLOCKS_AT, count = 0;
    for (int d = 1; d <= SAVE_SLOT_LAST_DNO; ++d) {
        const uint32_t n = g_save_staged_size[d - 1];
        if (!n) continue;
        le_store32(p + SAVE_TABLE_AT + 4 * (d - 1), at);
        le_store32(p + at, uint32_t(d));
        std::memcpy(p + at + 4, g_save_staged[d - 1], n);
        at += 4 + n;
        ++count;
    }
    le_store32(p + 8, count);
    g_mem_slot_len[s] = at;
    g_mem_slot_pos[s] = 0;
    save_free_blocks(-1);
    return 0;
}

int save_write_file(const char* name) {
    const std::string folder = plat_map_path(save_folder());
    int e = 0;
    if (plat_make_dirs(folder, &e) != 0) {
        report_write_error(name, e);
        return -1;
    }
    const std::string path = save_real_path(name);
    uint8_t* old = nullptr;
    uint32_t old_size = 0;
    const PlatReadResult read = plat_file_read_all(path, UINT32_MAX, &old, &old_size, &e);
    const std::unique_ptr<uint8_t, void (*)(void*)> old_owner(old, std::free);
    const bool had = read == PLAT_READ_OK;
    if (!had && !(read == PLAT_READ_MISSING && e == ENOENT)) {
        report_write_error(name, e);
        return -1;
    }
    std::vector<uint8_t> image;
    if ((had ? rebuild({old, old_size}, &image, save_folder() + name) : build_new(&image)) != 0) return -1;
    if (plat_save_write(path, image, &e) != 0) {
        report_write_error(name, e);
        return -1;
    }
    save_free_blocks(-1);
    return 0;
}
