// The blend modes' lookup tables and the product tables they are built from.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "graphics/blend.h"

// Fills the lookup tables in a fixed order: the product tables come first because blend_formula
// reads them, and the per-mode tables come last because they are filled from that function.
// blend_tables_init runs the whole sequence; the two smaller builders may be called earlier on
// their own, as each sets a flag that makes a repeat call return at once. Before the products
// exist, blend_formula would read zeros and multiply would give 0.
uint8_t g_blend_lut_add[511];
uint8_t g_blend_lut_sub[511];
uint8_t g_blend_luts[16][256 * 256];
uint16_t g_blend_lut_div16[256][256];
int16_t g_blend_mul16[257][512];
int16_t g_blend_mul16_256[257][512];
uint8_t g_blend_mul8[256][256];
int32_t g_mask_ramp[256];

namespace {
bool s_products_built = false;
bool s_div16_built = false;

int soft_light(int s, int d) {
    double root = std::sqrt(double(256 - d));
    int f;
    if (s < 128) {
        int w = int(16384.0 - root);
        f = d + (((s - 128) * w) >> 15);
    } else if (d <= 32) {
        // The steep weight for dark destinations: s = 255, d = 0 has root 16, so w = 16384 - 16 *
        // 768 = 4096 and f = 127 * 4096 >> 15 = 15.
        int w = int(16384.0 - root * double(768 - 8 * d));
        f = d + (((s - 128) * w) >> 15);
    } else {
        int w = int(16384.0 - root);
        f = d + (((s - 128) * w) >> 16);
    }
    return std::clamp(f, 0, 255);
}
}  // namespace

void blend_build_products() {
    if (s_products_built) return;
    // c runs to 256 because an opacity may be 256, and k - 255 lets a difference down to -255
    // index the row: c = 128, k = 0 gives -128 here and -127 in the /256 table.
    for (int c = 0; c <= 256; ++c)
        for (int k = 0; k < 512; ++k) {
            g_blend_mul16[c][k] = int16_t(c * (k - 255) / 255);  // C division truncates toward zero
            g_blend_mul16_256[c][k] = int16_t(c * (k - 255) / 256);
        }
    for (int c = 0; c < 256; ++c)
        for (int v = 0; v < 256; ++v) g_blend_mul8[c][v] = uint8_t(c * v / 255);
    s_products_built = true;
}

void blend_build_div16() {
    if (s_div16_built) return;
    // Starting at 1 avoids dividing by zero and leaves row 0 at its static zeros; the largest
    // entry, 256 * 255 / 1 = 65280, still fits 16 bits.
    for (int c = 1; c < 256; ++c)
        for (int k = 0; k < 256; ++k) g_blend_lut_div16[c][k] = uint16_t(256 * k / c);
    s_div16_built = true;
}

uint8_t blend_formula(int mode, int s, int d) {
    // Products come from the product tables, as the tables were always built.
    const int16_t* m16 = g_blend_mul16[s];
    int f = 0;
    switch (mode) {
        case BLEND_NORMAL: f = s; break;
        case BLEND_ADD: f = std::min(255, d + s); break;
        case BLEND_SUB: f = std::max(0, s - d); break;
        case BLEND_MUL: f = g_blend_mul8[s][d]; break;
        case BLEND_DIV: f = d == 0 ? (s > 0 ? 255 : 0) : std::min(255, 255 * s / d); break;
        case BLEND_SCREEN: f = s + d - m16[255 + d]; break;
        case BLEND_LIGHTEN: f = std::max(s, d); break;
        case BLEND_DARKEN: f = std::min(s, d); break;
        case BLEND_DIFF: f = std::abs(s - d); break;
        case BLEND_EXCL: f = s + d - 2 * g_blend_mul8[s][d]; break;
        case BLEND_OVERLAY:
            // With s = 100, d = 200 takes the last branch: 400 - 257 + 100 * 112 / 255 = 143 + 43
            // = 186. At d = 128 that branch would give 99, hence the case of its own.
            if (d < 128) f = m16[255 + 2 * d];
            else if (d == 128) f = s;
            else f = 2 * d - 257 + m16[255 + 512 - 2 * d];
            break;
        case BLEND_DODGE: f = std::min(255, 256 * d / (256 - s)); break;
        case BLEND_BURN: f = std::max(0, 255 - 256 * (255 - d) / (s + 1)); break;
        case BLEND_LINBURN: f = std::max(0, d + s - 255); break;
        case BLEND_HARDLIGHT: {
            const int16_t* md = g_blend_mul16[d];
            if (s < 128) f = md[255 + 2 * s];
            else if (s == 128) f = d;
            else f = 255 - (512 - 2 * s) + md[255 + 512 - 2 * s];
            break;
        }
        case BLEND_SOFTLIGHT: f = soft_light(s, d); break;
        case BLEND_VIVIDLIGHT:
            // The ends s = 0 and s = 255 are taken out first because their divisors, 2s and 510 -
            // 2s, would be zero.
            if (s == 0) f = 0;
            else if (s < 128) f = std::max(0, 255 * (d - 255 + 2 * s) / (2 * s));
            else if (s == 255) f = 255;
            else f = std::min(255, 255 * d / (510 - 2 * s));
            break;
        case BLEND_LINLIGHT: f = std::clamp(d + 2 * s - 256, 0, 255); break;
        case BLEND_PINLIGHT: f = s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255); break;
        default: f = s; break;
    }
    return uint8_t(std::clamp(f, 0, 255));
}

void blend_tables_init() {
    blend_build_products();
    // Reads g_kern_level as it stands now, so the level must be chosen before this call.
    blend_fill_row_table();
    blend_build_div16();
    // For s = 200, d = 60 the add index is 260, giving 255, and the subtract index is 395, giving
    // 140.
    for (int x = 0; x <= 510; ++x) {
        g_blend_lut_add[x] = uint8_t(std::min(x, 255));
        g_blend_lut_sub[x] = uint8_t(std::max(0, x - 255));
    }
    for (int mode = BLEND_MUL; mode < BLEND_MODE_COUNT; ++mode)
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d) g_blend_luts[mode - BLEND_MUL][s * 256 + d] = blend_formula(mode, s, d);
}
