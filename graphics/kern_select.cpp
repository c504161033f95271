// The feature query and the choice of the kernel set.
#include "core/cfg.h"
#include "graphics/blend.h"
#include "graphics/kern.h"
#include "graphics/kern_sse2.h"

CpuFeatures g_cpu_features;
uint8_t g_kern_level = 1;
uint8_t g_kern_avx2 = 0;
PlatCpuidFn g_kern_cpuid = plat_cpuid;

void kern_cpu_detect() { plat_cpu_query(&g_cpu_features, g_kern_cpuid); }

uint8_t kern_choose_level(const CpuFeatures& f, uint8_t allow_sse, uint8_t allow_sse2) {
    uint8_t level = 1;  // the MMX flag is not consulted
    if (f.sse && allow_sse) level = 2;
    if (f.sse2 && allow_sse2) level = 3;
    return level;
}

KernTable kern_set_table(KernSet set, bool avx2) {
    KernTable t = kern_sse2_table(set);
    if (avx2) kern_avx2_overlay(&t, set);
    return t;
}

void kern_select() {
    kern_cpu_detect();
    g_kern_level = kern_choose_level(g_cpu_features, g_cfg.allow_sse, g_cfg.allow_sse2);
    KernSet set = g_kern_level == 1 ? KERN_SET_MMX : KERN_SET_SSE;
    // AVX2 forms only where SSE2 code is allowed at all.
    g_kern_avx2 = g_kern_level == 3 && plat_cpu_has_avx2(g_kern_cpuid);
    blend_build_div16();  // the over kernels read it
    g_kern_table = kern_set_table(set, g_kern_avx2 != 0);
}
