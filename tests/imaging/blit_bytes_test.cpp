// Blits at every kind of opacity, byte for byte: the source-over blit and the blit that
// also weighs the destination's opacity, at source opacity 256, 128 and 0 and
// destination opacity 256 and 100, over a 2 x 2 fixture. The bytes were worked out by
// hand from the over kernels' integer formulas (below), on bare records under every
// kernel definition and once through the drawing command of a real game.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/err.h"
#include "core/tree.h"
#include "graphics/blend.h"
#include "graphics/kern.h"
#include "imaging/draw.h"
#include "script/vm.h"
#include "tests/imaging/bare_obj.h"
#include "tests/support/game_commands.h"
#include "tests/support/game_fixture.h"
#include "tests/support/png_writer.h"

namespace {

// Source over destination, pixel by pixel: an opaque pixel over an opaque one, a half
// transparent one over a mostly opaque one, a transparent one, and a faint one over a
// transparent destination. Transparent pixels are grey, as every decoded image has them.
const std::vector<uint32_t> k_src = {bgra(200, 100, 0, 255), bgra(0, 50, 250, 128), bgra(128, 128, 128, 0),
                                     bgra(255, 255, 255, 64)};
const std::vector<uint32_t> k_dst = {bgra(40, 80, 120, 255), bgra(100, 150, 200, 200), bgra(60, 60, 60, 90),
                                     bgra(128, 128, 128, 0)};

// Formulas, with s/d the source/destination bytes, sA/dA their alphas, a and b opacities,
// ">>" flooring and "/" truncating:
//   over (blit at 256):        A = dA + sA - dA*sA/255, c = 256*sA/A (0 when A = 0),
//                              colour d + (((s - d) * c) >> 8)
//   over at a (blit below):    A = dA + a*(sA - dA*sA/255)/256, c as above,
//                              colour d + (((s - d) * a * c) >> 16)
//   over_dst at a (blitdst at source 256): dA := (a*dA) >> 8, then over
//   over_two a, b (blitdst below 256): dA' = (a*dA) >> 8,
//                              A = dA' + ((b * (sA - ((dA' * (sA + 1)) >> 8))) >> 8),
//                              colour d + ((((s - d) * b) >> 8) * sA) / (A + 1)
// Worked examples: blit at 256, pixel 1: A = 200 + 128 - 100 = 228, c = 32768/228 = 143,
// blue 100 + (-14300 >> 8) = 44. Blitdst at 128 over opacity 100, pixel 0: dA' = 99,
// A = 99 + ((128 * 156) >> 8) = 177, red 120 + (-60 * 255) / 178 = 120 - 85 = 35.
// Blitdst at 0 still weighs the destination's alpha by its opacity and leaves colours.
struct BlitCase {
    bool dst_op;  // blitdst
    int16_t src_opacity, dst_opacity;
    uint8_t has_alpha;  // the destination's flag afterwards, from 0
    uint32_t want[4];
};
const BlitCase k_cases[] = {
    {false, 256, 256, 1, {bgra(200, 100, 0, 255), bgra(44, 94, 227, 228), bgra(60, 60, 60, 90), bgra(255, 255, 255, 64)}},
    {false, 256, 100, 1, {bgra(200, 100, 0, 255), bgra(44, 94, 227, 228), bgra(60, 60, 60, 90), bgra(255, 255, 255, 64)}},
    {false, 128, 256, 1, {bgra(120, 90, 60, 255), bgra(70, 120, 214, 214), bgra(60, 60, 60, 90), bgra(255, 255, 255, 32)}},
    {false, 128, 100, 1, {bgra(120, 90, 60, 255), bgra(70, 120, 214, 214), bgra(60, 60, 60, 90), bgra(255, 255, 255, 32)}},
    // Opacity 0 draws nothing and leaves the destination's flag alone.
    {false, 0, 256, 0, {bgra(40, 80, 120, 255), bgra(100, 150, 200, 200), bgra(60, 60, 60, 90), bgra(128, 128, 128, 0)}},
    {false, 0, 100, 0, {bgra(40, 80, 120, 255), bgra(100, 150, 200, 200), bgra(60, 60, 60, 90), bgra(128, 128, 128, 0)}},
    {true, 256, 256, 1, {bgra(200, 100, 0, 255), bgra(44, 94, 227, 228), bgra(60, 60, 60, 90), bgra(255, 255, 255, 64)}},
    {true, 256, 100, 1, {bgra(200, 100, 0, 255), bgra(23, 73, 238, 167), bgra(60, 60, 60, 35), bgra(255, 255, 255, 64)}},
    {true, 128, 256, 1, {bgra(119, 89, 61, 255), bgra(71, 121, 214, 214), bgra(60, 60, 60, 90), bgra(250, 250, 250, 32)}},
    {true, 128, 100, 1, {bgra(154, 94, 35, 177), bgra(48, 98, 226, 122), bgra(60, 60, 60, 35), bgra(250, 250, 250, 32)}},
    {true, 0, 256, 1, {bgra(40, 80, 120, 255), bgra(100, 150, 200, 200), bgra(60, 60, 60, 90), bgra(128, 128, 128, 0)}},
    {true, 0, 100, 1, {bgra(40, 80, 120, 99), bgra(100, 150, 200, 78), bgra(60, 60, 60, 35), bgra(128, 128, 128, 0)}},
};

std::string name(const BlitCase& c) {
    return std::string(c.dst_op ? "blitdst" : "blit") + " source " + std::to_string(c.src_opacity) + " destination " +
           std::to_string(c.dst_opacity);
}

class BlitBytes : public ::testing::Test {
protected:
    KernTable saved_{};
    void SetUp() override {
        kern_select();
        blend_tables_init();
        saved_ = g_kern_table;
    }
    void TearDown() override { g_kern_table = saved_; }
};

TEST_F(BlitBytes, EveryOpacityUnderEveryKernelDefinition) {
    std::vector<std::pair<std::string, KernTable>> tables = {{"installed", g_kern_table}};
    for (KernSet set : {KERN_SET_MMX, KERN_SET_SSE}) {
        const std::string set_name = set == KERN_SET_MMX ? "MMX set" : "SSE set";
        tables.push_back({"plain " + set_name, kern_ref_table(set)});
        tables.push_back({"vector " + set_name, kern_set_table(set, false)});
        if (g_kern_avx2) tables.push_back({"AVX2 " + set_name, kern_set_table(set, true)});
    }
    for (const auto& [table_name, table] : tables) {
        g_kern_table = table;
        for (const BlitCase& c : k_cases) {
            SCOPED_TRACE(table_name + ": " + name(c));
            BareObj src(2, 2, k_src), dst(2, 2, k_dst);
            src.attr.opacity = c.src_opacity;
            dst.attr.opacity = c.dst_opacity;
            dst.attr.has_alpha = 0;
            const int rc = c.dst_op ? cg_blit_over_dst(&src.node, &dst.node, 0, 0) : cg_blit_over(&src.node, &dst.node, 0, 0);
            ASSERT_EQ(rc, 0);
            expect_pixels(dst.all(), std::vector<uint32_t>(std::begin(c.want), std::end(c.want)), 2);
            EXPECT_EQ(dst.attr.has_alpha, c.has_alpha);
            expect_pixels(src.all(), k_src, 2);  // the source is only read
        }
    }
}

// The same table through the drawing command of a game: layers loaded from PNG files
// with their opacities set by the layer command, one destination per case.
class BlitGame : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        kern_select();
        blend_tables_init();
    }
};

