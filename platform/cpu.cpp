/*
 * Reads processor features through a CPUID function passed in by the caller, so the same decoding
 * works on the real instruction or on made-up registers. Each query first asks for the highest
 * leaf available and reads further leaves only within that range.
 */
#include "platform/cpu.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KAVRIN_X86 1
#endif

bool plat_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
#ifdef KAVRIN_X86
    // __get_cpuid_max performs the EFLAGS identification-bit test where CPUID may be missing.
    unsigned top = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    if (top == 0) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // A leaf beyond the maximum is answered with zeros, as some processors return another leaf's
    // data for it.
    if (leaf <= top) __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    (void)subleaf;
    (void)regs;
    return false;
#endif
}

void plat_cpu_query(CpuFeatures* out, PlatCpuidFn cpuid) {
    // Cleared first, so every early exit leaves the flags at 0.
    std::memset(out, 0, sizeof *out);
    uint32_t r[4] = {};
    if (!cpuid || !cpuid(0, 0, r)) return;
    if (r[0] >= 1) {
        uint32_t l[4] = {};
        if (cpuid(1, 0, l)) {
            out->mmx = (l[3] >> 23) & 1;
            out->sse = (l[3] >> 25) & 1;
            out->sse2 = (l[3] >> 26) & 1;
            out->sse3 = l[2] & 1;
            out->ssse3 = (l[2] >> 9) & 1;
            out->sse41 = (l[2] >> 19) & 1;
            out->sse42 = (l[2] >> 20) & 1;
        }
    }
    uint32_t e[4] = {};
    // Extended leaves have their own maximum, returned in eax of leaf 0x80000000.
    if (cpuid(0x80000000u, 0, e) && e[0] >= 0x80000001u) {
        uint32_t x[4] = {};
        if (cpuid(0x80000001u, 0, x)) {
            out->amd3dnow = (x[3] >> 31) & 1;
            out->amd3dnow_ext = (x[3] >> 30) & 1;
            out->sse4a = (x[2] >> 6) & 1;
            out->xop = (x[2] >> 11) & 1;
        }
    }
}

bool plat_cpu_has_avx2(PlatCpuidFn cpuid) {
    uint32_t r[4] = {};
    if (!cpuid || !cpuid(0, 0, r) || r[0] < 7) return false;
    uint32_t l1[4] = {};
    if (!cpuid(1, 0, l1)) return false;
    bool osxsave = (l1[2] >> 27) & 1;
    bool avx = (l1[2] >> 28) & 1;
    // Must come before xgetbv, which faults unless the system has enabled it.
    if (!osxsave || !avx) return false;
#ifdef KAVRIN_X86
    // Only the real processor's register state can be asked; a test double without the
    // real instruction never reaches here with both bits set unless it means it.
    if (cpuid == plat_cpuid) {
        uint32_t lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        (void)hi;
        // Bits 1 and 2 stand for saved XMM and YMM state; 7 passes, while 3 has only XMM and
        // fails.
        if ((lo & 6) != 6) return false;
    }
#endif
    uint32_t l7[4] = {};
    if (!cpuid(7, 0, l7)) return false;
    return (l7[1] >> 5) & 1;
}
