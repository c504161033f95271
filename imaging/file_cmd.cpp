// The file command: queue an image for the preload thread, save a layer's image, make
// folders, copy, delete, and open a file in the program that handles it. One call may do
// several of these, always in that order. Paths live in growing strings, so a long name
// or an appended extension never overruns a buffer.
#include <algorithm>
#include <string>

#include "core/cfg.h"
#include "core/res.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/img_cache.h"
#include "imaging/img_save.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/path.h"
#include "platform/save_file.h"
#include "script/args.h"
#include "script/cmd_list.h"

namespace {

enum FileArg : uint8_t {
    FA_FILE = 0,
    FA_TARGET = 1,
    FA_FOLDER = 2,
    FA_MAKE_FOLDERS = 3,
    FA_COPY = 4,
    FA_DELETE = 5,
    FA_OPEN = 6,
    FA_OPEN_WAIT = 7,
    FA_PARAMETERS = 8,
    FA_QUALITY = 9,
    FA_LAYER = 10,
    FA_LAYER_NUMBER = 11,
    FA_BMP = 12,  // 12..15: BMP, PNG, JPEG, WebP
    FA_PRELOAD = 16,
};

enum SaveFormat { SAVE_BMP, SAVE_PNG, SAVE_JPEG, SAVE_WEBP };
constexpr const char* k_save_ext[] = {".bmp", ".png", ".jpg", ".webp"};

// A path argument as the engine uses it: ASCII letters lower-cased, single-byte "/" made
// "\" (a trail byte may be either, and stays).
std::string path_arg(uint8_t id) {
    std::string s = arg_str(id);
    util_path_lower(s.data());
    for (size_t i = 0; i < s.size(); i += size_t(sjis_char_len(s.c_str() + i)))
        if (s[i] == '/') s[i] = '\\';
    return s;
}

// The folder argument always ends in a single-byte "\".
std::string folder_arg() {
    std::string d = path_arg(FA_FOLDER);
    bool slash_last = false;
    for (size_t i = 0; i < d.size();) {
        const int n = sjis_char_len(d.c_str() + i);
        slash_last = n == 1 && d[i] == '\\';
        i += size_t(n);
    }
    if (!slash_last) d += '\\';
    return d;
}

int64_t quality_arg(int64_t lo, int64_t hi, int64_t fallback) {
    return arg_has(FA_QUALITY) ? std::clamp(arg_int(FA_QUALITY), lo, hi) : fallback;
}

// Writes the named layer's image to `file`: 0, or -1 (reported by the resolver, here, or
// by the writer's own message).
int save_layer(std::string file, SaveFormat format) {
    std::string path = arg_str(FA_LAYER);
    if (arg_has(FA_LAYER_NUMBER)) path += "." + std::to_string(arg_int(FA_LAYER_NUMBER));
    char resolved[TREE_PATH_MAX] = "";
    if (tree_resolve_path(resolved, path.c_str(), g_layer_cwd, 0) < 0) return -1;
    ObjNode* node = g_layer_root ? tree_find(g_layer_root, resolved, 0) : nullptr;
    const ObjAttr* image = attr_of(node);
    if (!image || !image->pixels) {
        vm_report_at(ERR_PATH_NOT_FOUND, vm_cmd_name(SLOT_FILE), resolved);
        return -1;
    }
    if (!util_ends_with_nocase(file.c_str(), k_save_ext[format])) file += k_save_ext[format];
    switch (format) {
    case SAVE_BMP: return imgsave_bmp(image, file.c_str()) == 0 ? 0 : -1;
    case SAVE_PNG: return SavePNG(image, file.c_str(), int(quality_arg(0, 9, 5))) == 0 ? 0 : -1;
    case SAVE_JPEG: return imgsave_jpeg(image, file.c_str(), int(quality_arg(1, 100, 90))) == 0 ? 0 : -1;
    case SAVE_WEBP:
        return SaveWEBP(image, file.c_str(), int(quality_arg(0, IMGSAVE_WEBP_LOSSLESS, 90))) < 0 ? -1 : 0;
    }
    return -1;
}

}  // namespace

int32_t cmd_file() {
    if (arg_fetch(SLOT_FILE) != 0) return -1;
    const std::string f = path_arg(FA_FILE), g = path_arg(FA_TARGET);
    const bool has_folder = arg_has(FA_FOLDER);
    const std::string d = has_folder ? folder_arg() : std::string();

    // The highest format switch set to 1 wins; PNG without any.
    SaveFormat format = SAVE_PNG;
    for (uint8_t id = FA_BMP; id < FA_BMP + 4; ++id)
        if (arg_has(id) && arg_int(id) == 1) format = SaveFormat(id - FA_BMP);

    const int64_t group = arg_int(FA_PRELOAD);
    if (group != 0 && g_cfg.allow_sse2 == 1 && !f.empty())
        img_preload_queue(group >= 1 && group <= IMG_CACHE_GROUPS ? int32_t(group) : 0, f.c_str());

    if (arg_has(FA_LAYER) && save_layer(f, format) != 0) return -1;

    // What the folder, copy, delete and shell calls answer is not the script's concern.
    if (arg_has(FA_MAKE_FOLDERS) && has_folder) {
        int error = 0;
        plat_make_dirs(plat_map_path(d), &error);
    }
    if (arg_has(FA_COPY) && !f.empty() && !g.empty()) plat_file_copy(plat_map_path(f), plat_map_path(g));
    if (arg_has(FA_DELETE)) {
        if (arg_has(FA_FILE) && plat_path_kind(plat_map_path(f)) == PLAT_PATH_FILE) plat_file_remove(plat_map_path(f));
        if (has_folder) plat_remove_folder(plat_map_path(d));
    }
    const char* parameters = arg_has(FA_PARAMETERS) ? arg_str(FA_PARAMETERS) : nullptr;
    if (arg_has(FA_OPEN)) {
        if (!f.empty()) app_shell_run(f.c_str(), parameters, 0);
    } else if (arg_has(FA_OPEN_WAIT) && !f.empty()) {
        app_shell_run(f.c_str(), parameters, 1);
    }
    return 0;
}
