// "kscfg.dat" and "kssfs.dat": read whole, decoded field by field.
#include "core/cfg.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/file.h"
#include "platform/bytes.h"

// Holds the accepted settings fields as read. The globals below hold the values derived from some
// of them, and these can change later without g_cfg following, as when cfg_device_lost turns GPU
// drawing off.
EngineCfg g_cfg;
uint8_t g_movie_use_vmr9 = 1;
int32_t g_worker_cap = 4;
uint8_t g_scale_mode = 1;
uint8_t g_present_filter = 0;
uint8_t g_smooth_scale = 1;
uint8_t g_gpu_draw = 0;
uint8_t g_gpu_present = 0;
uint8_t g_disable_dwm = 0;
// Changes together with g_tex_format: 32 goes with 21, and 16 with 26.
int32_t g_tex_bpp = 32;
int32_t g_tex_format = 21;
int32_t g_tile_limit_w = 512;
int32_t g_tile_limit_h = 256;
uint8_t g_mag_filter = 1;
uint8_t g_min_filter = 1;
uint8_t g_tex_mip_filter = 0;
// Picks the base of the save folder: 0 the working folder, 1 application data, 2 documents, 3 "My
// Games" under documents.
uint8_t g_save_mode = 0;

// Falls back to CPU drawing without touching g_cfg, so g_cfg.draw_mode still shows what the
// settings file asked for.
void cfg_device_lost() {
    g_present_filter = 0;
    g_smooth_scale = 1;
    g_gpu_draw = 0;
    g_gpu_present = 0;
}

namespace {

constexpr size_t CFG_FILE_BYTES = CFG_FIELD_COUNT * 4;
constexpr int SAVE_MODE_FIELD = 21;

// The fields as the settings program wrote them; a short file leaves the rest 0.
void read_fields(const uint8_t* data, size_t size, int32_t out[CFG_FIELD_COUNT]) {
    uint8_t raw[CFG_FILE_BYTES] = {};
    // Bytes beyond the known fields are ignored. A 10-byte file fills fields 0 and 1, gives field
    // 2 two bytes and two zeros, and leaves the rest 0.
    if (data && size) std::memcpy(raw, data, size < CFG_FILE_BYTES ? size : CFG_FILE_BYTES);
    ByteReader r(raw, sizeof raw);
    for (int i = 0; i < CFG_FIELD_COUNT; ++i) out[i] = r.i32();
}

// A value outside lo..hi changes nothing, so the default stays.
bool take(int32_t v, int32_t lo, int32_t hi, uint8_t* dst) {
    if (v < lo || v > hi) return false;
    *dst = uint8_t(v);
    // Tells the caller that the field was accepted, so that a global derived from it is updated
    // only then.
    return true;
}

// Field 7 counts fit, fill, stretch, none; the presenter counts none first.
constexpr uint8_t k_scale_from_field[4] = {1, 2, 3, 0};

// Field 8 by value: present filter, smoothing, and whether Direct3D drawing is switched off.
struct DrawMode {
    uint8_t filter, smooth, gpu_off;
};
// Value 2, for example, gives filter 1 with smoothing and forces drawing off the GPU; value 0
// gives filter 3 and leaves g_gpu_draw alone.
constexpr DrawMode k_draw_modes[4] = {{3, 1, 0}, {2, 1, 0}, {1, 1, 1}, {0, 0, 1}};

// Fails only when the file cannot be opened. An empty file succeeds with no bytes, and a file
// longer than cap is cut at cap.
bool read_game_file(const char* name, std::string* bytes, size_t cap) {
    std::string path = shell_game_file(name);
    PlatFile* f = plat_file_open(path);
    if (!f) return false;
    bytes->assign(cap, '\0');
    const size_t n = plat_file_read(f, bytes->data(), cap);
    plat_file_close(f);
    bytes->resize(n);
    return true;
}

// Tile limits and texture filters: no settings field changes them.
void set_fixed_texture_values() {
    g_tile_limit_w = 512;
    g_tile_limit_h = 256;
    g_mag_filter = 1;
    g_min_filter = 1;
    g_tex_mip_filter = 0;
}

}  // namespace

// Has to run before cfg_apply_bytes, which leaves a rejected field at whatever value it had.
// g_save_mode is not reset here; cfg_load_save_path does that itself.
void cfg_reset_defaults() {
    g_cfg = EngineCfg{};
    g_movie_use_vmr9 = 1;
    g_worker_cap = 4;
    g_scale_mode = 1;
    g_present_filter = 0;
    g_smooth_scale = 1;
    g_gpu_draw = 0;
    g_gpu_present = 0;
    g_disable_dwm = 0;
    g_tex_bpp = 32;
    g_tex_format = 21;
    set_fixed_texture_values();
}

