// The drawing command through writer-built games: images loaded by the layer command
// from PNG files, the drawing command run from the script, and the records (or the
// composed root) read back. The entries later modules fill are spied.
#include <cstring>
#include <filesystem>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these predefined macros. The macro defined here picks which
// heap counter heap_in_use() reads; when neither branch defines it, the later #if takes the
// unknown name as 0 and uses malloc.h.
#define KAVRIN_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang answers through __has_feature instead. The check is nested inside defined(__has_feature)
// because a preprocessor without that operator could not parse both in one condition.
#define KAVRIN_SANITIZER_ALLOCATOR 1
#endif
#endif
#if KAVRIN_SANITIZER_ALLOCATOR
// The sanitizer runtime's count (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/res.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/blend.h"
#include "graphics/comp.h"
#include "graphics/gif_decode.h"
#include "graphics/img_decode.h"
#include "graphics/kern.h"
#include "imaging/cg.h"
#include "imaging/draw.h"
#include "imaging/effects.h"
#include "imaging/font.h"
#include "imaging/resize.h"
#include "imaging/rotate.h"
#include "script/vm.h"
#include "tests/graphics/decode_fixture.h"
#include "tests/support/fake_font.h"
#include "tests/support/game_commands.h"
#include "tests/support/game_fixture.h"
#include "tests/support/png_writer.h"
#include "tests/support/temp_dir.h"

namespace {

// Put before the body of each test by run(). It ends at the start label, so a body begins directly
// with indented command lines. The window size matches the one run() gives start_game, "pause" is
// what bodies use to split their work over several passes, and chr supplies single bytes that a
// script string cannot spell, such as chr[0x82].
const char* const k_header =
    "set window 128 128\n"
    "set image_ext 1\n"
    CG_COMMAND_LINE
    DRAW_COMMAND_LINE
    "command 30 hold\n"
    "command 31 pause\n"
    "str chr[256] id 127\n"
    "script main\n"
    "*SYSTEM_START\n";

// A 1 x 1 GIF of two frames, each a graphic control block and one image block of
// colour index 0 (LZW: clear, 0, end).
const std::vector<uint8_t> k_two_frame_gif = {
    'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
    0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
    0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
    0x3B,
};

// Bytes the process holds on its heap, as its allocator counts them.
size_t heap_in_use() {
#if KAVRIN_SANITIZER_ALLOCATOR
    // The sanitizer replaces malloc, so glibc's own statistics would not see the blocks it hands
    // out.
    return __sanitizer_get_current_allocated_bytes();
#else
    // Two figures are needed: uordblks counts the blocks in use inside the arenas, hblkhd the
    // large ones that malloc maps on their own. A large table may land in either, so leaving one
    // out could hide its release.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// An opaque pixel that tells every position apart.
uint32_t tag(int x, int y) { return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x * 7 + y) & 0xFF); }

// What the spied entries saw.
struct Spy {
    // An empty name means that no entry was called since the last reset. A call overwrites the
    // whole record, so after several drawing commands it tells about the last call alone.
    std::string entry;
    int32_t mode = 0;
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, w = 0, h = 0, value = 0;
    // Both are the flags as the command passed them; dst_given is kept apart from dst, which says
    // whether a destination node really arrived.
    uint8_t dst_given = 0, fill = 0;
    bool dst = false;
} g_spy;

// The order must follow the members of DrawOps: resize, rotate, smooth rotate, effect, paste,
// capture, the same order run() uses for the real entries. The spies report success (0) and touch
// no pixels, so a change seen in a layer while they are installed comes from the drawing command
// itself.
const DrawOps k_spies = {
    [](ObjNode*, ObjNode* d, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t w, int64_t h, uint8_t given,
       int32_t mode) {
        // The record is filled by position: entry, mode, x1, y1, x2, y2, w, h, value, dst_given,
        // fill, dst. A new field in Spy has to go at the end or into all of these lists.
        g_spy = {"resize", mode, x1, y1, x2, y2, w, h, 0, given, 0, d != nullptr};
        return 0;
    },
    [](ObjNode*, ObjNode* d, int64_t angle, uint8_t given, int32_t variant) {
        // A rotation has no rectangle or size: its variant is stored as the mode and its angle as
        // the value.
        g_spy = {"rotate", variant, 0, 0, 0, 0, 0, 0, angle, given, 0, d != nullptr};
        return 0;
    },
    [](ObjNode*, ObjNode* d, int64_t angle, uint8_t given) {
        g_spy = {"rotate_smooth", 0, 0, 0, 0, 0, 0, 0, angle, given, 0, d != nullptr};
        return 0;
    },
    [](int32_t mode, ObjNode*, ObjNode* d, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t value, int64_t,
       uint8_t given, uint8_t fill) {
        // The second value of an effect is not recorded, so tests that depend on it need the real
        // entries.
        g_spy = {"effect", mode, x1, y1, x2, y2, 0, 0, value, given, fill, d != nullptr};
        return 0;
    },
    [](ObjNode*, ObjNode* d) {
        g_spy = {"paste", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, d != nullptr};
        return 0;
    },
    [](ObjNode*, ObjNode* d) {
        g_spy = {"capture", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, d != nullptr};
        return 0;
    },
};

