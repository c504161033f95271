// The vector blend rows against the plain rows: every slot at every small width and at odd
// addresses, and over the whole byte domain in every lane.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/blend.h"
#include "graphics/kern.h"

namespace {

// Runs the reference row table and a vector row table on equal input and requires equal bytes. A
// slot where both tables hold the same routine is skipped, so only true vector rows are compared.
// One test varies width, address and opacity and watches the bytes around the row, a second goes
// through all byte pairs, and the last checks which table was installed. The mask ramp is a global
// that both drawing tests fill before they start.
struct VecCase {
    bool avx2;
    const char* name() const { return avx2 ? "AVX2" : "SSE2"; }
};

std::vector<VecCase> vec_cases() {
    std::vector<VecCase> v = {{false}};
    // AVX2 rows are tried only where the processor has the instructions; elsewhere calling them
    // would stop the program with an illegal instruction.
    if (plat_cpu_has_avx2(plat_cpuid)) v.push_back({true});
    return v;
}

// Bytes that favour the ends of the range, where rounding and saturation go wrong.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        // A quarter of the bytes are 0, a quarter 255 and an eighth 128. The rest take bits 8 to
        // 15, which have no part in the choice, so they spread over the whole byte range.
        uint32_t r = rng();
        b = (r & 3) == 0 ? 0 : (r & 3) == 1 ? 255 : (r & 7) == 2 ? 128 : uint8_t(r >> 8);
    }
    return v;
}

// Weights below zero, 0, 1, 256, past 256 and between.
void random_ramp(std::mt19937& rng) {
    // The last choice runs from 0 to 257. Weights above 256 carry a result past the blended
    // colour, and the vector rows must still give the same byte as the plain ones there.
    for (auto& w : g_mask_ramp) {
        uint32_t r = rng() % 8;
        w = r == 0 ? 0 : r == 1 ? 1 : r == 2 ? -40 : r == 3 ? 256 : r == 4 ? 300 : int32_t(rng() % 258);
    }
}

// The row decides which member of the slot is called. Masked rows get the same 128 and 64 from
// both tables, so those arguments cannot cause a difference.
void run(const BlendRowTable& t, int row, int slot, uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t a,
         size_t n) {
    if (row < BLEND_ROW_MASK) t[row][slot].plain(d, s, a, n);
    else t[row][slot].masked(d, s, m, 128, 64, n);
}

bool replaced(const BlendRowTable& ref, const BlendRowTable& vec, int row, int slot) {
    return row < BLEND_ROW_MASK ? ref[row][slot].plain != vec[row][slot].plain
                                : ref[row][slot].masked != vec[row][slot].masked;
}

class BlendVecTest : public testing::Test {
   protected:
    void SetUp() override {
        // The kernels are selected first because the rows that go into the table depend on the
        // level this sets.
        kern_select();
        blend_tables_init();
    }
};

TEST_F(BlendVecTest, VectorRowsMatchThePlainRowsAtEveryWidthAndAddress) {
    std::mt19937 rng(21);
    random_ramp(rng);
    const int32_t opacities[] = {0, 1, 77, 128, 129, 255, 256};
    const size_t dst_offsets[] = {0, 1, 3, 6};
    const size_t src_offsets[] = {0, 5};
    // 73 bytes are two 32-byte blocks, or four of 16, with 9 left over, so the widths cover block
    // loops and tails, including lengths that are not whole pixels.
    constexpr size_t kMaxN = 73;
    // Room on both sides of the row. The largest offset is 7, for the mask, which still leaves 33
    // bytes behind it.
    constexpr size_t kPad = 40;
    const BlendRowTable ref = blend_ref_row_table();
    for (const VecCase& vc : vec_cases()) {
        const BlendRowTable vec = blend_vec_row_table(vc.avx2);
        int seen = 0;
        for (int row = 0; row < 4; ++row)
            for (int slot = 0; slot < BLEND_ROW_SLOTS; ++slot) {
                if (!replaced(ref, vec, row, slot)) continue;
                ++seen;
                for (size_t n = 0; n <= kMaxN; ++n)
                    for (size_t od : dst_offsets)
                        for (size_t os : src_offsets)
                            for (int32_t a : opacities) {
                                // Rows 0 and 1 read the opacity; the odd slots serve only 256.
                                if ((row >= BLEND_ROW_MASK || (slot & 1)) && a != 256) continue;
                                auto d0 = random_bytes(rng, kMaxN), s0 = random_bytes(rng, kMaxN),
                                     m0 = random_bytes(rng, kMaxN);
                                auto want = d0;
                                run(ref, row, slot, want.data(), s0.data(), m0.data(), a, n);
                                // The margins hold random bytes, so a stray write is unlikely to
                                // match what was there. The copy taken as before, once the row is
                                // in place, is what the margins are checked against.
                                auto dst = random_bytes(rng, kMaxN + 2 * kPad);
                                std::vector<uint8_t> src(kMaxN + 2 * kPad), mask(kMaxN + 2 * kPad);
                                std::memcpy(dst.data() + kPad + od, d0.data(), kMaxN);
                                std::memcpy(src.data() + kPad + os, s0.data(), kMaxN);
                                std::memcpy(mask.data() + kPad + os + 2, m0.data(), kMaxN);
                                auto before = dst;
                                uint8_t* dp = dst.data() + kPad + od;
                                run(vec, row, slot, dp, src.data() + kPad + os, mask.data() + kPad + os + 2, a, n);
                                ASSERT_EQ(0, std::memcmp(dp, want.data(), n))
                                    << vc.name() << " row " << row << " slot " << slot << " n=" << n << " dst+"
                                    << od << " src+" << os << " a=" << a;
                                ASSERT_EQ(0, std::memcmp(dst.data(), before.data(), kPad + od));
                                ASSERT_EQ(0, std::memcmp(dp + n, before.data() + kPad + od + n,
                                                         dst.size() - (kPad + od + n)))
                                    << vc.name() << " row " << row << " slot " << slot << " wrote past n=" << n;
                            }
            }
        // Without this count the test would pass with nothing compared if the vector table were
        // equal to the reference.
        EXPECT_GT(seen, 0) << vc.name() << " installs no vector row";
    }
}

