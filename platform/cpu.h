// The processor's feature flags, read once through CPUID.
#pragma once
#include <cstdint>

// Eleven flags, 0 or 1, each in its own 4-byte slot.
struct CpuFeatures {
    uint32_t mmx;
    uint32_t amd3dnow;
    uint32_t amd3dnow_ext;
    uint32_t sse;
    uint32_t sse2;
    uint32_t sse3;
    uint32_t ssse3;
    uint32_t sse41;
    uint32_t sse42;
    uint32_t sse4a;
    uint32_t xop;
};

// One CPUID leaf: false when the processor has no CPUID instruction at all.
// regs receives eax, ebx, ecx, edx.
using PlatCpuidFn = bool (*)(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

// The real instruction (or none, off x86).
bool plat_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

// Fills the eleven flags through `cpuid`; no CPUID leaves them all 0.
void plat_cpu_query(CpuFeatures* out, PlatCpuidFn cpuid);

// AVX2 usable: the processor has it and the operating system saves the YMM state.
bool plat_cpu_has_avx2(PlatCpuidFn cpuid);
