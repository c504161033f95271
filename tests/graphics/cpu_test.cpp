// The feature query through a CPUID double, and the choice of the kernel set.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cfg.h"
#include "graphics/kern.h"
#include "platform/cpu.h"

namespace {

// A processor described by its leaf-1 and extended-leaf registers.
struct FakeCpu {
    // By default CPUID answers up to leaf 1 and 0x80000001 but no feature bit is set, so a test
    // sets just the bits it needs.
    bool has_cpuid = true;
    uint32_t max_leaf = 1;
    uint32_t leaf1_ecx = 0, leaf1_edx = 0;
    uint32_t max_ext = 0x80000001u;
    uint32_t ext_ecx = 0, ext_edx = 0;
};
FakeCpu g_fake;

// A false return leaves r unwritten. Otherwise all four registers (16 bytes) are cleared first, so
// a leaf not handled here reads as zeros and not as stale values.
bool fake_cpuid(uint32_t leaf, uint32_t, uint32_t r[4]) {
    if (!g_fake.has_cpuid) return false;
    std::memset(r, 0, 16);
    if (leaf == 0) r[0] = g_fake.max_leaf;
    if (leaf == 1) {
        r[2] = g_fake.leaf1_ecx;
        r[3] = g_fake.leaf1_edx;
    }
    if (leaf == 0x80000000u) r[0] = g_fake.max_ext;
    if (leaf == 0x80000001u) {
        r[2] = g_fake.ext_ecx;
        r[3] = g_fake.ext_edx;
    }
    return true;
}

class CpuTest : public testing::Test {
   protected:
    void SetUp() override { g_fake = FakeCpu{}; }
    void TearDown() override {
        // kern_select works from the CPUID function and the switches, so these go back first; in
        // the other order the global kernel table would stay chosen for the fake processor in
        // later tests.
        g_kern_cpuid = plat_cpuid;
        g_cfg.allow_sse = g_cfg.allow_sse2 = 1;
        kern_select();
    }
};

TEST_F(CpuTest, QueryReadsEachFlagFromItsBit) {
    // Bits 23 and 26 are MMX and SSE2; bit 25, SSE, stays clear between them, so a flag read from
    // the wrong bit shows.
    g_fake.leaf1_edx = (1u << 23) | (1u << 26);
    g_fake.leaf1_ecx = (1u << 0) | (1u << 19);
    g_fake.ext_edx = 1u << 30;
    g_fake.ext_ecx = 1u << 11;
    CpuFeatures f;
    plat_cpu_query(&f, fake_cpuid);
    EXPECT_EQ(f.mmx, 1u);
    EXPECT_EQ(f.sse, 0u);
    EXPECT_EQ(f.sse2, 1u);
    EXPECT_EQ(f.sse3, 1u);
    EXPECT_EQ(f.ssse3, 0u);
    EXPECT_EQ(f.sse41, 1u);
    EXPECT_EQ(f.sse42, 0u);
    EXPECT_EQ(f.amd3dnow, 0u);
    EXPECT_EQ(f.amd3dnow_ext, 1u);
    EXPECT_EQ(f.sse4a, 0u);
    EXPECT_EQ(f.xop, 1u);

    // Leaves beyond the reported maximum are not read.
    g_fake.max_leaf = 0;
    // The flag registers keep their bits and f is reused, so zeros show that the query respects
    // both maxima and clears old results.
    g_fake.max_ext = 0x80000000u;
    plat_cpu_query(&f, fake_cpuid);
    EXPECT_EQ(f.mmx + f.sse2 + f.sse3 + f.amd3dnow_ext + f.xop, 0u);
}

TEST_F(CpuTest, NoCpuidMeansNoFeaturesAndTheMmxSet) {
    g_fake.has_cpuid = false;
    g_kern_cpuid = fake_cpuid;
    kern_select();
    CpuFeatures zero{};
    EXPECT_EQ(0, std::memcmp(&g_cpu_features, &zero, sizeof zero));
    EXPECT_EQ(g_kern_level, 1);
    EXPECT_EQ(g_kern_avx2, 0);
    EXPECT_EQ(g_kern_table.kern_blend_opacity, kern_set_table(KERN_SET_MMX, false).kern_blend_opacity);
    EXPECT_FALSE(plat_cpu_has_avx2(fake_cpuid));
}

TEST_F(CpuTest, LevelFollowsFlagsAndSwitches) {
    struct Case {
        uint32_t sse, sse2;
        uint8_t allow_sse, allow_sse2;
        uint8_t level;
    };
    // SSE2 present and allowed gives 3, else SSE present and allowed gives 2, else 1. So {1, 1, 0,
    // 1} is 3 with SSE switched off, and {1, 0, 0, 1} falls to 1.
    const Case cases[] = {
        {0, 0, 1, 1, 1}, {1, 0, 1, 1, 2}, {1, 1, 1, 1, 3}, {1, 1, 0, 1, 3},
        {1, 1, 1, 0, 2}, {1, 1, 0, 0, 1}, {0, 1, 1, 1, 3}, {1, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        CpuFeatures f{};
        f.sse = c.sse;
        f.sse2 = c.sse2;
        EXPECT_EQ(kern_choose_level(f, c.allow_sse, c.allow_sse2), c.level)
            << c.sse << c.sse2 << int(c.allow_sse) << int(c.allow_sse2);
    }
    // SSE present but not allowed, SSE2 allowed: the SSE set is installed.
    g_fake.leaf1_edx = (1u << 25) | (1u << 26);
    g_kern_cpuid = fake_cpuid;
    g_cfg.allow_sse = 0;
    kern_select();
    EXPECT_EQ(g_kern_level, 3);
    EXPECT_EQ(g_kern_table.kern_blend_opacity, kern_set_table(KERN_SET_SSE, false).kern_blend_opacity);
}

}  // namespace
