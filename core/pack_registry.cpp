// The pack registry: finding packs, reading every index into one table sorted by name
// hash, update packs overriding earlier entries, and lookups by name.
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

#include "core/err.h"
#include "core/hash.h"
#include "core/pack.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "platform/file.h"
#include "platform/ascii.h"
#include "platform/bytes.h"
#include "platform/path.h"
#include "platform/text.h"

std::array<std::string, PACK_MAX_PACKS> g_pack_names;
int32_t g_pack_count = 0;
uint32_t g_pack_entry_count = 0;
std::vector<uint32_t> g_pack_hashes;
std::vector<int32_t> g_pack_numbers;
std::vector<int32_t> g_pack_offsets;
std::array<std::string, 10> g_update_pack_paths;

namespace {

// Entry counts as registered: the index walk allocated for exactly these.
std::array<uint32_t, PACK_MAX_PACKS> s_registered_entries;
uint64_t s_entry_total = 0;  // 64 bits: headers may claim up to 2^32 - 1 each

constexpr size_t k_max_scan_folders = 1000;
constexpr int k_max_scan_depth = 32;
constexpr char k_project_settings[] = "ksbin\\kscfg.kbn";

void report_index_box() {
    g_pack_last_report = PACK_REPORT_INDEX_BOX;
    err_msgbox("", "%s", "パックファイルの調査に失敗しました。");
}

uint8_t unscramble(uint8_t b) { return static_cast<uint8_t>(~b ^ PACK_NAME_KEY); }

// The file name of a registered path without folder, for the update test.
std::string_view base_name(std::string_view path) {
    size_t start = 0;
    for (size_t i = 0; i < path.size();) {
        if (path[i] == '\\') start = i + 1;
        i += sjis_is_lead(static_cast<uint8_t>(path[i])) && i + 1 < path.size() ? 2 : 1;
    }
    return path.substr(start);
}

// 1..9 for "update1.kpf".."update9.kpf" (any case), else 0.
int update_number(std::string_view file_name) {
    if (file_name.size() != 11) return 0;
    char d = file_name[6];
    if (d < '1' || d > '9') return 0;
    if (!plat_ascii_iequal(file_name.substr(0, 6), "update") || !plat_ascii_iequal(file_name.substr(7), ".kpf"))
        return 0;
    return d - '0';
}

// One index entry as the walk keeps it until the table is sorted.
struct WalkEntry {
    uint32_t name_at;  // offset of the unscrambled name in the arena
    uint8_t name_len;
};

}  // namespace

int pack_index_walk(int32_t n, const PackIndexVisit& visit) {
    PackHandle h;
    std::string path = pack_path(n);
    if (pack_file_open(&h, path.c_str()) != 0) {
        g_pack_last_report = ERR_PACK_OPEN;
        err_report_fmt(ERR_PACK_OPEN, 1, path.c_str());
        return -1;
    }
    uint8_t head[PACK_HEADER_SIZE];
    if (!pack_file_read(&h, head, sizeof head)) {
        report_index_box();
        return -1;
    }
    uint64_t count = le_load32(head + 8);
    uint64_t index_size = le_load32(head + 12);
    // The file must still be what was registered, and the index must fit in it.
    if (count != s_registered_entries[n] || index_size > pack_file_size(&h) - PACK_HEADER_SIZE ||
        index_size > count * (PACK_ENTRY_FIXED + 255)) {
        report_index_box();
        return -1;
    }
    std::vector<uint8_t> index;
    index.resize(index_size);
    if (!pack_file_read(&h, index.data(), index.size())) {
        report_index_box();
        return -1;
    }
    ByteReader r(index.data(), index.size());
    char name[256];
    for (uint64_t e = 0; e < count; ++e) {
        uint64_t at = r.pos;
        uint32_t hash = r.u32();
        uint8_t len = g_name_len_table[255 - r.u8()];
        const uint8_t* scrambled = r.take(len);
        if (!r.skip(PACK_ENTRY_TAIL + 1) || !scrambled) {  // the entry must lie wholly in the index
            report_index_box();
            return -1;
        }
        for (uint32_t i = 0; i < len; ++i) name[i] = static_cast<char>(unscramble(scrambled[i]));
        visit(hash, std::string_view(name, len), at);
    }
    return 0;
}