// A field missing from a short file reads as 0, which is a valid value and not a rejected one. An
// empty file therefore does not keep the defaults: it sets the worker cap to 1 and the present
// filter to 3.
void cfg_apply_bytes(const uint8_t* data, size_t size) {
    int32_t f[CFG_FIELD_COUNT];
    read_fields(data, size, f);
    EngineCfg& c = g_cfg;

    if (take(f[0], 0, 1, &c.use_vmr9)) g_movie_use_vmr9 = c.use_vmr9;
    take(f[1], 0, 1, &c.field1);
    take(f[2], 0, 1, &c.allow_sse);
    take(f[3], 0, 1, &c.allow_sse2);
    // This field has no range check: any value other than 0, even a negative one, means several
    // workers.
    c.multi_worker = f[4] != 0;
    g_worker_cap = f[4] == 0 ? 1 : 4;
    take(f[5], 0, 1, &c.field5);
    take(f[6], 0, 1, &c.change_resolution);
    // The table lookup stays in bounds because take has just limited the index to 0..3. A field of
    // 3 (none) gives mode 0.
    if (take(f[7], 0, 3, &c.scale_mode)) g_scale_mode = k_scale_from_field[c.scale_mode];
    if (take(f[8], 0, 3, &c.draw_mode)) {
        const DrawMode& m = k_draw_modes[c.draw_mode];
        g_present_filter = m.filter;
        g_smooth_scale = m.smooth;
        // This can only switch GPU drawing off; no settings field switches it on.
        if (m.gpu_off) g_gpu_draw = 0;
    }
    take(f[9], 0, 1, &c.caption_dblclick_to_script);
    take(f[10], 0, 1, &c.sysvar_121);
    take(f[12], 0, 1, &c.no_hw_vertex);
    if (take(f[13], 0, 1, &c.tex16)) {
        g_tex_bpp = c.tex16 ? 16 : 32;
        g_tex_format = c.tex16 ? 26 : 21;
    }
    take(f[14], 0, 1, &c.tex16_dither);
    take(f[15], 0, 2, &c.field15);
    if (take(f[22], 0, 1, &c.no_composition)) g_disable_dwm = c.no_composition;
    take(f[23], 0, 3, &c.field23);

    // Whatever the file holds.
    set_fixed_texture_values();
    g_gpu_present = 0;
}

uint8_t cfg_save_mode_from_bytes(const uint8_t* data, size_t size) {
    int32_t f[CFG_FIELD_COUNT];
    read_fields(data, size, f);
    uint8_t mode = 0;
    // A value outside 0..3 leaves the 0 set above, which means saving below the working folder.
    take(f[SAVE_MODE_FIELD], 0, 3, &mode);
    return mode;
}

// A missing file is reported and returns -1, on which app_init stops; an empty or short one is
// accepted.
int cfg_load() {
    cfg_reset_defaults();
    std::string bytes;
    if (!read_game_file("kscfg.dat", &bytes, CFG_FILE_BYTES)) {
        err_msgbox("", "設定データファイル [ kscfg.dat ] を読み込めませんでした。");
        return -1;
    }
    cfg_apply_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

// The settings file is optional here: without it the mode stays 0. The application data and
// documents folders must be known before this call, since their paths are copied into the result.
// It returns 0 in every case.
int cfg_load_save_path() {
    std::string bytes;
    g_save_mode = 0;
    if (read_game_file("kssfs.dat", &bytes, CFG_FILE_BYTES))
        g_save_mode = cfg_save_mode_from_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());

    char sub[PATH_BUF];
    // Starts with a backslash because the base folders are joined to it without one, and ends with
    // one so that file names can be appended.
    std::snprintf(sub, sizeof sub, "\\%s_SaveData\\%s\\save\\", SAVE_BRAND, SAVE_TITLE_KEY);
    // Stays -1 for mode 0, which sends that mode into the same fallback as a path that is too
    // long. Otherwise snprintf returns the full length needed, even when it had to cut the text.
    int n = -1;
    switch (g_save_mode) {
        case 1: n = std::snprintf(g_save_dir, PATH_BUF, "%s%s", g_appdata_dir, sub); break;
        case 2: n = std::snprintf(g_save_dir, PATH_BUF, "%s%s", g_documents_dir, sub); break;
        case 3: n = std::snprintf(g_save_dir, PATH_BUF, "%s\\My Games%s", g_documents_dir, sub); break;
        default: break;
    }
    // A folder too long for the path buffer would be a different, cut-off folder: save
    // below the working folder instead.
    if (n < 0 || n >= PATH_BUF) {
        // The mode is put back to 0 so that it agrees with the folder really used.
        g_save_mode = 0;
        std::snprintf(g_save_dir, PATH_BUF, "save\\");
    }
    return 0;
}