// Runs small scripts against the drawing command. A test writes its images with put(), calls run()
// with a script body, then reads either g_spy (which entry was called, with what) or the pixels of
// the layers. By default the entries are spies; setting real_ops_ before run() makes the pixel
// modules do the work.
class DrawGame : public GameFixture {
protected:
    FakeFontScope fonts_;
    // Set by the first run(), so that a later one in the same test knows it has to tear the
    // previous game down first.
    bool ran_ = false;
    bool real_ops_ = false;  // the pixel modules' entries instead of the spies

    // Also called by run() between two games of one test, so it has to bring back all that a game
    // may have changed: the spies, the record and the redraw flag.
    void SetUp() override {
        GameFixture::SetUp();
        kern_select();
        blend_tables_init();
        // The face has to be there before font_list_build() makes its list.
        fake_font().faces = {{"F0", 0, 2}};
        font_list_build();
        g_draw_ops = k_spies;
        g_spy = Spy{};
        g_gpu_redraw = 0;
    }
    void TearDown() override {
        // g_draw_ops is a global that outlives the fixture; without this, tests outside it would
        // keep calling the spies.
        g_draw_ops = g_draw_ops_defaults;
        GameFixture::TearDown();
    }

    // Builds the game, starts it and runs `passes` script passes, composing window 0
    // after each (the last one only with compose_last) and resetting the dirty state in
    // between.
    void run(const std::string& body, int passes = 1, bool compose_last = true) {
        // A test may run several games: each starts from a clean engine.
        if (ran_) {
            // The qualified effect of these two calls is the full cycle of the fixture, base class
            // included. Layer pointers taken from the previous game must not be used after it;
            // fetch them again with layer().
            TearDown();
            SetUp();
        }
        ran_ = true;
        if (real_ops_) resize_register_jobs();
        // This must come after the possible SetUp() above, which installs the spies again. Paste
        // and capture keep their default entries even here.
        if (real_ops_)
            g_draw_ops = {cg_resize, cg_rotate, cg_rotate_smooth, cg_effect_apply, g_draw_ops_defaults.paste_sprite,
                          g_draw_ops_defaults.capture};
        start_game(k_header, body, 128, 128);
        // The record is needed for composing, and it exists only once the game has been started.
        WindowRec* w0 = show_window0();
        for (int p = 0; p < passes; ++p) {
            // The first pass keeps the dirty state left by the start; later ones begin clean, so
            // what is marked afterwards was marked by that pass.
            if (p > 0) comp_dirty_reset_all();
            pass();
            if (p + 1 < passes || compose_last) {
                // Composing hands back the quit flag, which is 1 after a script error, so cases
                // that expect an error pass here too. A failing ASSERT leaves only run(), not the
                // test that called it.
                ASSERT_EQ(comp_window(w0), g_quit.load());
            }
        }
    }
    // Layers hang below the window's node, so "s" is looked up as "W0/s". A name that does not
    // exist gives null, which the fills test relies on.
    ObjNode* node(const char* name) { return tree_find(g_layer_root, (std::string("W0/") + name).c_str(), 0); }
    // Gives null for a layer that does not exist. A layer that exists may still have no image: its
    // base_pixels is then null.
    ObjAttr* layer(const char* name) {
        ObjNode* n = node(name);
        return n ? static_cast<ObjAttr*>(n->payload) : nullptr;
    }
    // Reads the layer's own image, before tone; px() reads the shown copy. Pixels are four bytes,
    // blue first, so the loaded word is 0xAARRGGBB: in an image 8 wide, (2, 1) lies at byte (1 * 8
    // + 2) * 4 = 40. Nothing is checked, so the image must exist and contain the position.
    static uint32_t base_px(const ObjAttr* a, int x, int y) {
        return le_load32(a->base_pixels + (size_t(y) * size_t(a->width) + size_t(x)) * 4);
    }
};

