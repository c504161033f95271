// The settings files "kscfg.dat" and "kssfs.dat" in the game folder, and the engine
// settings they choose.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int CFG_FIELD_COUNT = 32;

// "kscfg.dat": 32 little-endian int32 fields. Each member holds the value of its field
// once it was in range; unlisted fields are not read.
struct EngineCfg {
    uint8_t use_vmr9 = 1;       // field 0
    uint8_t field1 = 1;         // kept, no effect
    uint8_t allow_sse = 1;      // field 2
    uint8_t allow_sse2 = 1;     // field 3
    uint8_t multi_worker = 1;   // field 4: 0 gives one job worker
    uint8_t field5 = 0;         // kept, no effect
    uint8_t change_resolution = 0;  // field 6
    uint8_t scale_mode = 0;     // field 7 as stored in the file
    uint8_t draw_mode = 0xFF;   // field 8; 0xFF: the file chose none
    uint8_t caption_dblclick_to_script = 0;  // field 9
    uint8_t sysvar_121 = 0;     // field 10: the value of system variable 121
    uint8_t no_hw_vertex = 0;   // field 12
    uint8_t tex16 = 0;          // field 13
    uint8_t tex16_dither = 1;   // field 14
    uint8_t field15 = 0;        // kept, no effect
    uint8_t no_composition = 0; // field 22
    uint8_t field23 = 0;        // kept, no effect
};
extern EngineCfg g_cfg;

// Settings read by other modules, with their built-in defaults.
extern uint8_t g_movie_use_vmr9;  // 1
extern int32_t g_worker_cap;      // 4, or 1
extern uint8_t g_scale_mode;      // 0 none, 1 fit inside, 2 fill, 3 stretch; default 1
extern uint8_t g_present_filter;  // 0
extern uint8_t g_smooth_scale;    // 1
extern uint8_t g_gpu_draw;        // 0
extern uint8_t g_gpu_present;     // 0
// The display device could not be made again: drawing, presenting and scaling go back
// to the CPU's for the rest of the run.
void cfg_device_lost();
extern uint8_t g_disable_dwm;     // 0
extern int32_t g_tex_bpp;         // 32, or 16
extern int32_t g_tex_format;      // 21 (A8R8G8B8), or 26 (A4R4G4B4)
extern int32_t g_tile_limit_w;    // 512
extern int32_t g_tile_limit_h;    // 256
extern uint8_t g_mag_filter;      // 1 linear
extern uint8_t g_min_filter;      // 1 linear
extern uint8_t g_tex_mip_filter;  // 0 point
extern uint8_t g_save_mode;       // 0..3, from "kssfs.dat"

// Puts every setting above back to its built-in default.
void cfg_reset_defaults();
// Applies the bytes of "kscfg.dat" (any length: missing fields read as 0, bytes past the
// 32 fields are ignored).
void cfg_apply_bytes(const uint8_t* data, size_t size);
// The save mode that the bytes of "kssfs.dat" choose (field 21; 0 when out of range or missing).
uint8_t cfg_save_mode_from_bytes(const uint8_t* data, size_t size);
