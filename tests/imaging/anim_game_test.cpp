// The sequence commands run from writer-built games: sequence files from the sequence
// writer, found loose in the game folder or inside a pack, read by the file reader and
// shown on layers the layer command made.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/pack.h"
#include "core/res.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "graphics/img_decode.h"
#include "graphics/obj_free.h"
#include "imaging/anim.h"
#include "imaging/cg.h"
#include "platform/path.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tests/graphics/decode_fixture.h"
#include "tools/animwriter/anim_writer.h"
#include "tests/support/game_commands.h"
#include "tests/support/game_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/packer/kvpack.h"

namespace {

// Runs small scripts against generated sequence files and checks the layers, the script's
// variables and the error reports that result. The header declares the commands and an array q
// that starts at -7, so a query that wrote nothing can be told from one that wrote 0. A test puts
// its files or pack in place first, then run() starts the game and makes one script pass, and
// layers are looked up by path. A counting release hook shows which layers still held a sequence
// when they were freed. The fixture replaces that hook and restores it, so a test that loops over
// cases rebuilds the whole fixture for each one.
const char* const k_header =
    "set window 128 16\n"
    "set image_ext 1\n"
    "error 101250 \"E101250 %s %s\"\n"
    CG_COMMAND_LINE
    "command 3 objdel name:str num:num\n"
    "command 109 anim name:str num:num file:str frame:num\n"
    "command 110 animfree name:str num:num\n"
    "command 111 animquery name:str num:num out:num count:num info1:num info2:num info3:num\n"
    "command 30 hold\n"
    "command 31 pause\n"
    "int q[4] = -7\n"
    "script main\n"
    "*SYSTEM_START\n";

// Layers freed through the release hook, as the program wires it.
int g_seq_freed = 0;
// Counts before the release, while the record still shows whether it has a sequence. A null record
// is not counted but is passed on like any other.
void count_free(ObjAttr* a) {
    if (a && a->anim_seq) ++g_seq_freed;
    anim_free_record(a);
}

// Channels in the order red, green, blue; in a layer's pixel k_red reads 0xFFFA0A0A. k_half is a
// one-channel picture used as a mask, giving alpha 0x80.
const uint8_t k_red[3] = {250, 10, 10}, k_green[3] = {10, 250, 10}, k_blue[3] = {10, 10, 250};
const uint8_t k_grey[1] = {128}, k_half[1] = {128};

// JPEG does not keep colours exactly, so each of the four bytes may differ by up to 4: 0xF7 passes
// for 0xFA, 0xF5 does not.
bool near(uint32_t got, uint32_t want) {
    for (int s = 0; s < 32; s += 8) {
        const int d = int((got >> s) & 0xFF) - int((want >> s) & 0xFF);
        if (d < -4 || d > 4) return false;
    }
    return true;
}

// Three 8 x 4 frames: red, green, blue; information words 7, 8, 9.
AnimBytes three_frames(uint32_t alpha_word = 0) {
    // One mask serves the three frames. A non-zero alpha word adds it to each frame; with 0 the
    // frames carry empty alpha data.
    const AnimBytes a = anim_test_jpeg(8, 4, 1, k_half);
    const bool with_alpha = alpha_word != 0;
    return anim_test_sequence({{anim_test_jpeg(8, 4, 3, k_red), with_alpha ? a : AnimBytes{}},
                               {anim_test_jpeg(8, 4, 3, k_green), with_alpha ? a : AnimBytes{}},
                               {anim_test_jpeg(8, 4, 3, k_blue), with_alpha ? a : AnimBytes{}}},
                              alpha_word, 7, 8, 9);
}

class AnimGame : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        g_seq_freed = 0;
        // The hook counts from the start of each test, beginning at zero, so a count belongs to
        // that test alone.
        g_obj_free_ops.free_anim = count_free;
    }
    void TearDown() override {
        // The game goes first, while the counting hook is still in place to release what its
        // layers hold. The pack state and the default hooks follow.
        GameFixture::TearDown();
        pack_reset_state();
        g_obj_free_ops = g_obj_free_defaults;
    }

    // Writes one file into a pack in the game folder and registers it. This has to come before
    // run(), so that the script's first pass already finds the pack.
    void pack(const std::string& engine_name, const AnimBytes& bytes) {
        std::string err;
        ASSERT_EQ(kvpack_write_file(dir_.join("data.kpf"), {{KvPackFile{engine_name, bytes}}}, {}, &err), 0) << err;
        // The pack file is new on disk, so remembered path lookups are dropped before the registry
        // searches for packs.
        plat_path_cache_clear();
        ASSERT_EQ(pack_registry_build(), 0) << g_err_message;
    }

    // Builds the game, starts it and runs one script pass.
    void run(const std::string& body) {
        start_game(k_header, body, 128, 16);
        pass();
    }
    // Composes window 0 and reads its root at (x, y).
    uint32_t composed(int x, int y) {
        WindowRec* w0 = g_windows[0];
        // Window 0 is shown on the first call only; later calls compose the window that is already
        // there.
        if (!w0->root_node) show_window0();
        EXPECT_EQ(comp_window(w0), 0);
        return px(attr_of(w0->root_node), x, y);
    }
    // Returns null for a path that does not exist, which the deletion test relies on.
    ObjAttr* layer(const char* path) {
        ObjNode* n = tree_find(g_layer_root, path, 0);
        return n ? attr_of(n) : nullptr;
    }
    static uint32_t px(const ObjAttr* a, int x, int y) {
        // Bytes are stored blue, green, red, alpha and joined with blue lowest, giving 0xAARRGGBB.
        // The caller must know that the layer has pixels and that (x, y) is inside it.
        const uint8_t* p = a->pixels + (size_t(y) * size_t(a->width) + size_t(x)) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int64_t q(int i) { return var_get_int(1000, i); }
};