// One game per line of the table. The mode shows how the command folds an operation's own number
// into it: rlin=2 arrives as 22, rlan=3 as 53, rot=3 as 13 and fillargb=2 as CG_FX_FILL + 2, while
// rnear=1 arrives as 10.
TEST_F(DrawGame, OneTableChoosesTheOperationAndChecksItsArguments) {
    put("s.png", png_rgba(64, 32, tag));
    put("d.png", png_rgba(8, 8, tag));
    struct Case {
        const char* args;
        const char* entry;  // "" none
        int32_t mode;
        uint32_t error;
    } cases[] = {
        {"tone=1, value=128", "effect", CG_FX_TONE, 0},
        {"tone=1, blur=1, blit=1, dst=\"d\"", "effect", CG_FX_TONE, 0},  // the first present decides
        {"bright=1, value=300", "", 0, 101000},
        {"tone=1, value=257", "", 0, 101000},
        {"tone=1, value=-1", "", 0, 101000},
        {"tone=1, value=0x100000080", "effect", CG_FX_TONE, 0},  // only the low 32 bits count
        {"flip=1, value=2", "", 0, 101000},
        {"colour=1, value=0xFFFFFF", "effect", CG_FX_COLOUR, 0},
        {"waveh=1, value=-5", "effect", CG_FX_WAVE_H, 0},
        {"rnear=1, w=10, h=20", "resize", 10, 0},
        {"rlin=2, w=10, h=20", "resize", 22, 0},
        {"rlan=3, hw=1000, hh=200", "resize", 53, 0},
        {"rcub=1, w=10", "", 0, 101000},  // no height
        {"rsup=1, w=8193, h=5", "", 0, 101000},
        {"rot=3, value=90", "rotate", 13, 0},
        {"rots=1, value=45", "rotate_smooth", 0, 0},
        {"rot=1, x1=0", "", 0, 101282},
        {"mosaic=1, y2=3", "", 0, 101283},
        {"scatter=1, x2=3", "", 0, 101284},
        {"swap=1, x1=1, dst=\"d\"", "", 0, 101281},
        {"swapall=1", "", 0, 101297},
        {"copy=1", "", 0, 101296},
        {"copy=1, dst=\"d\"", "effect", CG_FX_COPY, 0},
        {"copyall=1, dst=\"d\"", "effect", CG_FX_COPY_ALL, 0},
        {"blit=1", "", 0, 101298},
        {"none37=1", "", 0, 101298},
        {"trim=1, value=16", "", 0, 101000},
        {"fillargb=2, dst=\"d\"", "effect", CG_FX_FILL + 2, 0},
        {"ramp=1", "effect", CG_FX_ALPHA_RAMP, 0},
        {"paste=1", "", 0, 0},  // no destination, nothing to paste into
        {"paste=1, dst=\"d\"", "paste", 0, 0},
        {"capture=1", "", 0, 0},
        {"capture=1, dst=\"d\"", "capture", 0, 0},
        {"dst=\"d/\"", "", 0, 101291},  // a folder path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Both layers are loaded before the drawing command, so an error or a missing call comes
        // from the arguments under test and not from an absent image.
        run(std::string("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"d.png\"\n  draw \"s\", ") + c.args + "\n");
        EXPECT_EQ(g_spy.entry, c.entry);
        EXPECT_EQ(g_spy.mode, c.mode);
        EXPECT_EQ(g_vm_last_error, c.error) << g_err_message;
        // An argument error stops the game as well as setting the error number.
        EXPECT_EQ(g_quit.load(), c.error ? 1 : 0);
    }
}

TEST_F(DrawGame, FillsMarkTheDestinationTransparentAndPastesRedraw) {
    put("s.png", png_rgba(4, 4, tag));
    // The first command runs before "s" is loaded, which is the missing source checked below. The
    // effect entry is a spy, so the alpha flags of "d" and "e" are the command's own doing.
    run("  draw \"s\", fillargb=2, dst=\"new\"\n  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", fillargb=2, dst=\"d\"\n"
        "  draw \"s\", filla=1, dst=\"e\"\n  draw \"s\", paste=1, dst=\"d\"\n");
    EXPECT_EQ(layer("new"), nullptr);  // a missing source does nothing, even with operations
    // The paste is the last command, so its record has replaced those of the fills.
    EXPECT_EQ(g_spy.entry, "paste");
    EXPECT_EQ(g_gpu_redraw, 1);
    EXPECT_EQ(layer("d")->has_alpha, 1);
    EXPECT_EQ(layer("e")->has_alpha, 0);
}

TEST_F(DrawGame, RectanglesAreClampedForEffectsButNotForResizes) {
    put("s.png", png_rgba(64, 32, tag));
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", tone=1, value=1, x1=-3, x2=5000, y2=7\n");
    // An effect gets a rectangle cut to the 64 x 32 image: -3 becomes 0 and 5000 becomes 63, the
    // last column, while 7 is inside and stays.
    EXPECT_EQ(g_spy.x1, 0);
    EXPECT_EQ(g_spy.x2, 63);
    EXPECT_EQ(g_spy.y2, 7);
    put("s.png", png_rgba(64, 32, tag));
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", rlin=0, x1=-3, x2=5000, w=10, h=10\n");
    // A resize gets its numbers in hundredths and unclamped: -3 becomes -300 and 5000 becomes
    // 500000. The bottom edge was not given, so it is the last row: 31 * 100 = 3100. The width 10
    // likewise arrives as 1000.
    EXPECT_EQ(g_spy.x1, -300);
    EXPECT_EQ(g_spy.x2, 500000);
    EXPECT_EQ(g_spy.y2, 3100);
    EXPECT_EQ(g_spy.w, 1000);
    // An inverted rectangle gives an effect nothing to work on.
    put("s.png", png_rgba(64, 32, tag));
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", neg=1, x1=20, x2=10\n");
    EXPECT_EQ(g_spy.entry, "");
}

TEST_F(DrawGame, BlitAtANegativeOffsetDrawsTheBottomRightQuarter) {
    put("s.png", png_rgba(100, 100, tag));
    put("d.png", png_rgba(64, 64, [](int, int) { return 0xFF102030u; }));
    // Destination (0, 0) takes source (50, 50). The source ends at column 99, which lands on
    // column 49, so columns and rows 50-63 of the destination keep their colour.
    run("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"d.png\"\n  draw \"s\", dst=\"d\", blit=1, x1=-50, y1=-50\n");
    ASSERT_EQ(g_vm_last_error, 0u) << g_err_message;
    const ObjAttr* d = layer("d");
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(base_px(d, x, y), x < 50 && y < 50 ? tag(50 + x, 50 + y) : 0xFF102030u) << x << "," << y;
}