namespace {
// Reads pack n's index into the arrays at k.. and its names into the arena. 0, or -1 reported.
int read_index(int32_t n, uint64_t* k, std::string* arena, std::vector<WalkEntry>* walk) {
    return pack_index_walk(n, [&](uint32_t hash, std::string_view name, uint64_t at) {
        g_pack_hashes[*k] = hash;
        g_pack_numbers[*k] = n;
        g_pack_offsets[*k] = static_cast<int32_t>(PACK_HEADER_SIZE + at + 4);
        WalkEntry& w = (*walk)[*k];
        w.name_at = static_cast<uint32_t>(arena->size());
        w.name_len = static_cast<uint8_t>(name.size());
        arena->append(name);
        if (plat_ascii_iequal(name, k_project_settings)) g_release_mode = 1;
        ++*k;
    });
}

// Same-name entries: an update pack's entry takes the earlier one out of every lookup
// (its hash flips to 1 if it was 0, else to 0); anywhere else the name stops start-up.
// Entries are grouped by a sort on (hash, global number), so each group is compared in
// registration order, which reports the same first duplicate as a pairwise scan would.
int resolve_duplicates(const std::string& arena, const std::vector<WalkEntry>& walk) {
    size_t total = g_pack_hashes.size();
    std::vector<uint64_t> order(total);
    for (size_t k = 0; k < total; ++k) order[k] = (uint64_t(g_pack_hashes[k]) << 32) | k;
    std::sort(order.begin(), order.end());

    auto name_of = [&](size_t k) { return std::string_view(arena).substr(walk[k].name_at, walk[k].name_len); };
    size_t first_bad = total;
    std::vector<uint32_t> live;  // entries of the current hash group still reachable
    for (size_t i = 0; i < total;) {
        size_t j = i;
        while (j < total && (order[j] >> 32) == (order[i] >> 32)) ++j;
        if (j - i > 1) {
            live.clear();
            for (size_t g = i; g < j && uint32_t(order[g]) < first_bad; ++g) {
                uint32_t k = uint32_t(order[g]);
                auto same = std::find_if(live.begin(), live.end(),
                                         [&](uint32_t e) { return plat_ascii_iequal(name_of(e), name_of(k)); });
                if (same != live.end()) {
                    if (!update_number(base_name(g_pack_names[g_pack_numbers[k]]))) {
                        first_bad = k;
                        break;
                    }
                    g_pack_hashes[*same] = g_pack_hashes[*same] == 0 ? 1 : 0;
                    *same = k;
                } else {
                    live.push_back(k);
                }
            }
        }
        i = j;
    }
    if (first_bad < total) {
        std::string name(name_of(first_bad));
        g_pack_last_report = ERR_PACK_DUPLICATE;
        err_report_fmt(ERR_PACK_DUPLICATE, 0, name.c_str());
        return -1;
    }
    return 0;
}

// Sorts the three arrays together by hash.
void sort_table() {
    size_t total = g_pack_hashes.size();
    std::vector<uint64_t> order(total);
    for (size_t k = 0; k < total; ++k) order[k] = (uint64_t(g_pack_hashes[k]) << 32) | k;
    std::sort(order.begin(), order.end());
    std::vector<int32_t> numbers(total), offsets(total);
    for (size_t i = 0; i < total; ++i) {
        uint32_t k = uint32_t(order[i]);
        numbers[i] = g_pack_numbers[k];
        offsets[i] = g_pack_offsets[k];
        g_pack_hashes[i] = uint32_t(order[i] >> 32);
    }
    g_pack_numbers.swap(numbers);
    g_pack_offsets.swap(offsets);
}

int build_table() {
    std::string arena;
    std::vector<WalkEntry> walk;
    g_pack_hashes.assign(g_pack_entry_count, 0);
    g_pack_numbers.assign(g_pack_entry_count, 0);
    g_pack_offsets.assign(g_pack_entry_count, 0);
    walk.resize(g_pack_entry_count);
    uint64_t k = 0;
    for (int32_t n = 0; n < g_pack_count; ++n)
        if (read_index(n, &k, &arena, &walk) != 0) return -1;
    if (resolve_duplicates(arena, walk) != 0) return -1;
    sort_table();
    return 0;
}

}  // namespace

