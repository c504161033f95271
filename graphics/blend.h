// The 19 blend modes: row routines by mode and situation, and their lookup tables.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

enum BlendMode : uint8_t {
    BLEND_NORMAL = 0,
    BLEND_ADD,
    BLEND_SUB,
    BLEND_MUL,
    BLEND_DIV,
    BLEND_SCREEN,
    BLEND_LIGHTEN,
    BLEND_DARKEN,
    BLEND_DIFF,
    BLEND_EXCL,
    BLEND_OVERLAY,
    BLEND_DODGE,
    BLEND_BURN,
    BLEND_LINBURN,
    BLEND_HARDLIGHT,
    BLEND_SOFTLIGHT,
    BLEND_VIVIDLIGHT,
    BLEND_LINLIGHT,
    BLEND_PINLIGHT,
};
constexpr int BLEND_MODE_COUNT = 19;

// Rows 0 and 1: (destination row, source row, opacity 0..256, byte count).
using BlendRowFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n);
// Rows 2 and 3: (destination row, source row, mask row, mask level, mask softness, byte count);
// the weights come from g_mask_ramp.
using BlendMaskRowFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t level,
                                int32_t soft, size_t n);

enum BlendRow : uint8_t {
    BLEND_ROW_OPAQUE = 0,
    BLEND_ROW_ALPHA = 1,
    BLEND_ROW_MASK = 2,
    BLEND_ROW_MASK_ALPHA = 3,
};

// One slot of the row table: rows 0 and 1 fill `plain`, rows 2 and 3 fill `masked`.
struct BlendRowSlot {
    BlendRowFn plain;
    BlendMaskRowFn masked;
};
constexpr int BLEND_ROW_SLOTS = 40;
// Slot = mode * 2 + (opacity >> 8). Every slot holds a routine from the start: the spare
// slots 38 and 39 hold the normal mode's, the odd slots of row 3 repeat the even ones.
using BlendRowTable = std::array<std::array<BlendRowSlot, BLEND_ROW_SLOTS>, 4>;
static_assert(BLEND_MODE_COUNT * 2 + 2 == BLEND_ROW_SLOTS, "two slots per mode and the two spare ones");
static_assert(sizeof(BlendRowTable) == 4 * 40 * sizeof(BlendRowSlot), "the row table is 4 rows of 40 slots");
extern BlendRowTable g_blend_row_table;

// The routine for a layer; a mode outside 0..18 draws as normal, opacity is clamped to 0..256.
BlendRowFn blend_row_plain(int row, int mode, int32_t opacity);
BlendMaskRowFn blend_row_masked(int row, int mode, int32_t opacity);

// Lookup tables (row = source s, column = destination d).
extern uint8_t g_blend_lut_add[511];            // [d + s] = min(255, d + s)
extern uint8_t g_blend_lut_sub[511];            // [s - d + 255] = max(0, s - d)
extern uint8_t g_blend_luts[16][256 * 256];     // modes 3..18: [s * 256 + d] = F(s, d)
extern uint16_t g_blend_lut_div16[256][256];    // [c][k] = 256 * k / c, row 0 zero
// Product tables built first: [c][k] = trunc(c * (k - 255) / 255) and / 256; [c][v] = c * v / 255.
extern int16_t g_blend_mul16[257][512];
extern int16_t g_blend_mul16_256[257][512];
extern uint8_t g_blend_mul8[256][256];

// The mask weights of the layer being drawn (built by the compositor before its jobs).
extern int32_t g_mask_ramp[256];

// The three product tables (the start-up table step).
void blend_build_products();
// The division table alone; the kernels need it before the blend tables exist.
void blend_build_div16();
// Row routines and every lookup table; the product tables are built first when missing.
void blend_tables_init();
// Installs the row routines: the vector forms where the kernel level allows SSE2 code.
void blend_fill_row_table();
// The plain routines, the reference the vector rows must match, and the table with the
// vector forms of SSE2 (or AVX2) in place.
BlendRowTable blend_ref_row_table();
BlendRowTable blend_vec_row_table(bool avx2);

// One channel of a mode by its formula: the table builder's definition.
uint8_t blend_formula(int mode, int s, int d);
