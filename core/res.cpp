// Looking a name up in the four sources and opening it.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/locks.h"
#include "core/pack.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "core/tree.h"

uint8_t g_prefer_loose_debug;
uint8_t g_prefer_loose_release;
uint8_t g_image_ext_order[8];
uint8_t g_sound_ext_order[4];

void res_lookup_set(const uint8_t image_order[8], const uint8_t sound_order[4], uint8_t loose_debug,
                    uint8_t loose_release) {
    std::memcpy(g_image_ext_order, image_order, sizeof g_image_ext_order);
    std::memcpy(g_sound_ext_order, sound_order, sizeof g_sound_ext_order);
    g_prefer_loose_debug = loose_debug;
    g_prefer_loose_release = loose_release;
}

void res_reset_state() {
    g_prefer_loose_debug = 0;
    g_prefer_loose_release = 0;
    std::memset(g_image_ext_order, 0, sizeof g_image_ext_order);
    std::memset(g_sound_ext_order, 0, sizeof g_sound_ext_order);
    g_res_sources = res_default_sources();
}

namespace {

constexpr int IMAGE_ORDER_READ = 7;
constexpr int SOUND_ORDER_READ = 2;

enum class Kind { Image, Sound };

// The suffix that extension order code `code` stands for, null when none does.
const char* order_suffix(Kind kind, uint8_t code) {
    if (code == 0) return nullptr;
    for (const FileTypeRow& t : k_file_types)
        if ((kind == Kind::Image ? t.image_order : t.sound_order) == code) return t.suffix;
    return nullptr;
}

// Whether a name already carries a suffix of its kind and is taken as it stands.
bool names_its_kind(const char* name, Kind kind) {
    for (const FileTypeRow& t : k_file_types) {
        const bool counts = kind == Kind::Image ? t.names_image : t.sound_order != 0;
        if (counts && util_ends_with_nocase(name, t.suffix)) return true;
    }
    return false;
}

enum { SRC_PRELOADED = 0, SRC_LINKED = 1, SRC_PACK = 2, SRC_LOOSE = 3 };
constexpr uint8_t k_packs_first[4] = {SRC_PRELOADED, SRC_LINKED, SRC_PACK, SRC_LOOSE};
constexpr uint8_t k_loose_first[4] = {SRC_PRELOADED, SRC_LINKED, SRC_LOOSE, SRC_PACK};

// Every "from" outside a double-byte character becomes "to".
void replace_separators(char* s, char from, char to) {
    for (char* p = s; *p;) {
        const int n = sjis_char_len(p);
        if (n == 1 && *p == from) *p = to;
        p += n;
    }
}

// head + tail into out, or false (out emptied) when it does not fit in cap bytes.
bool join_bounded(char* out, size_t cap, const char* head, const char* tail) {
    const size_t a = std::strlen(head), b = tail ? std::strlen(tail) : 0;
    if (cap == 0) return false;
    if (a + b >= cap) {
        out[0] = '\0';
        return false;
    }
    std::memmove(out, head, a);
    if (b) std::memcpy(out + a, tail, b);
    out[a + b] = '\0';
    return true;
}

void report_missing(const char* name) { err_report_fmt(ERR_FILE_MISSING, 1, name); }

void report_pack_open(int pack_number) {
    std::string pack = "#" + std::to_string(pack_number);
    if (pack_number >= 0 && pack_number < PACK_MAX_PACKS) {
        const std::string& reg = g_pack_names[size_t(pack_number)];
        pack = reg == PACK_EMBEDDED_NAME ? std::string(g_exe_path) : reg;
    }
    err_report_fmt(ERR_PACK_OPEN, 1, pack.c_str());
}

// 0 nothing found, else the found result of the first source that answered.
int lookup(ResFile* rec, const char* name, int set_type, bool with_cache = true) {
    rec->source = RES_SRC_NONE;
    rec->type = FT_NONE;
    uint8_t order[4];
    res_source_order(order);
    for (uint8_t src : order) {
        int r = 0;
        if (src == SRC_PRELOADED && !with_cache) continue;
        switch (src) {
            case SRC_PRELOADED: {
                // The image cache's lists are guarded by lock 2 (taken after lock 1).
                EngineLock lock2(2);
                r = res_find_preloaded(rec, name);
                break;
            }
            case SRC_LINKED: r = res_find_linked(rec, name); break;
            case SRC_PACK: r = res_find_pack(rec, name); break;
            case SRC_LOOSE:
                if (res_file_exists(name)) {
                    rec->source = RES_SRC_DISK;
                    if (set_type) rec->type = res_type_from_ext(name);
                    r = 1;
                }
                break;
        }
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace

void res_source_order(uint8_t out[4]) {
    const bool loose_first = g_embedded_data != 1 && ((g_release_mode == 0 && g_prefer_loose_debug) ||
                                                      (g_release_mode == 1 && g_prefer_loose_release));
    std::memcpy(out, loose_first ? k_loose_first : k_packs_first, 4);
}

int res_locate(ResFile* rec, const char* name, int set_type) {
    if (!rec) return 0;
    if (!name) {
        rec->source = RES_SRC_NONE;
        rec->type = FT_NONE;
        return 0;
    }
    return lookup(rec, name, set_type);
}

int res_locate_file(ResFile* rec, const char* name, int set_type) {
    if (!rec || !name) return 0;
    EngineLock lock1(1);
    return lookup(rec, name, set_type, false);
}

int res_open(ResFile* rec, const char* name, int report, int locate) {
    if (!rec) return -2;
    if (!name) name = "";
    EngineLock lock1(1);
    if (locate) {
        // A name longer than the reader's buffer cannot be any file the engine reads.
        const int r = std::strlen(name) < RES_NAME_CAP ? lookup(rec, name, 0) : 0;
        if (r <= 0) {
            if (report) {
                if (r == -2)
                    report_pack_open(rec->pack_number);
                else
                    report_missing(name);
            }
            return -1;
        }
    }
    switch (rec->source) {
        case RES_SRC_DISK: return res_read_disk(rec, name);
        case RES_SRC_PACK: return res_read_pack(rec, name);
        case RES_SRC_LINKED: return res_read_linked(rec);
        case RES_SRC_PRELOADED: err_msgbox("", "キャッシュ読み込みエラーです。"); return -1;
        default: return -2;
    }
}

namespace {
// A pack that cannot be opened ends the lookup: its callers take -1 as an error already
// reported (a layer load then ends the game), so it is reported here, as the lookup of
// res_open reports it.
int located_failure(const ResFile* rec, int r) {
    if (r == -2) report_pack_open(rec->pack_number);
    return -1;
}
}  // namespace

int res_locate_with_ext(ResFile* rec, char* out_name, size_t out_cap, char* name, int mode) {
    if (!rec || !out_name || out_cap == 0 || !name) return -1;
    out_name[0] = '\0';
    rec->source = RES_SRC_NONE;
    rec->type = FT_NONE;
    replace_separators(name, '\\', '/');

    char norm[RES_NAME_CAP];
    // Spaces are allowed: "bg 01.png" is a file name a game author expects to work. The
    // resolver still refuses paths that are too long.
    if (tree_resolve_path(norm, name, "", 1) < 0) return -1;
    util_path_lower(norm);
    replace_separators(norm, '/', '\\');

    Kind kind = Kind::Image;
    int order_len = 0;
    const uint8_t* order = nullptr;
    bool has_ext = false;
    switch (mode) {
        case 0:
            has_ext = names_its_kind(norm, Kind::Image);
            order = g_image_ext_order, order_len = IMAGE_ORDER_READ;
            break;
        case 1:
            kind = Kind::Sound;
            has_ext = names_its_kind(norm, Kind::Sound);
            order = g_sound_ext_order, order_len = SOUND_ORDER_READ;
            break;
        case 9: has_ext = true; break;
        default: return -1;
    }

    if (has_ext) {
        if (!join_bounded(out_name, out_cap, norm, nullptr)) {
            report_missing(norm);
            return -1;
        }
        if (const int r = res_locate(rec, out_name, 1); r < 0) return located_failure(rec, r);
        return rec->source > 0 ? 0 : 1;
    }
    join_bounded(out_name, out_cap, norm, nullptr);
    for (int i = 0; i < order_len; ++i) {
        const char* suffix = order_suffix(kind, order[i]);
        if (!suffix) continue;
        if (!join_bounded(out_name, out_cap, norm, suffix)) {
            report_missing(norm);
            return -1;
        }
        const int r = res_locate(rec, out_name, 1);
        if (r < 0) return located_failure(rec, r);
        if (r > 0) return 0;
    }
    return 1;
}