TEST_F(DrawGame, DrawingIntoAToneLayerSurvivesTheCompose) {
    put("s.png", png_rgba(4, 4, [](int, int) { return 0xFFC08040u; }));
    put("d.png", png_rgba(16, 16, [](int, int) { return 0xFF000000u; }));
    // The first pass loads the layers and its compose shows "d" toned. The blit comes in the
    // second pass, when a toned copy already exists and has to be brought up to date.
    run("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"d.png\", tone=64\n  pause\n"
        "  draw \"s\", dst=\"d\", blit=1, x1=2, y1=2\n",
        3);
    const ObjAttr* d = layer("d");
    // The blit goes into the layer's own image without tone; otherwise the tone would be applied
    // again on top of it.
    EXPECT_EQ(base_px(d, 2, 2), 0xFFC08040u);
    // The shown copy is the toned image with the blit in it.
    uint8_t want[8] = {0x40, 0x80, 0xC0, 0xFF};
    // The expected colour is made by the compositor's own tone function, on one pixel in place and
    // at the layer's level of 64.
    comp_apply_tone(want, want, 0, 0, 0, 0, 1, 1, 1, 1, 64);
    EXPECT_EQ(px(d, 2, 2), le_load32(want));
    // Makes sure that the tone changes this colour at all; if it did not, the comparison above
    // would prove nothing.
    EXPECT_NE(px(d, 2, 2), 0xFFC08040u);
}

TEST_F(DrawGame, TrimCutsToTheOpaqueBox) {
    // The opaque block covers columns 10-19 and rows 5-9, so it is 10 x 5. Around it alpha is 0x40
    // = 64, below the threshold of 200 used in most cases.
    auto box = [](int x, int y) { return (x >= 10 && x <= 19 && y >= 5 && y <= 9) ? 0xFFFFFFFFu : 0x40000000u; };
    struct Case {
        const char* args;
        int32_t w, h;
    } cases[] = {
        {"trim=1, value=15, value2=200", 10, 5},
        {"trim=1, value=0, value2=200", 40, 20},
        {"trim=1, value=3, value2=200", 10, 20},
        {"trim=1, value=15, value2=255", 40, 20},  // nothing above the threshold: the image stays
        {"trim=1, value=15, value2=0x1C8", 10, 5},  // the threshold's low byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        put("s.png", png_rgba(40, 20, box));
        run(std::string("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", ") + c.args + "\n");
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        const ObjAttr* s = layer("s");
        EXPECT_EQ(s->width, c.w);
        EXPECT_EQ(s->height, c.h);
        // With all sides cut, the new origin is old (10, 5), the first opaque pixel.
        if (c.w == 10 && c.h == 5) {
            EXPECT_EQ(base_px(s, 0, 0), 0xFFFFFFFFu);
        }
    }
    // Into a destination: the source stays, the destination gets the box.
    put("s.png", png_rgba(40, 20, box));
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", dst=\"t\", trim=1, value=15, value2=200\n");
    EXPECT_EQ(layer("s")->width, 40);
    EXPECT_EQ(layer("t")->width, 10);
    EXPECT_EQ(layer("t")->height, 5);
}

TEST_F(DrawGame, CanvasMarginsMoveAndCutTheImage) {
    put("s.png", png_rgba(100, 50, tag));
    // A margin adds columns when positive and removes them when negative: 100 + 10 - 10 = 100. The
    // image moves right by 10, its columns 90-99 fall off, and the new columns 0-9 are transparent
    // grey, hence the alpha flag.
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", canvas=1, x1=10, x2=-10, y1=0, y2=0\n");
    ASSERT_EQ(g_vm_last_error, 0u) << g_err_message;
    const ObjAttr* s = layer("s");
    ASSERT_EQ(s->width, 100);
    ASSERT_EQ(s->height, 50);
    EXPECT_EQ(s->has_alpha, 1);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(base_px(s, x, y), x < 10 ? 0x00808080u : tag(x - 10, y)) << x << "," << y;
    put("s.png", png_rgba(10, 10, tag));
    // The width would be 10 - 5 - 5 = 0.
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", canvas=1, x1=-5, x2=-5, y1=0, y2=0\n");
    EXPECT_EQ(layer("s")->width, 10);  // an empty canvas is refused, the image stays
    // The refusal is told to the user in one message box.
    EXPECT_EQ(ui_.ui().calls_of(UI_MESSAGE_BOX).size(), 1u);
}