TEST_F(AnimGame, FramesAreShownAndTheQueryReadsTheWords) {
    // A colour of 0 marks a case in which no frame may be shown, and -7 in q0 to q3 means that the
    // script left that element alone.
    struct Case {
        const char* what;
        const char* body;
        const char* layer;
        uint32_t colour;  // the layer's pixel (4, 2) afterwards
        int64_t q0, q1, q2, q3;
    } cases[] = {
        {"a frame, then every query selector",
         "  anim \"seq\", file=\"walk.anm\", frame=1\n"
         "  animquery \"seq\", out=q[0], count=1\n  animquery \"seq\", out=q[1], info1=1\n"
         "  animquery \"seq\", out=q[2], info2=1\n  animquery \"seq\", out=q[3], info3=1\n",
         "W0/seq", 0xFF0AFA0A, 3, 7, 8, 9},
        {"a frame below the sequence is its first",
         "  anim \"seq\", file=\"walk.anm\", frame=2\n  anim \"seq\", frame=-5\n", "W0/seq", 0xFFFA0A0A, -7, -7,
         -7, -7},
        {"a frame above the sequence is its last",
         "  anim \"seq\", file=\"walk.anm\", frame=0\n  anim \"seq\", frame=6\n", "W0/seq", 0xFF0A0AFA, -7, -7, -7,
         -7},
        {"a frame beyond 32 bits is the last",
         "  anim \"seq\", file=\"walk.anm\", frame=0x100000000\n", "W0/seq", 0xFF0A0AFA, -7, -7, -7, -7},
        {"the count wins over the information words; no selector writes nothing",
         "  anim \"seq\", file=\"walk.anm\", frame=0\n"
         "  animquery \"seq\", out=q[0], info3=1, info1=1, count=1\n  animquery \"seq\", out=q[1], info3=1, info2=1\n"
         "  animquery \"seq\", out=q[2]\n",
         "W0/seq", 0xFFFA0A0A, 3, 8, -7, -7},
        {"a numbered layer, a file named with capitals and \"/\"",
         "  cg \"seq\", 2, priority=2, file=\"\"\n  anim \"seq\", 2, file=\"Anim/WALK.anm\", frame=2\n"
         "  animquery \"seq\", 2, out=q[0], count=1\n",
         "W0/seq.2", 0xFF0A0AFA, 3, -7, -7, -7},
        {"a file or frame without a layer does nothing",
         "  anim file=\"walk.anm\", frame=1\n  anim frame=1\n  animquery \"seq\", out=q[0], count=1\n", "W0/seq",
         0, 0, -7, -7, -7},
        {"freed, the layer keeps its frame and queries 0",
         "  anim \"seq\", file=\"walk.anm\", frame=1\n  animfree \"seq\"\n  animfree\n"
         "  animquery \"seq\", out=q[0], count=1\n  animquery \"seq\", out=q[1], info1=1\n"
         "  anim \"seq\", frame=2\n",
         "W0/seq", 0xFF0AFA0A, 0, 0, -7, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The test framework has already set up once and will tear down once more at the end, so
        // each case tears down first and then sets up a fresh game.
        TearDown();
        SetUp();
        put("walk.anm", three_frames());
        // A second copy in a folder, for the case that asks for it as Anim/WALK.anm.
        put("anim/walk.anm", three_frames());
        // The layer starts with an empty file name, which gives it a picture one pixel wide. Width
        // 8 therefore proves that a frame was shown, and width 1 that none was.
        run(std::string("  cg \"seq\", priority=1, file=\"\"\n") + c.body);
        EXPECT_EQ(g_quit.load(), 0) << g_err_message;
        EXPECT_FALSE(g_err_fatal_reported.load()) << g_err_message;
        const ObjAttr* a = layer(c.layer);
        ASSERT_NE(a, nullptr);
        if (c.colour) {
            ASSERT_NE(a->pixels, nullptr);
            EXPECT_EQ(a->width, 8);
            EXPECT_EQ(a->height, 4);
            EXPECT_TRUE(near(px(a, 4, 2), c.colour)) << std::hex << px(a, 4, 2);
        } else {
            EXPECT_EQ(a->width, 1) << "no frame was shown";
        }
        // The selectors have a fixed order whatever order the script gives: count before the
        // words, and info2 before info3. So info3, info1 and count together give 3, and info3 with
        // info2 gives 8.
        EXPECT_EQ(q(0), c.q0);
        EXPECT_EQ(q(1), c.q1);
        EXPECT_EQ(q(2), c.q2);
        EXPECT_EQ(q(3), c.q3);
    }
}

TEST_F(AnimGame, SequencesAreReadFromAPack) {
    // The pack stores the name with a backslash while the script writes it with a slash; both must
    // lead to the same file.
    pack("anim\\walk.anm", three_frames(1));
    // Three bytes cannot be a sequence, so the test would fail if this loose file were read
    // instead of the packed one.
    put("anim/walk.anm", AnimBytes{1, 2, 3});  // packs come first
    run("  cg \"seq\", priority=1, file=\"\"\n  anim \"seq\", file=\"anim/walk.anm\", frame=2\n"
        "  animquery \"seq\", out=q[0], count=1\n");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    const ObjAttr* a = layer("W0/seq");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->pixels, nullptr);
    // The alpha of 0x80 comes from the mask of 128, and (7, 3) is the last pixel of the 8 x 4
    // frame.
    EXPECT_TRUE(near(px(a, 7, 3), 0x800A0AFA)) << std::hex << px(a, 7, 3);
    EXPECT_EQ(a->has_alpha, 1);
    EXPECT_EQ(q(0), 3);
}