const char* const k_header =
    "set window 128 128\n"
    "set image_ext 1\n"
    CG_COMMAND_LINE
    DRAW_COMMAND_LINE
    "command 30 hold\n"
    "command 31 pause\n"
    "script main\n"
    "*SYSTEM_START\n";

TEST_F(BlitGame, EveryOpacityThroughTheDrawingCommand) {
    put("s.png", png_rgba(2, 2, [](int x, int y) { return k_src[size_t(y) * 2 + size_t(x)]; }));
    put("d.png", png_rgba(2, 2, [](int x, int y) { return k_dst[size_t(y) * 2 + size_t(x)]; }));
    std::string body;
    for (int op : {256, 128, 0})
        body += "  cg \"s" + std::to_string(op) + "\", priority=1, file=\"s.png\", opacity=" + std::to_string(op) + "\n";
    for (size_t i = 0; i < std::size(k_cases); ++i) {
        const BlitCase& c = k_cases[i];
        const std::string d = "d" + std::to_string(i);
        body += "  cg \"" + d + "\", priority=1, file=\"d.png\", opacity=" + std::to_string(c.dst_opacity) + "\n";
        body += "  draw \"s" + std::to_string(c.src_opacity) + "\", dst=\"" + d + "\", " +
                (c.dst_op ? "blitdst" : "blit") + "=1\n";
    }
    ASSERT_NO_FATAL_FAILURE(start_game(k_header, body, 128, 128));
    show_window0();
    pass();
    ASSERT_EQ(g_vm_last_error, 0u) << g_err_message;
    for (size_t i = 0; i < std::size(k_cases); ++i) {
        const BlitCase& c = k_cases[i];
        SCOPED_TRACE(name(c));
        ObjNode* n = tree_find(g_layer_root, ("W0/d" + std::to_string(i)).c_str(), 0);
        ASSERT_NE(n, nullptr);
        const ObjAttr* a = static_cast<const ObjAttr*>(n->payload);
        ASSERT_EQ(a->width, 2);
        std::vector<uint32_t> got(4);
        std::memcpy(got.data(), a->base_pixels, 16);
        expect_pixels(got, std::vector<uint32_t>(std::begin(c.want), std::end(c.want)), 2);
    }
}

}  // namespace