TEST_F(DrawGame, CrossfadeEndsGiveTheirBytesAndStayInsideEveryImage) {
    auto src = [](int x, int y) { return 0x80000000u | uint32_t(x * 9) << 16 | uint32_t(y * 11) << 8 | 0x10; };
    auto dst = [](int x, int y) { return 0xFF000000u | uint32_t(200 - x) << 16 | uint32_t(y) << 8 | 0xF0; };
    // 0 and 255 are the two ends; 1000 has to act like 255.
    for (int value : {0, 255, 1000}) {
        SCOPED_TRACE(value);
        put("s.png", png_rgba(16, 16, src));
        put("d.png", png_rgba(16, 16, dst));
        put("o.png", png_rgba(16, 16, [](int, int) { return 0xFF000000u; }));
        run("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"d.png\"\n  cg \"o\", priority=1, file=\"o.png\"\n"
            "  draw \"s\", dst=\"d\", src2=\"o\", xfade=1, value=" +
            std::to_string(value) + "\n");
        const ObjAttr* o = layer("o");
        // The level runs from 1 to 256, so that at 255 the shift divides out exactly: sb + ((db -
        // sb) * 256 >> 8) = db. At 0 the level is 1 and the source comes out almost unchanged.
        const int level = std::min(value, 255) + 1;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const uint32_t s = src(x, y), d = dst(x, y);
                uint32_t want = 0;
                for (int k = 0; k < 32; k += 8) {
                    const int sb = int((s >> k) & 0xFF), db = int((d >> k) & 0xFF);
                    // The shift rounds down, also for negative differences. At level 1 a green of
                    // 165 fading towards 15 gives -150 >> 8 = -1, so 164, while a rising byte
                    // stays as it is. A division would round toward zero and miss this.
                    want |= uint32_t(uint8_t(sb + (((db - sb) * level) >> 8))) << k;
                }
                ASSERT_EQ(base_px(o, x, y), want) << x << "," << y;
            }
        }
    }
    // A smaller output and a smaller destination: only what lies in both is written.
    put("s.png", png_rgba(16, 16, src));
    put("d.png", png_rgba(6, 16, dst));
    put("o.png", png_rgba(8, 8, [](int, int) { return 0xFF000000u; }));
    // At value 255 the output takes the destination's bytes, moved by (-2, 1). Output (3, 1) reads
    // destination (5, 0), its last column; output column 4 and row 0 have nothing behind them and
    // stay black.
    run("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"d.png\"\n  cg \"o\", priority=1, file=\"o.png\"\n"
        "  draw \"s\", dst=\"d\", src2=\"o\", xfade=1, value=255, x1=-2, y1=1\n");
    const ObjAttr* o = layer("o");
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(base_px(o, x, y), y >= 1 && x + 2 < 6 ? dst(x + 2, y - 1) : 0xFF000000u) << x << "," << y;
}

TEST_F(DrawGame, ObjectsWithoutPixelsAreLeftAlone) {
    put("s.png", png_rgba(8, 8, tag));
    // "fresh" and "out" are never loaded: naming them as a destination creates the layers without
    // an image. "fresh" is then used as destination and as source, so both sides of the operations
    // meet a null image.
    run("  cg \"s\", priority=1, file=\"s.png\"\n"
        "  draw \"s\", dst=\"fresh\", blit=1\n  draw \"s\", dst=\"fresh\", blitdst=1\n"
        "  draw \"s\", dst=\"fresh\", diffc=1\n  draw \"s\", dst=\"fresh\", src2=\"out\", xfade=1\n"
        "  draw \"fresh\", dst=\"s\", blit=1\n  draw \"fresh\", trim=1, value=15\n  draw \"fresh\", canvas=1\n"
        "  draw \"fresh\", rlin=1, w=4, h=4\n  draw \"fresh\", rot=1, value=30\n  draw \"fresh\", tone=1\n"
        "  draw \"fresh\", textop=1, text=\"abc\"\n");
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(g_quit.load(), 0);
    // The layer has to exist, or the later commands would have stopped at a missing source and
    // tested nothing.
    ASSERT_NE(layer("fresh"), nullptr);
    EXPECT_EQ(layer("fresh")->base_pixels, nullptr);
    EXPECT_EQ(layer("out")->base_pixels, nullptr);
    EXPECT_EQ(g_spy.entry, "");  // the later modules' entries are not asked to work on nothing
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(base_px(layer("s"), x, y), tag(x, y));
}

TEST_F(DrawGame, DifferencesKeepOrClearMatchingPixels) {
    put("s.png", png_rgba(4, 4, tag));
    // The destination equals the source on the diagonal only, so both outcomes appear in each
    // result.
    put("d.png", png_rgba(4, 4, [](int x, int y) { return x == y ? tag(x, y) : 0xFF0000FFu; }));
    run("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"d.png\"\n  cg \"e\", priority=1, file=\"d.png\"\n"
        "  draw \"s\", dst=\"d\", diffc=1\n  draw \"s\", dst=\"e\", diffs=1\n");
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // diffc clears the pixels that match and puts the source's pixel where they differ;
            // diffs, below, does the opposite, keeping the matches and clearing the rest.
            EXPECT_EQ(base_px(layer("d"), x, y), x == y ? 0u : tag(x, y));
            EXPECT_EQ(base_px(layer("e"), x, y), x == y ? tag(x, y) : 0u);
        }
    }
}