TEST_F(AnimGame, RefusalsNameTheirCodeAndKeepTheOldSequence) {
    AnimBytes past_end = three_frames();
    // The offset passes 32 bytes and three words, then one more word, and + 3 picks the top byte
    // of a little-endian length. The length becomes at least 0x10000000, over 268 million bytes.
    past_end[32 + 4 * 3 + 4 + 3] = 0x10;  // frame 1's JPEG length runs past the file
    // The sequence that must survive each refusal: a single grey 2 x 2 frame, recognised later by
    // its information word 5.
    const AnimBytes grey = anim_test_sequence({{anim_test_jpeg(2, 2, 1, k_grey), {}}}, 0, 5);
    struct Case {
        const char* what;
        const char* body;
        uint32_t code;
        const char* arg1;
        const char* arg2;  // null: the code takes one
    } cases[] = {
        {"a missing file", "  anim \"seq\", file=\"none.anm\"\n", ERR_FILE_READ, "none.anm", nullptr},
        {"a length past the end", "  anim \"seq\", file=\"past.anm\"\n", ERR_FILE_READ, "past.anm", nullptr},
        {"too short for its header", "  anim \"seq\", file=\"short.anm\"\n", ERR_FILE_READ, "short.anm", nullptr},
        {"a layer that does not exist", "  anim \"nolayer\", file=\"grey.anm\"\n", ERR_PATH_NOT_FOUND, "anim", "W0/nolayer"},
        {"a folder", "  cg \"grp/\", priority=3\n  animquery \"grp\", out=q[1], count=1\n",
         ERR_PATH_NOT_FOUND, "animquery", "W0/grp"},
        {"freeing on a missing layer", "  animfree \"nolayer\"\n", ERR_PATH_NOT_FOUND, "animfree", "W0/nolayer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        put("grey.anm", grey);
        put("past.anm", past_end);
        put("short.anm", AnimBytes(20, 0));
        // The good sequence is loaded before the failing command runs, so there is something to
        // lose.
        run("  cg \"seq\", priority=1, file=\"\"\n  anim \"seq\", file=\"grey.anm\", frame=0\n" + std::string(c.body));
        EXPECT_EQ(g_quit.load(), 1);
        // The report, located at the script line, ends with the code's text and arguments.
        const std::string got = g_err_message;
        // The expected text is made by reporting the same code again without a location. The
        // script's own report must end with it and be longer, since its location comes in front.
        if (c.arg2)
            err_report_fmt_noloc(c.code, 1, c.arg1, c.arg2);
        else
            err_report_fmt_noloc(c.code, 1, c.arg1);
        const std::string want = g_err_message;
        EXPECT_TRUE(got.size() > want.size() && got.ends_with(want)) << got << "\n---\n" << want;
        // The folder case queries into q[1]; a refused query must leave it at -7.
        EXPECT_EQ(q(1), -7);
        const ObjAttr* a = layer("W0/seq");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->pixels, nullptr);
        EXPECT_TRUE(near(px(a, 1, 1), 0xFF808080)) << std::hex << px(a, 1, 1);
        ASSERT_NE(a->anim_seq, nullptr);
        EXPECT_EQ(static_cast<const AnimSeq*>(a->anim_seq)->info1, 5) << "the layer keeps the sequence it had";
    }
}

