// The CPU kernels: memory routines and the pixel mixes of the blend rows, in two sets
// that differ only in rounding ("MMX" and "SSE"), installed once into g_kern_table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

using KernRowFn = void (*)(uint8_t* dst, const uint8_t* src, size_t n);
using KernRowOpFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t a, size_t n);

// Slots 7..32 in order. Counts are bytes; per-pixel kernels use n / 4 pixels. Opacity
// arguments are clamped to 0..256.
struct KernTable {
    void (*kern_zero)(void* dst, size_t n);                                         // 7
    void (*kern_fill_bytes)(void* dst, size_t n, uint32_t value);                   // 8
    void (*kern_fill_pixels)(void* dst, size_t n, uint32_t pixel);                  // 9
    void (*kern_copy)(void* dst, const void* src, size_t n);                        // 10
    KernRowOpFn kern_blend_opacity;                                                 // 11
    KernRowFn kern_blend_alpha;                                                     // 12
    KernRowOpFn kern_blend_alpha_opacity;                                           // 13
    void (*kern_mask_transition)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t level,
                                 int32_t soft, size_t n);                           // 14
    void (*kern_crossfade)(uint8_t* out, const uint8_t* r1, const uint8_t* r2, int32_t a, size_t n);  // 15
    KernRowFn kern_add_sat;                                                         // 16
    KernRowOpFn kern_add_opacity;                                                   // 17
    KernRowFn kern_add_alpha;                                                       // 18
    KernRowOpFn kern_add_alpha_opacity;                                             // 19
    KernRowFn kern_sub_sat;                                                         // 20
    KernRowFn kern_mul;                                                             // 21
    KernRowFn kern_screen;                                                          // 22
    KernRowOpFn kern_screen_opacity;                                                // 23
    KernRowFn kern_max;                                                             // 24
    KernRowFn kern_min;                                                             // 25
    KernRowFn kern_linear_burn;                                                     // 26
    KernRowFn kern_linear_light;                                                    // 27
    void (*kern_half_average)(uint8_t* dst, const uint8_t* src, size_t pitch_px, size_t count);  // 28
    KernRowFn kern_over;                                                            // 29
    KernRowOpFn kern_over_opacity;                                                  // 30
    KernRowOpFn kern_over_dst_opacity;                                              // 31
    void (*kern_over_two_opacity)(uint8_t* dst, const uint8_t* src, int32_t a, int32_t b, size_t n);  // 32
};

constexpr int KERN_FIRST_SLOT = 7;
constexpr int KERN_SLOT_COUNT = 26;
static_assert(sizeof(KernTable) == KERN_SLOT_COUNT * sizeof(void*), "one entry per kernel slot, 7 to 32");
static_assert(KERN_FIRST_SLOT + KERN_SLOT_COUNT - 1 == 32, "the kernel slots end at 32");

enum KernSet : uint8_t { KERN_SET_MMX = 0, KERN_SET_SSE = 1 };

// Holds the MMX set until kern_select runs, so no slot is ever empty.
extern KernTable g_kern_table;
extern CpuFeatures g_cpu_features;
extern uint8_t g_kern_level;  // 1 MMX set, 2 SSE set (allowed SSE), 3 SSE set (allowed SSE2)
extern uint8_t g_kern_avx2;   // the AVX2 forms of the SSE set are installed
// The CPUID source of kern_cpu_detect; tests replace it.
extern PlatCpuidFn g_kern_cpuid;

void kern_cpu_detect();
void kern_select();
// The level that features and the two switches choose (1, 2 or 3).
uint8_t kern_choose_level(const CpuFeatures& f, uint8_t allow_sse, uint8_t allow_sse2);

// The installed routines of one set: SSE2 code, with AVX2 forms where asked for.
KernTable kern_set_table(KernSet set, bool avx2);
// The plain C++ definition of each set, the reference the vector code must match.
KernTable kern_ref_table(KernSet set);