TEST_F(DrawGame, TextDrawsEachCharacterAndPutsTheSlotBack) {
    put("s.png", png_rgba(64, 32, [](int, int) { return 0xFF000000u; }));
    // The last byte of the text is a lead byte on its own: drawn as one character.
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", font=2, textop=1, text=\"a\" + chr[0x82], x1=1, y1=2\n");
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(g_font_slot_current, 0);
    EXPECT_NE(g_glyph_cache[2].font, nullptr);  // drawn with slot 2
    // One draw for "a" and one for the lone lead byte, which must not be dropped or wait for a
    // second byte.
    EXPECT_EQ(fake_font().draws, 2);
    // The fake's ink: a block from the cell's corner; smooth 20 px text at (1, 2).
    const ObjAttr* s = layer("s");
    EXPECT_EQ(base_px(s, 1, 2) >> 24, 255u);
    EXPECT_EQ(base_px(s, 0, 0), 0xFF000000u);
}

// After text (or a slot choice) the slot goes back to 0 only when no blit, copy, swap
// or capture follows it in the same command.
TEST_F(DrawGame, TheSlotStaysChosenWhenAnOperationFollowsTheText) {
    // The slots are all different from 0, so a slot put back cannot be mistaken for one left
    // chosen. The operation counts by being named: paste=1 without a destination has nothing to
    // do, yet slot 6 stays.
    struct Case {
        const char* args;
        int32_t slot;  // selected after the command
    } cases[] = {
        {"font=2, textop=1, text=\"I\"", 0},
        {"font=2", 0},
        {"font=2, textop=1, text=\"I\", blit=1, dst=\"d\"", 2},
        {"font=3, blitdst=1, dst=\"d\"", 3},
        {"font=4, textop=1, text=\"I\", xfade=1, dst=\"d\", src2=\"o\"", 4},
        {"font=5, none37=1, dst=\"d\"", 5},
        {"font=2, diffs=1, dst=\"d\"", 2},
        {"font=6, textop=1, text=\"I\", trim=1", 6},
        {"font=7, canvas=1", 7},
        {"font=2, textop=1, text=\"I\", copyall=1, dst=\"d\"", 2},
        {"font=3, copy=1, dst=\"d\"", 3},
        {"font=4, swap=1, dst=\"d\"", 4},
        {"font=5, swapall=1, dst=\"d\"", 5},
        {"font=6, paste=1", 6},
        {"font=7, textop=1, text=\"I\", capture=1, dst=\"d\"", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        put("s.png", png_rgba(32, 32, [](int, int) { return 0xFF000000u; }));
        run(std::string("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"s.png\"\n  draw \"s\", ") +
            c.args + "\n");
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        EXPECT_EQ(g_font_slot_current, c.slot);
        // The slot may still be chosen here, so it is put back by hand before the next case.
        font_slot_select(0);
    }
    // The next command's text is drawn with the slot the blit left chosen (the slot's
    // font is made by its first text).
    put("s.png", png_rgba(32, 32, [](int, int) { return 0xFF000000u; }));
    // The first command has a blit and leaves slot 2 chosen; the second names no slot, draws with
    // 2 and then puts it back to 0.
    run("  cg \"a\", priority=1, file=\"s.png\"\n  cg \"b\", priority=1, file=\"s.png\"\n"
        "  draw \"a\", font=2, blit=1, dst=\"d\"\n  draw \"b\", textop=1, text=\"I\"\n");
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(g_font_slot_current, 0);
    EXPECT_NE(g_glyph_cache[2].font, nullptr);
    // Slot 0 has no font, which proves that the text was not drawn with it.
    EXPECT_EQ(g_glyph_cache[0].font, nullptr);
}

TEST_F(DrawGame, StoredStylesBeyondTheGlyphCellsDrawNothing) {
    put("s.png", png_rgba(64, 32, [](int, int) { return 0xFF000000u; }));
    // The styles are set before the first run(), which does not repeat SetUp(). A size of 300 and
    // numbers of 9 must be taken as they are stored and still leave the image untouched.
    g_text_styles[0].size = 300;
    g_text_styles[0].gradient = 9;
    g_text_styles[0].direction = 9;
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", textop=1, text=\"ab\", value=3\n");
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(base_px(layer("s"), x, y), 0xFF000000u);
    // The styles are global, so later tests would draw their text with these values.
    g_text_styles[0] = kTextStyleDefault;
}

TEST_F(DrawGame, SwappingMarksBothRectangles) {
    put("a.png", png_rgba(4, 4, tag));
    // The last pass is not composed, because composing would reset the rectangle that is read
    // below.
    run("  cg \"a\", priority=1, file=\"a.png\"\n  cg \"b\", priority=1, file=\"a.png\", x=20, y=5\n  pause\n"
        "  draw \"a\", dst=\"b\", swapall=1\n",
        2, false);
    // Composing reset the root's rectangle; the second pass swapped, and both places are
    // marked before the next compose.
    const ObjAttr* root = static_cast<ObjAttr*>(tree_find(g_layer_root, "W0", 1)->payload);
    // The root's rectangle joins both layers, with its right and bottom edges included: "a" covers
    // 0-3 both ways, "b" covers columns 20-23 and rows 5-8, so the result is (0, 0)-(23, 8).
    EXPECT_EQ(root->frame_rect[0], 0);
    EXPECT_EQ(root->frame_rect[1], 0);
    EXPECT_EQ(root->frame_rect[2], 23);
    EXPECT_EQ(root->frame_rect[3], 8);
}

}  // namespace