// A toned layer is drawn from a copy the compositor makes from the layer's image: each
// new frame must reach that image, not the copy.
TEST_F(AnimGame, ATonedLayerShowsEachNewFrame) {
    put("walk.anm", three_frames());
    // The pause ends the first pass with frame 0 on the layer, so the toned copy of that frame is
    // made before frame 2 arrives.
    run("  cg \"seq\", priority=1, file=\"\", tone=90\n  anim \"seq\", file=\"walk.anm\", frame=0\n  pause\n"
        "  anim \"seq\", frame=2\n");
    ASSERT_EQ(g_quit.load(), 0) << g_err_message;
    auto red = [](uint32_t c) { return int((c >> 16) & 0xFF); };
    auto blue = [](uint32_t c) { return int(c & 0xFF); };
    const uint32_t first = composed(4, 2);
    // The tone changes the exact colours, so the check asks just for the stronger channel, by a
    // margin of more than 100.
    EXPECT_GT(red(first), blue(first) + 100) << std::hex << first;
    // The script goes on after the pause and sets frame 2. A frame written to the toned copy alone
    // would still look red here.
    pass();
    const uint32_t last = composed(4, 2);
    EXPECT_GT(blue(last), red(last) + 100) << std::hex << last;
}

TEST_F(AnimGame, DeletingTheLayerFreesItsSequence) {
    put("walk.anm", three_frames());
    // Layer b gives up its sequence through animfree, which does not pass through the counting
    // hook, and is then deleted without one. Layer a is deleted while it still has its sequence,
    // so the count must be 1.
    run("  cg \"a\", priority=1, file=\"\"\n  cg \"b\", priority=2, file=\"\"\n  anim \"a\", file=\"walk.anm\"\n"
        "  anim \"b\", file=\"walk.anm\"\n  animfree \"b\"\n  objdel \"a\"\n  objdel \"b\"\n");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ(layer("W0/a"), nullptr);
    EXPECT_EQ(g_seq_freed, 1) << "only the layer that still had one";
}

}  // namespace