void pack_registry_reset() {
    for (auto& s : g_pack_names) s.clear();
    for (auto& s : g_update_pack_paths) s.clear();
    s_registered_entries.fill(0);
    s_entry_total = 0;
    g_pack_count = 0;
    g_pack_entry_count = 0;
    g_pack_hashes.clear();
    g_pack_numbers.clear();
    g_pack_offsets.clear();
    g_pack_hashes.shrink_to_fit();
    g_pack_numbers.shrink_to_fit();
    g_pack_offsets.shrink_to_fit();
}

int pack_registry_build() {
    pack_registry_reset();
    g_pack_last_report = 0;
    try {
        if (g_embedded_data == 1) {
            // The appended pack is the only one; without it the game has no files at all,
            // so a pack that is not there says so instead of starting with nothing.
            int r = pack_register(PACK_EMBEDDED_NAME);
            if (r != 0) return -1;
            if (g_pack_count == 0) {
                g_pack_last_report = ERR_PACK_OPEN;
                err_report_fmt(ERR_PACK_OPEN, 1, g_exe_path);
                return -1;
            }
        } else {
            if (pack_scan_folders(1, ".") != 0) return -1;
            for (int n = 1; n <= 9; ++n)
                if (!g_update_pack_paths[n].empty() && pack_register(g_update_pack_paths[n].c_str()) != 0)
                    return -1;  // already reported as fatal
        }
        return build_table();
    } catch (const std::bad_alloc&) {
        g_pack_last_report = ERR_OUT_OF_MEMORY;
        err_report(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
}

int pack_scan_folders(int max_depth, const char* start) {
    struct Folder {
        std::string engine;  // as registered: ".", ".\pac"
        int depth;
    };
    std::vector<Folder> folders;
    folders.push_back({start, 1});
    for (size_t f = 0; f < folders.size(); ++f) {
        // Copy: listing a sub-folder may grow the list under the reference.
        Folder cur = folders[f];
        std::string real = plat_map_path(pack_path_of(cur.engine));
        std::vector<PlatDirEntry> entries;
        if (plat_list_folder(real, &entries) != 0) continue;  // a folder that cannot be listed is skipped
        std::vector<std::pair<std::string, bool>> found;
        for (const PlatDirEntry& e : entries) {
            const std::string& native = e.name;
            std::string name;
            if (!plat_utf8_to_cp932_exact(native, &name)) {
                // A name CP932 cannot carry could only be registered under a wrong one.
                // The walk looks for packs and "pac" folders alone: other names pass.
                if (native.size() < 4 || !plat_ascii_iequal(std::string_view(native).substr(native.size() - 4), ".kpf"))
                    continue;
                err_msgbox("", "パックファイル名 [%s] を扱えません。", plat_utf8_to_cp932(native).c_str());
                return -1;
            }
            found.emplace_back(std::move(name), e.is_folder);
        }
        // A fixed order: the registration order decides pack numbers.
        std::sort(found.begin(), found.end());
        for (const auto& [name, dir] : found) {
            if (name == "." || name == "..") continue;
            if (dir) {
                if (max_depth < cur.depth || !plat_ascii_iequal(name, "pac")) continue;
                if (folders.size() >= k_max_scan_folders) {
                    g_pack_last_report = ERR_PACK_TOO_MANY_FOLDERS;
                    err_report(ERR_PACK_TOO_MANY_FOLDERS, 1);
                    return -1;
                }
                if (cur.depth + 1 >= k_max_scan_depth) {
                    g_pack_last_report = ERR_PACK_TOO_DEEP;
                    err_report(ERR_PACK_TOO_DEEP, 1);
                    return -1;
                }
                folders.push_back({cur.engine + "\\" + name, cur.depth + 1});
                continue;
            }
            if (name.size() < 4 || !plat_ascii_iequal(std::string_view(name).substr(name.size() - 4), ".kpf")) continue;
            std::string path = cur.engine + "\\" + name;
            pack_path_lower(&path);
            if (int u = update_number(name)) {
                g_update_pack_paths[u] = path;  // a later find replaces an earlier one
                continue;
            }
            if (pack_register(path.c_str()) != 0) return -1;
        }
    }
    return 0;
}

int pack_register(const char* path) {
    PackHandle h;
    std::string reg = path;
    std::string open_path = pack_path_of(reg);
    std::string shown = reg == PACK_EMBEDDED_NAME ? std::string(g_exe_path) : open_path;
    if (pack_file_open(&h, open_path.c_str()) != 0) {
        g_pack_last_report = ERR_PACK_OPEN;
        err_report_fmt(ERR_PACK_OPEN, 1, shown.c_str());
        return -2;
    }
    uint8_t head[12];
    bool whole = pack_file_read(&h, head, sizeof head);
    pack_file_close(&h);
    if (!whole || std::memcmp(head, "KPF\0", 4) != 0) return 0;  // not a pack: ignored
    uint32_t version = le_load32(head + 4);
    uint32_t count = le_load32(head + 8);
    if (version < PACK_VERSION_MIN) {
        g_pack_last_report = ERR_PACK_VERSION;
        err_report_fmt(ERR_PACK_VERSION, 1, shown.c_str());
        return -1;
    }
    s_entry_total += count;
    if (s_entry_total > PACK_MAX_ENTRIES) {
        g_pack_last_report = ERR_PACK_TOO_MANY_ENTRIES;
        err_report_fmt(ERR_PACK_TOO_MANY_ENTRIES, 1, int(PACK_MAX_ENTRIES));
        return -1;
    }
    // Checked before the name is kept: there are only PACK_MAX_PACKS slots.
    if (g_pack_count >= PACK_MAX_PACKS) {
        g_pack_last_report = ERR_PACK_TOO_MANY_PACKS;
        err_report_fmt(ERR_PACK_TOO_MANY_PACKS, 1, PACK_MAX_PACKS);
        return -1;
    }
    g_pack_names[g_pack_count] = reg;
    s_registered_entries[g_pack_count] = count;
    ++g_pack_count;
    g_pack_entry_count = static_cast<uint32_t>(s_entry_total);
    return 0;
}

int res_find_in_pack(const char* name, ResFile* out) {
    if (g_pack_hashes.empty()) return 0;
    size_t len = std::strlen(name);
    uint32_t hash = hash_murmur2(name, len);
    auto first = std::lower_bound(g_pack_hashes.begin(), g_pack_hashes.end(), hash);
    PackHandle h;
    int32_t open_number = -1;
    for (size_t i = size_t(first - g_pack_hashes.begin()); i < g_pack_hashes.size() && g_pack_hashes[i] == hash;
         ++i) {
        int32_t n = g_pack_numbers[i];
        if (n != open_number) {
            std::string path = pack_path(n);
            if (pack_file_open(&h, path.c_str()) != 0) {
                out->pack_number = n;
                return -2;
            }
            open_number = n;
        }
        uint64_t at = uint64_t(uint32_t(g_pack_offsets[i]));
        uint8_t len_byte = 0;
        if (pack_file_seek(&h, at) != 0 || !pack_file_read_u8(&h, &len_byte)) continue;
        uint8_t stored_len = g_name_len_table[255 - len_byte];
        uint8_t rec[256];
        if (stored_len != len || !pack_file_read(&h, rec, size_t(stored_len) + 1)) continue;
        for (size_t c = 0; c < stored_len; ++c) rec[c] = unscramble(rec[c]);
        const std::string_view stored(reinterpret_cast<const char*>(rec), stored_len);
        if (!plat_ascii_iequal(stored, std::string_view(name, len))) continue;
        out->source = RES_SRC_PACK;
        out->entry_index = static_cast<int32_t>(i);
        out->pack_number = n;
        out->type = rec[stored_len];
        out->entry_pos = at + 1 + stored_len + 1;
        return RES_SRC_PACK;
    }
    return 0;
}