// The pixel modules' real entries, as the program installs them, from a script.
TEST_F(DrawGame, ResizeRotateAndEffectsRunWithTheirModules) {
    put("s.png", png_rgba(8, 8, tag));
    real_ops_ = true;
    // Positions are picked so that the source pixel is easy to name: doubling the size sends (3,
    // 5) back to (1, 2), a half turn sends (0, 0) to (7, 7), and an effect on the rectangle from
    // (1, 1) leaves a 2 x 2 image whose (1, 0) is old (2, 1). Where a filter mixes colours, the
    // mask leaves alpha alone to be compared.
    struct Case {
        const char* args;
        const char* layer;
        int32_t w, h;
        int x, y;
        uint32_t pixel;
        uint32_t mask = 0xFFFFFFFFu;  // the bytes checked
    } cases[] = {
        {"rnear=1, w=16, h=16", "s", 16, 16, 3, 5, tag(1, 2)},
        {"rlin=1, w=4, h=4", "s", 4, 4, 0, 0, tag(0, 0)},
        {"rcub=1, w=8, h=8, dst=\"d\"", "d", 8, 8, 5, 6, tag(5, 6)},
        {"rsup=1, w=3, h=3", "s", 3, 3, 2, 2, 0xFF000000u, 0xFF000000u},
        {"rlan=1, w=15, h=15", "s", 15, 15, 14, 14, 0xFF000000u, 0xFF000000u},  // opaque stays opaque
        {"rot=1, value=180", "s", 8, 8, 0, 0, tag(7, 7)},
        {"rots=1, value=90", "s", 8, 8, 7, 3, 0},
        {"neg=1", "s", 8, 8, 1, 2, 0xFF000000u | (~tag(1, 2) & 0xFFFFFF)},
        {"bright=1, value=128, x1=1, y1=1, x2=2, y2=2", "s", 2, 2, 1, 0, tag(2, 1)},
        {"copyall=1, dst=\"d\", x1=2, y1=2, x2=3, y2=3", "d", 2, 2, 0, 1, tag(2, 3)},
        {"fillrgb=1, value=0x123456", "s", 8, 8, 4, 4, 0xFF123456u},
        {"mirror=1", "s", 8, 8, 0, 1, tag(7, 1)},
        {"bbsh=1, value=2, dst=\"d\"", "d", 8, 8, 3, 3, 0xFF000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        run(std::string("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"s.png\"\n  draw \"s\", ") +
            c.args + "\n");
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        const ObjAttr* a = layer(c.layer);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->width, c.w);
        EXPECT_EQ(a->height, c.h);
        // The size checks above do not stop the test, and base_px() does not check its position,
        // so a result of the wrong size must not be read.
        if (a->width == c.w && a->height == c.h) {
            EXPECT_EQ(base_px(a, c.x, c.y) & c.mask, c.pixel);
        }
    }
}

// The checks read the low 32 bits of a value; the operations use those same bits.
TEST_F(DrawGame, ValuesPastThirtyTwoBitsCountByTheirLowBits) {
    put("s.png", png_rgba(8, 8, tag));
    real_ops_ = true;
    // The low halves are the values really meant: 0x85 is 133, 5 above the neutral 128, which
    // turns tag(1, 2) = 0xFF010209 into 0xFF06070E; 0xB4 is 180 degrees. The ramp cases compare
    // alpha alone through the mask.
    struct Case {
        const char* args;
        int x, y;
        uint32_t pixel;
        uint32_t mask = 0xFFFFFFFFu;
    } cases[] = {
        {"bright=1, value=0x100000085", 1, 2, 0xFF06070Eu},        // 133: each colour + 5
        {"rot=1, value=0x1000000B4", 0, 0, tag(7, 7)},             // a half turn
        {"rots=1, value=0x1000000B4", 0, 0, tag(7, 7)},
        {"thresh=1, value=0x4000000000000000", 1, 2, 0xFFFFFFFFu},  // threshold 0
        {"ramp=1, value=0x100000000, value2=7", 0, 0, 0xFF000000u, 0xFF000000u},  // from column 0
        {"ramp=1, value=0, value2=0x100000007", 7, 0, 0x00000000u, 0xFF000000u},
        {"tone=1, value=0x100000080", 3, 3, tag(3, 3)},  // neutral
        {"waveh=1, value=0x100000000", 3, 4, tag(3, 4)},  // amplitude 0
        {"swirl=1, value=0x100000000", 5, 1, tag(5, 1)},  // no turn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        run(std::string("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", ") + c.args + "\n");
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        const ObjAttr* a = layer("s");
        ASSERT_EQ(a->width, 8);
        ASSERT_EQ(a->height, 8);
        EXPECT_EQ(base_px(a, c.x, c.y) & c.mask, c.pixel);
    }
    // The text's edge value: 0 draws the plain glyph at its place.
    put("s.png", png_rgba(32, 32, [](int, int) { return 0xFF000000u; }));
    run("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", textop=1, text=\"I\", value=0x100000000, x1=1, y1=2\n");
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(base_px(layer("s"), 1, 2), 0xFFFFFFFFu);
}