// Every pair of source and destination bytes, shifted through all four lanes of a pixel.
TEST_F(BlendVecTest, VectorRowsMatchOverTheWholeByteDomain) {
    std::mt19937 rng(23);
    random_ramp(rng);
    constexpr size_t kPairs = 65536;
    std::vector<uint8_t> src(kPairs + 64), dst(kPairs + 64), mask(kPairs + 64);
    // The source byte changes every 256 bytes while the destination runs through all its values,
    // so 65536 bytes hold each pair once.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i >> 8);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = uint8_t(i * 7 + (i >> 8));
    const BlendRowTable ref = blend_ref_row_table();
    for (const VecCase& vc : vec_cases()) {
        const BlendRowTable vec = blend_vec_row_table(vc.avx2);
        for (int row = 0; row < 4; ++row)
            for (int slot = 0; slot < BLEND_ROW_SLOTS; ++slot) {
                if (!replaced(ref, vec, row, slot)) continue;
                for (size_t lane = 0; lane < 4; ++lane) {
                    // Each step of lane moves a pair one byte back. Source 5 over destination 9 is
                    // at index 1289, the second byte of a pixel, for lane 0, and at 1288, the
                    // first byte, for lane 1.
                    for (size_t i = 0; i < dst.size(); ++i) dst[i] = uint8_t(i + lane);
                    for (int32_t a : {77, 128, 255, 256}) {
                        // Even slots of rows 0 and 1 run only below 256 here; odd slots and masked
                        // rows run only at 256.
                        if ((row >= BLEND_ROW_MASK || (slot & 1)) != (a == 256)) continue;
                        // 65536 bytes are whole blocks. The other lengths leave a tail of 3 bytes,
                        // less than a pixel, or of 7, a pixel and 3 bytes.
                        for (size_t n : {kPairs, kPairs + 3, kPairs + 7}) {
                            auto want = dst, got = dst;
                            run(ref, row, slot, want.data(), src.data(), mask.data(), a, n);
                            run(vec, row, slot, got.data(), src.data(), mask.data(), a, n);
                            // Whole buffers are compared, so a write into the bytes kept past n
                            // fails as well.
                            ASSERT_EQ(want, got) << vc.name() << " row " << row << " slot " << slot
                                                 << " lane " << lane << " a=" << a << " n=" << n;
                        }
                    }
                }
            }
    }
}

// The installed table carries the vector rows exactly when SSE2 code is allowed.
TEST_F(BlendVecTest, InstalledRowsFollowTheKernelLevel) {
    const BlendRowTable ref = blend_ref_row_table();
    // Level 3 is the one that brings in vector rows, and g_kern_avx2 then chooses between the two
    // sets. At any other level the installed table must equal the reference, slot for slot.
    const BlendRowTable want = g_kern_level == 3 ? blend_vec_row_table(g_kern_avx2 != 0) : ref;
    for (int row = 0; row < 4; ++row)
        for (int slot = 0; slot < BLEND_ROW_SLOTS; ++slot) {
            EXPECT_EQ(want[row][slot].plain, g_blend_row_table[row][slot].plain) << row << " " << slot;
            EXPECT_EQ(want[row][slot].masked, g_blend_row_table[row][slot].masked) << row << " " << slot;
        }
}

}  // namespace