// A full copy into a layer that shows a GIF releases the GIF's frames with it.
TEST_F(DrawGame, CopyAllIntoAGifLayerReleasesItsFrames) {
    put("s.png", png_rgba(2, 2, tag));
    put("d.gif", k_two_frame_gif);
    real_ops_ = true;
    // The copy waits behind the pause, so that a separate pass() runs it between the two heap
    // readings and the loading stays out of the count.
    run("  cg \"s\", priority=1, file=\"s.png\"\n  cg \"d\", priority=1, file=\"d.gif\"\n  pause\n"
        "  draw \"s\", copyall=1, dst=\"d\"\n");
    ASSERT_EQ(g_vm_last_error, 0u) << g_err_message;
    // Without frames held at this point, the release below would have nothing to show.
    ASSERT_NE(layer("d")->gif_frames, nullptr);
    const size_t before = heap_in_use();
    pass();
    // The pass also allocates and frees other things, such as the new 2 x 2 image, so the last
    // check asks for nine tenths of the table's size and not for all of it.
    const size_t after = heap_in_use();
    ASSERT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(layer("d")->gif_frames, nullptr);
    ASSERT_EQ(layer("d")->width, 2);
    EXPECT_EQ(base_px(layer("d"), 1, 1), tag(1, 1));
    // The frame table alone is GIF_MAX_FRAMES pointers.
    EXPECT_GE(before, after + GIF_MAX_FRAMES * sizeof(void*) * 9 / 10);
}

// The in-place effects given an empty rectangle still make the destination a copy of the
// source; the alpha ramp reads only the rows of its rectangle.
TEST_F(DrawGame, InPlaceEffectsOfAnEmptyRectangleStillCopyIntoTheDestination) {
    put("s.png", png_rgba(8, 8, tag));
    real_ops_ = true;
    // The two ramps tell rows from columns: with y1 past y2 the copy stays unchanged, but with x1
    // past x2 the ramp is still drawn over all rows.
    struct Case {
        const char* args;
        int ramp_to;  // -1: an unchanged copy; else the last column of a falling ramp from column 0
    } cases[] = {
        {"fillrgb=1, value=0x123456, x1=10, x2=5", -1},
        {"fillrgb=1, value=0x123456, y1=6, y2=2", -1},
        {"filla=1, value=0x40, x1=7, x2=1", -1},
        {"fillargb=1, value=0x40102030, x1=7, x2=1", -1},
        {"thresh=1, value=100, x1=3, x2=2", -1},
        {"ramp=1, value=0, value2=3, y1=5, y2=2", -1},
        {"ramp=1, value=0, value2=3, x1=7, x2=1", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        run(std::string("  cg \"s\", priority=1, file=\"s.png\"\n  draw \"s\", dst=\"d2\", ") + c.args + "\n");
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        const ObjAttr* d = layer("d2");
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->base_pixels, nullptr);
        ASSERT_EQ(d->width, 8);
        ASSERT_EQ(d->height, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint32_t want = tag(x, y);
                if (c.ramp_to >= 0) {
                    // Multiplying before dividing matters in whole numbers. For a ramp to column
                    // 3, columns 0-3 give 255, 170, 85 and 0: column 1 is 1 * 255 / 3 = 85, and
                    // 255 - 85 = 170. Columns past the end are 0.
                    const int alpha = x > c.ramp_to ? 0 : 255 * (255 - x * 255 / c.ramp_to) / 255;
                    want = (want & 0xFFFFFFu) | uint32_t(alpha) << 24;
                }
                ASSERT_EQ(base_px(d, x, y), want) << x << "," << y;
                // With a destination given, the source must stay as it was loaded.
                ASSERT_EQ(base_px(layer("s"), x, y), tag(x, y)) << x << "," << y;
            }
    }
}

// A trim into another layer reads the source as drawn, toned while it has a tone; in
// place it reads the layer's own image, which the compositor tones afterwards.
TEST_F(DrawGame, TrimIntoAnotherLayerTakesTheTonedPixels) {
    auto box = [](int x, int y) { return (x >= 10 && x <= 19 && y >= 5 && y <= 9) ? 0xFFC08040u : 0x40000000u; };
    // The box colour after a tone of 64, made with the compositor's function, as the trim should
    // find it in the shown copy.
    uint8_t toned[4] = {0x40, 0x80, 0xC0, 0xFF};
    comp_apply_tone(toned, toned, 0, 0, 0, 0, 1, 1, 1, 1, 64);
    struct Case {
        const char* args;
        const char* layer;
        uint32_t pixel;
    } cases[] = {
        {"dst=\"t\", trim=1, value=15, value2=200", "t", le_load32(toned)},
        {"trim=1, value=15, value2=200", "s", 0xFFC08040u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        put("s.png", png_rgba(40, 20, box));
        // The compose after the first pass makes the toned copy; the trim runs in the second pass,
        // when both versions of the image exist and it has to choose.
        run(std::string("  cg \"s\", priority=1, file=\"s.png\", tone=64\n  pause\n  draw \"s\", ") + c.args + "\n", 2);
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        const ObjAttr* a = layer(c.layer);
        ASSERT_EQ(a->width, 10);
        ASSERT_EQ(a->height, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 10; ++x) ASSERT_EQ(base_px(a, x, y), c.pixel) << x << "," << y;
    }
}
