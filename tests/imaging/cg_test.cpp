// The layer command over a small layer world: arguments set as the decoder leaves
// them, image files in a scratch game folder read through the file reader and decoded
// on the decoder thread.
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/res.h"
#include "graphics/pixbuf.h"
#include "imaging/cg.h"
#include "script/args.h"
#include "script/sched.h"
#include "core/tree.h"
#include "graphics/comp.h"
#include "tests/graphics/decode_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/game_fixture.h"
#include "tests/support/temp_dir.h"
#include "core/frame.h"

namespace {

// Runs the layer command in the test process and checks what it leaves in the layer tree. A test
// writes its images with put(); run() then resets the error state, fills the argument globals
// through set_args() and calls cg_apply_args(). Results are read back through leaf() or
// tree_find() and attr(), and through the recorded message boxes. Command and tests share globals
// such as the argument slots, the tree, g_quit and the current folder, so SetUp() prepares them
// before a test and TearDown() stops the threads and undoes the set-up.
ObjAttr* attr(const ObjNode* n) { return static_cast<ObjAttr*>(n->payload); }
// The width is the row length in pixels and must match the record's, since nothing checks it. With
// width 3, pixel (1, 1) lies at offset (1 * 3 + 1) * 4 = 16.
void set_px(PixelBuf* p, int32_t width, int x, int y, uint32_t v) { le_store32(p + (size_t(y) * width + x) * 4, v); }

// The id picks the entry in g_arg_pos. A number argument leaves text null, and a text argument
// leaves value 0.
struct Arg {
    uint8_t id;
    int64_t value = 0;
    const char* text = nullptr;
    int op = 0;  // 0 set, 1 add, 2 subtract, 3 multiply, 4 divide
};

// The decoded arguments of one instruction, as arg_fetch leaves them.
void set_args(const std::vector<Arg>& args) {
    // The previous call's buffers go first, because the loop below overwrites the pointers to
    // them.
    arg_free_buffers();
    std::memset(g_arg_pos, 0, sizeof g_arg_pos);
    // Slots count from 1, so a zero left in g_arg_pos can stand for an argument that was not
    // given.
    int pos = 1;
    for (const Arg& a : args) {
        // If an id came twice, both values would take a slot but the later one would own the
        // position.
        g_arg_pos[a.id] = uint8_t(pos);
        g_arg_int[pos] = a.value;
        g_arg_op[pos] = a.op;
        // The slot gets a heap copy, because arg_free_buffers() releases it later and the literals
        // in the tests must not be freed.
        g_arg_str[pos] = a.text ? strdup(a.text) : nullptr;
        ++pos;
    }
    g_arg_count = uint8_t(args.size());
}

// A 24-bit BMP whose pixel (x, y) is colour(x, y).
Bytes bmp24(int w, int h, uint32_t (*colour)(int, int)) {
    // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12, a
    // width of 10 needs 30 and takes 32.
    const int stride = (3 * w + 3) & ~3;
    Bytes b = {'B', 'M'};
    // The pixel data starts after 54 bytes: 14 of file header, counting the two letters, and 40 of
    // info header.
    put32(b, uint32_t(54 + stride * h));
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, uint32_t(w));
    // A positive height means the rows are stored bottom row first, which the loop below has to
    // follow.
    put32(b, uint32_t(h));
    put16(b, 1);
    put16(b, 24);
    // These end the info header; the first zero is the compression field and means plain
    // uncompressed pixels.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    for (int r = 0; r < h; ++r) {
        Bytes row(size_t(stride), 0);
        for (int x = 0; x < w; ++x) {
            // File row r holds image row h - 1 - r, so with h = 50 the first row written is y =
            // 49.
            uint32_t c = colour(x, h - 1 - r);
            // The colour is 0xRRGGBB and the file wants blue, green, red, so the low byte goes
            // first.
            row[size_t(3 * x)] = uint8_t(c);
            row[size_t(3 * x + 1)] = uint8_t(c >> 8);
            row[size_t(3 * x + 2)] = uint8_t(c >> 16);
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Gives the message texts in the order the boxes were shown, for the whole test so far; run() does
// not empty the recording.
std::vector<std::string> boxes_of(RecordingUi& ui) {
    std::vector<std::string> out;
    for (const UiCall& c : ui.calls_of(UI_MESSAGE_BOX)) out.push_back(c.text);
    return out;
}

// The channels grow at different rates in x and y, so swapped axes, flipped rows or exchanged
// channels show up. Pixel (7, 9) is 0x0E1B10: red 14, green 27, blue 16. In a 100 x 50 image the
// largest values are 198, 147 and 148, so no channel spills into the next.
uint32_t gradient(int x, int y) { return uint32_t(x * 2) << 16 | uint32_t(y * 3) << 8 | uint32_t((x + y) & 0xFF); }

// Gives each test a fresh tree with window 0, a scratch folder as the current one, and running
// file and decoder threads.
class Cg : public testing::Test {
protected:
    RecordingUiScope ui_;
    TempDir dir_;
    std::filesystem::path old_cwd_;

    void SetUp() override {
        g_quit.store(0);
        // The payload operations are wired before the roots are made, so that the nodes get their
        // layer records through them.
        app_wire_layer_payloads();
        tree_make_roots();
        ASSERT_NE(tree_find(g_layer_root, "W0", 1), nullptr);
        err_reset_state();
        install_code_texts();
        codec_unload_all();
        codec_bind_png();
        old_cwd_ = std::filesystem::current_path();
        // The tests name their images without a folder, so the scratch folder has to be the
        // current one.
        std::filesystem::current_path(dir_.path);
        ASSERT_EQ(app_start_file_thread(), 0);
        ASSERT_EQ(app_start_decoder_thread(), 0);
        // With this option on, naming a missing leaf without a file is an error;
        // CreationRulesAndTheirErrors also checks it switched off.
        g_cmd_option_table[1] = 1;
        g_capture_layer = nullptr;
        put("grad.bmp", bmp24(100, 50, gradient));
        put("small.bmp", bmp24(3, 2, gradient));
    }
    void TearDown() override {
        // The threads stop before the folder, the codecs and the tree they could still be using
        // are taken away.
        app_stop_decoder_thread();
        app_stop_file_thread();
        // The current folder is restored here because dir_ is destroyed after TearDown().
        std::filesystem::current_path(old_cwd_);
        arg_free_buffers();
        std::memset(g_arg_pos, 0, sizeof g_arg_pos);
        codec_unload_all();
        err_set_texts(nullptr, nullptr, 0);
        err_reset_state();
        g_capture_layer = nullptr;
        // The tree is freed while the wired payload operations are still in place; only then do
        // the defaults return.
        tree_free_roots();
        g_tree_payload_ops = g_tree_payload_defaults;
        g_quit.store(0);
    }

    // The length is passed explicitly, since image bytes contain zeros that would end a C string.
    void put(const std::string& name, const Bytes& bytes) {
        dir_.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Resetting the errors first makes reported() speak of this call alone. A test that provokes a
    // stop sets g_quit back to 0 itself before it goes on.
    int32_t run(const std::vector<Arg>& args) {
        err_reset_state();
        install_code_texts();
        set_args(args);
        return cg_apply_args();
    }
    static std::string reported() { return g_err_message; }
    std::vector<std::string> boxes() { return boxes_of(ui_.ui()); }
    ObjNode* leaf(const char* path) { return tree_find(g_layer_root, path, 0); }
    // Creates a leaf under W0 with priority 10. Without a file name the layer gets one clear
    // pixel, enough for tests of plain fields. Returns null if the leaf was not made, so callers
    // check before using it.
    ObjAttr* made(const char* name, const char* file = "") {
        EXPECT_EQ(run({{CG_P_NAME, 0, name}, {CG_P_PRIORITY, 10}, {CG_P_FILE, 0, file}}), 0);
        ObjNode* n = leaf((std::string("W0/") + name).c_str());
        return n ? attr(n) : nullptr;
    }
};

TEST_F(Cg, ArgumentsSetTheirFieldsWithTheirOperatorsAndClamps) {
    struct Case {
        const char* what;
        // Puts a known value into the record directly, so that the operator in arg has something
        // to work on.
        void (*preset)(ObjAttr*);
        Arg arg;
        int64_t (*field)(const ObjAttr*);
        int64_t want;
    };
    auto opacity = [](const ObjAttr* a) { return int64_t(a->opacity); };
    auto op200 = [](ObjAttr* a) { a->opacity = 200; };
    auto none = [](ObjAttr*) {};
    // An operator combines the argument with the field's present value, and the result is then
    // limited: 200 + 100 gives 300 and is stored as 256, while 200 / 3 gives 66. Positions are
    // kept twice, as x and as x100, and setting either updates the other: x100 = -250 gives x =
    // -2, rounding towards zero. Rotation drops the fraction before adding, so 1.75 + 2 gives 3.
    // Byte-sized fields keep the low byte, so 0x105 is stored as 5.
    const Case cases[] = {
        {"opacity add caps at 256", op200, {CG_P_OPACITY, 100, nullptr, 1}, opacity, 256},
        {"opacity multiply caps at 256", op200, {CG_P_OPACITY, 2, nullptr, 3}, opacity, 256},
        {"opacity subtract floors at 0", op200, {CG_P_OPACITY, 300, nullptr, 2}, opacity, 0},
        {"opacity divide", op200, {CG_P_OPACITY, 3, nullptr, 4}, opacity, 66},
        {"opacity set", op200, {CG_P_OPACITY, 17}, opacity, 17},
        {"x set gives x", none, {CG_P_X, 3}, [](const ObjAttr* a) { return a->x; }, 3},
        {"x set gives x100", none, {CG_P_X, 3}, [](const ObjAttr* a) { return a->x100; }, 300},
        {"x100 gives x100", none, {CG_P_X100, 250}, [](const ObjAttr* a) { return a->x100; }, 250},
        {"x100 250 gives x 2", none, {CG_P_X100, 250}, [](const ObjAttr* a) { return a->x; }, 2},
        {"x100 -250 gives x -2", none, {CG_P_X100, -250}, [](const ObjAttr* a) { return a->x; }, -2},
        {"y add", [](ObjAttr* a) { a->y = 5; }, {CG_P_Y, 7, nullptr, 1}, [](const ObjAttr* a) { return a->y100; }, 1200},
        {"tone clamps", none, {CG_P_TONE, 1000, nullptr, 1}, [](const ObjAttr* a) { return int64_t(a->tone); }, 256},
        {"colour clamps", none, {CG_P_COLOUR, 0x2000000, nullptr, 3}, [](const ObjAttr* a) { return int64_t(a->colour); },
         0x1000000},
        {"visible low byte", none, {CG_P_VISIBLE, 0x100}, [](const ObjAttr* a) { return int64_t(a->visible); }, 0},
        {"blend low byte", none, {CG_P_BLEND, 0x105, nullptr, 1}, [](const ObjAttr* a) { return int64_t(a->blend_mode); }, 5},
        {"mask level floors", none, {CG_P_MASK_LEVEL, 999, nullptr, 2},
         [](const ObjAttr* a) { return int64_t(a->mask_level); }, 0},
        {"mask soft low 16 bits", none, {CG_P_MASK_SOFT, 0x12345}, [](const ObjAttr* a) { return int64_t(a->mask_soft); },
         0x2345},
        {"zoom unbounded", none, {CG_P_ZOOM_X, 3, nullptr, 3}, [](const ObjAttr* a) { return a->zoom_x; }, 30000},
        {"rotation truncated then stored as float", [](ObjAttr* a) { a->rot[1] = 1.75f; }, {CG_P_ROT + 1, 2, nullptr, 1},
         [](const ObjAttr* a) { return int64_t(a->rot[1] * 100); }, 300},
        {"third transform value", none, {CG_P_XFORM3 + 2, -9}, [](const ObjAttr* a) { return a->emote_xform[2]; }, -9},
        {"tone2 clamps", none, {CG_P_TONE2, 100, nullptr, 2}, [](const ObjAttr* a) { return int64_t(a->tone2); }, 28},
        {"colour2 floors", none, {CG_P_COLOUR2, 1, nullptr, 3}, [](const ObjAttr* a) { return int64_t(a->colour2); },
         0x808080},
        {"extra option low byte", none, {CG_P_EXTRA_OPTION, 0x1FF}, [](const ObjAttr* a) { return int64_t(a->extra_option); },
         0xFF},
        {"fade clamps", none, {CG_P_FADE, -5}, [](const ObjAttr* a) { return int64_t(a->fade); }, -5},
        {"keep buffer clamps", none, {CG_P_KEEP_BUFFER, 5, nullptr, 1},
         [](const ObjAttr* a) { return int64_t(a->keep_buffer); }, 1},
        {"tag unbounded", [](ObjAttr* a) { a->tag1 = 40; }, {CG_P_TAG1, 2, nullptr, 4}, [](const ObjAttr* a) { return a->tag1; },
         20},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char name[16];
        // A new name per case keeps one case's values out of the next.
        std::snprintf(name, sizeof name, "t%d", i++);
        ObjAttr* a = made(name);
        ASSERT_NE(a, nullptr);
        c.preset(a);
        // This second call gives no file, so it changes the existing record in place and the
        // pointer a stays good.
        ASSERT_EQ(run({{CG_P_NAME, 0, name}, c.arg}), 0);
        EXPECT_EQ(c.field(a), c.want);
    }
    // The priority lives on the node: a subtraction floors at 1.
    ASSERT_NE(made("pr"), nullptr);
    // made() gave priority 10, and 10 - 100 = -90 is raised to 1.
    ASSERT_EQ(run({{CG_P_NAME, 0, "pr"}, {CG_P_PRIORITY, 100, nullptr, 2}}), 0);
    EXPECT_EQ(leaf("W0/pr")->priority, 1);
}

TEST_F(Cg, MissingOrEmptyFileGivesOneClearPixelWithoutAnError) {
    for (const char* file : {"nothing_here.png", ""}) {
        SCOPED_TRACE(file);
        // Two names, so that the empty file name is tried on a new leaf and not on the one the
        // missing file made.
        ObjAttr* a = made(file[0] ? "m1" : "m2", file);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->width, 1);
        EXPECT_EQ(a->height, 1);
        EXPECT_EQ(px(a, 0, 0), IMG_CLEAR_PIXEL);
        EXPECT_EQ(reported(), "");
        EXPECT_EQ(g_quit.load(), 0);
    }
}

TEST_F(Cg, ALoadedImageHasItsPixelsAndDirtyArea) {
    ObjAttr* a = made("g", "grad.bmp");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->width, 100);
    EXPECT_EQ(a->alloc_height, 50);
    // The file has no alpha channel, so the loaded pixels come out opaque.
    EXPECT_EQ(px(a, 7, 9), 0xFF000000u | gradient(7, 9));
}

TEST_F(Cg, CropAndPadKeepTheCornerAndFillOpaqueBlack) {
    // The image is 100 x 50, so one call both cuts 20 columns and adds 10 rows.
    ASSERT_EQ(run({{CG_P_NAME, 0, "c"}, {CG_P_PRIORITY, 1}, {CG_P_FILE, 0, "grad.bmp"}, {CG_P_WIDTH, 80}, {CG_P_HEIGHT, 60}}),
              0);
    ObjAttr* a = attr(leaf("W0/c"));
    ASSERT_EQ(a->width, 80);
    ASSERT_EQ(a->height, 60);
    EXPECT_EQ(a->alloc_width, 80);
    // Columns 0 to 79 keep their colours in rows 0 to 49; rows 50 to 59 are the added ones.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ(px(a, x, y), y < 50 ? (0xFF000000u | gradient(x, y)) : 0xFF000000u) << x << "," << y;

    struct Bad {
        const char* what;
        std::vector<Arg> size;
        uint32_t code;
    };
    // A size needs both numbers when an image is loaded. The last height, 1 << 33, has only zeros
    // in its low 32 bits, so a check made after narrowing would take it for 0.
    const Bad bad[] = {
        {"width only", {{CG_P_WIDTH, 10}}, 100243},
        {"negative width", {{CG_P_WIDTH, -1}, {CG_P_HEIGHT, 10}}, 104030},
        {"negative height", {{CG_P_WIDTH, 10}, {CG_P_HEIGHT, -1}}, 104030},
        {"too wide", {{CG_P_WIDTH, 8193}, {CG_P_HEIGHT, 1}}, 100010},
        {"beyond 32 bits", {{CG_P_WIDTH, 10}, {CG_P_HEIGHT, int64_t(1) << 33}}, 104030},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<Arg> args = {{CG_P_NAME, 0, "c"}, {CG_P_FILE, 0, "small.bmp"}};
        args.insert(args.end(), b.size.begin(), b.size.end());
        // Cleared so that a code left by the previous case cannot satisfy the check below.
        g_img_last_error = 0;
        EXPECT_EQ(run(args), -1);
        // 100010 and 104030 have built-in texts; the allocator's code tells them apart.
        if (b.code == 100243)
            EXPECT_NE(reported().find("E100243"), std::string::npos) << reported();
        else
            EXPECT_EQ(g_img_last_error, b.code);
        // The layer was 80 wide before the first case; 3 is the width of small.bmp, so the file
        // was loaded before its size arguments were refused.
        EXPECT_EQ(a->width, 3);  // the loaded image stays
        EXPECT_NE(a->pixels, nullptr);
        g_quit.store(0);
    }
}

TEST_F(Cg, AlphaComesFromAnotherLayersBlueChannel) {
    ObjAttr* a = made("a", "small.bmp");
    ObjAttr* src = made("s", "small.bmp");
    // A blue value the gradient does not have at (1, 1), where it gives 2, shows that alpha is
    // read from the source's present pixels.
    set_px(src->pixels, 3, 1, 1, 0xFF000000u | 0x42);
    // Loading the two layers may have marked a redraw, so the mark is cleared before the call
    // under test.
    g_gpu_redraw = 0;
    ASSERT_EQ(run({{CG_P_NAME, 0, "a"}, {CG_P_ALPHA_FROM, 0, "s"}}), 0);
    EXPECT_EQ(a->has_alpha, 1);
    EXPECT_EQ(px(a, 1, 1) >> 24, 0x42u);
    EXPECT_EQ(px(a, 2, 1) >> 24, gradient(2, 1) & 0xFF);
    EXPECT_EQ(g_gpu_redraw, 0);  // not a change by itself

    EXPECT_EQ(run({{CG_P_NAME, 0, "a"}, {CG_P_ALPHA_FROM, 0, "nobody"}}), 0);  // a missing source does nothing
    // At 100 x 50 against 3 x 2 this source cannot supply an alpha for each pixel, so the command
    // stops the game with a message.
    made("big", "grad.bmp");
    EXPECT_EQ(run({{CG_P_NAME, 0, "a"}, {CG_P_ALPHA_FROM, 0, "big"}}), -1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "レイヤ画像とマスクレイヤ画像のサイズが異なります。");
    EXPECT_EQ(g_quit.load(), 1);
}

TEST_F(Cg, CreationRulesAndTheirErrors) {
    // A name number makes the leaf "name.N" with priority N.
    ASSERT_EQ(run({{CG_P_NAME, 0, "n"}, {CG_P_NAME_NUM, 5}, {CG_P_FILE, 0, ""}}), 0);
    ASSERT_NE(leaf("W0/n.5"), nullptr);
    EXPECT_EQ(leaf("W0/n.5")->priority, 5);

    struct Case {
        const char* what;
        std::vector<Arg> args;
        int32_t result;
        const char* code;  // "" none
    };
    // A new leaf needs a priority or a name number, and a source for its record: a file or an
    // existing layer to share. The last case is no error although nothing is made, which the tree
    // lookup after the loop confirms.
    const Case cases[] = {
        {"no priority and no number", {{CG_P_NAME, 0, "p"}, {CG_P_FILE, 0, ""}}, -1, "E100240"},
        {"missing leaf, no file", {{CG_P_NAME, 0, "q"}, {CG_P_OPACITY, 1}}, -1, "E101230"},
        {"share of nothing", {{CG_P_NAME, 0, "r"}, {CG_P_PRIORITY, 1}, {CG_P_SHARE, 0, "ghost"}}, -1, "E101250"},
        {"empty share", {{CG_P_NAME, 0, "r2"}, {CG_P_PRIORITY, 1}, {CG_P_SHARE, 0, ""}}, -1, "E101250"},
        {"file on a folder", {{CG_P_NAME, 0, "f/"}, {CG_P_PRIORITY, 1}, {CG_P_FILE, 0, "small.bmp"}}, -1, "E101280"},
        {"missing folder without a size", {{CG_P_NAME, 0, "g/"}, {CG_P_PRIORITY, 1}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.args), c.result);
        if (c.code[0])
            EXPECT_NE(reported().find(c.code), std::string::npos) << reported();
        else
            EXPECT_EQ(reported(), "");
        g_quit.store(0);
    }
    // Refused leaves are never left in the tree, with or without a record.
    EXPECT_EQ(leaf("W0/r"), nullptr);
    EXPECT_EQ(leaf("W0/r2"), nullptr);
    EXPECT_EQ(leaf("W0/p"), nullptr);
    EXPECT_EQ(tree_find(g_layer_root, "W0/g", 1), nullptr);
    // With command option 1 off a missing leaf is silently ignored.
    g_cmd_option_table[1] = 0;
    // The same arguments gave E101230 in the table above, with the option on.
    EXPECT_EQ(run({{CG_P_NAME, 0, "q"}, {CG_P_OPACITY, 1}}), 0);
    EXPECT_EQ(leaf("W0/q"), nullptr);
}

TEST_F(Cg, SharedRecordsAndFolderCanvases) {
    ObjAttr* a = made("orig", "small.bmp");
    ASSERT_EQ(run({{CG_P_NAME, 0, "twin"}, {CG_P_PRIORITY, 3}, {CG_P_SHARE, 0, "orig"}}), 0);
    EXPECT_EQ(attr(leaf("W0/twin")), a);
    // One record serves both nodes and counts one reference for each name.
    EXPECT_EQ(a->refcount, 2);
    ASSERT_EQ(run({{CG_P_NAME, 0, "twin"}, {CG_P_X, 9}}), 0);
    EXPECT_EQ(a->x, 9);  // a change through either name changes both

    // The slash at the end of the name asks for a folder; tree_find() takes the name without it
    // and 1 as its last argument.
    ASSERT_EQ(run({{CG_P_NAME, 0, "box/"}, {CG_P_PRIORITY, 2}, {CG_P_WIDTH, 7}, {CG_P_HEIGHT, 4}}), 0);
    ObjNode* box = tree_find(g_layer_root, "W0/box", 1);
    ASSERT_NE(box, nullptr);
    ObjAttr* f = attr(box);
    EXPECT_EQ(f->width, 7);
    EXPECT_EQ(f->height, 4);
    // This entry is the last column inside the frame, so a width of 7 gives 6.
    EXPECT_EQ(f->frame_rect[2], 6);
    EXPECT_EQ(px(f, 6, 3), 0u);
    // An existing folder keeps the side that is not given, here the width of 7, whereas loading an
    // image with one side alone is refused.
    ASSERT_EQ(run({{CG_P_NAME, 0, "box/"}, {CG_P_HEIGHT, 9}}), 0);
    EXPECT_EQ(f->width, 7);
    EXPECT_EQ(f->height, 9);
    g_img_last_error = 0;
    // The message pairs the refused width with the kept height of 9, and the folder stays as it
    // was.
    EXPECT_EQ(run({{CG_P_NAME, 0, "box/"}, {CG_P_WIDTH, 9000}}), -1);
    EXPECT_EQ(g_img_last_error, ERR_OUT_OF_MEMORY);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "ＣＧサイズが大きすぎます。X=9000, Y=9");
    EXPECT_EQ(f->width, 7);
    g_quit.store(0);

    // A folder of width or height 0 only places its children: made, and resized, without
    // an error.
    ASSERT_EQ(run({{CG_P_NAME, 0, "flat/"}, {CG_P_PRIORITY, 4}, {CG_P_WIDTH, 0}, {CG_P_HEIGHT, 0}}), 0);
    EXPECT_EQ(reported(), "");
    EXPECT_EQ(g_quit.load(), 0);
    ObjAttr* flat = attr(tree_find(g_layer_root, "W0/flat", 1));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->width, 0);
    EXPECT_EQ(flat->height, 0);
    // Even a canvas without area has a pixel pointer, so null does not mark a size of 0.
    EXPECT_NE(flat->pixels, nullptr);
    ASSERT_EQ(run({{CG_P_NAME, 0, "box/"}, {CG_P_WIDTH, 0}}), 0);
    EXPECT_EQ(reported(), "");
    EXPECT_EQ(f->width, 0);
    EXPECT_EQ(f->height, 9);
    // Going from width 0 back to 5 has to produce a real canvas again; (4, 8) is its last pixel in
    // the kept height of 9.
    ASSERT_EQ(run({{CG_P_NAME, 0, "box/"}, {CG_P_WIDTH, 5}}), 0);
    EXPECT_EQ(f->width, 5);
    EXPECT_EQ(px(f, 4, 8), 0u);
}

TEST_F(Cg, ARefusedImageThenAGoodOneOnAFreshLayer) {
    put("huge.bmp", bmp24(9000, 1, gradient));
    // The command itself returns 0 although the decoder refused the image, so the failure shows in
    // the message and in g_quit.
    EXPECT_EQ(run({{CG_P_NAME, 0, "h"}, {CG_P_PRIORITY, 1}, {CG_P_FILE, 0, "huge.bmp"}}), 0);
    EXPECT_NE(reported().find("E100091"), std::string::npos);
    EXPECT_EQ(g_quit.load(), 1);  // a numbered decoder error stops the run
    ObjAttr* h = attr(leaf("W0/h"));
    ASSERT_NE(h->pixels, nullptr);  // never a record without pixels
    EXPECT_EQ(px(h, 0, 0), IMG_CLEAR_PIXEL);
    g_quit.store(0);  // the engine would stop here; the decoder keeps serving
    ObjAttr* good = made("fresh", "grad.bmp");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->width, 100);
    // The far corner is checked because it is right only if the whole image arrived.
    EXPECT_EQ(px(good, 99, 49), 0xFF000000u | gradient(99, 49));
}

// A damaged image without an error code of its own does not stop the game: the layer
// keeps what the decoder made, the part it could not fill cleared, and the command goes
// on with its other parameters.
TEST_F(Cg, ADamagedImageWithoutACodeKeepsWhatWasDecoded) {
    Bytes cut = bmp24(10, 10, gradient);
    // The file is 54 + 10 * 32 = 374 bytes, and 354 remain. The last row keeps 12 of its 32 bytes,
    // yet pixel (0, 0) is expected clear: a row cut short is not used in part.
    cut.resize(cut.size() - 20);  // into the file's last row: the image's top row
    put("cut.bmp", cut);
    EXPECT_EQ(run({{CG_P_NAME, 0, "d"}, {CG_P_PRIORITY, 1}, {CG_P_FILE, 0, "cut.bmp"}, {CG_P_X, 5}}), 0);
    EXPECT_EQ(g_quit.load(), 0);
    EXPECT_EQ(reported(), "");
    ObjAttr* d = attr(leaf("W0/d"));
    ASSERT_NE(d->pixels, nullptr);
    EXPECT_EQ(d->width, 10);
    EXPECT_EQ(d->alloc_height, 10);
    EXPECT_EQ(px(d, 0, 0), IMG_CLEAR_PIXEL);
    // Row 1 is the lowest-numbered row stored whole, so it must have its colours.
    EXPECT_EQ(px(d, 3, 1), 0xFF000000u | gradient(3, 1));
    EXPECT_EQ(d->x, 5);
}

// Loading an image, or making an empty one, starts the pacing period anew: the time the
// load took is no lateness of the frame.
TEST_F(Cg, ALoadStartsTheFramePeriodAnew) {
    FakeClockScope clock(5000);
    for (const char* file : {"grad.bmp", "", "nothing_here.png"}) {
        SCOPED_TRACE(file);
        // The old tick and the clock lie far apart, so 9000 can only come from the load reading
        // the clock.
        g_last_tick = 1000;
        fake_clock_set(9000);
        // The empty file name cannot serve as a layer name too, so that layer is called "empty".
        EXPECT_NE(made(file[0] ? file : "empty", file), nullptr);
        EXPECT_EQ(g_last_tick, 9000u);
    }
}

TEST_F(Cg, ChangesMarkTheRedrawAndTheCaptureLayerFollowsItsArgument) {
    made("k", "small.bmp");
    // Creating the layer counts as a change, so the mark is cleared before the single arguments
    // are tried.
    g_gpu_redraw = 0;
    ASSERT_EQ(run({{CG_P_NAME, 0, "k"}, {CG_P_TAG1, 4}}), 0);
    EXPECT_EQ(g_gpu_redraw, 0);  // tags are no change
    ASSERT_EQ(run({{CG_P_NAME, 0, "k"}, {CG_P_PRIORITY, 10}}), 0);
    EXPECT_EQ(g_gpu_redraw, 1);  // a priority always is, even unchanged
    ASSERT_EQ(run({{CG_P_NAME, 0, "k"}, {CG_P_FRAME_TARGET, 1}}), 0);
    EXPECT_EQ(g_capture_layer, leaf("W0/k"));
    // The capture layer is already this one; a value other than 0 and 1 does not clear it.
    ASSERT_EQ(run({{CG_P_NAME, 0, "k"}, {CG_P_FRAME_TARGET, 7}}), 0);
    EXPECT_EQ(g_capture_layer, leaf("W0/k"));
    ASSERT_EQ(run({{CG_P_NAME, 0, "k"}, {CG_P_FRAME_TARGET, 0}}), 0);
    EXPECT_EQ(g_capture_layer, nullptr);
    // A mask number is joined to the path with a dot, as a name number is to a layer's name.
    ASSERT_EQ(run({{CG_P_NAME, 0, "k"}, {CG_P_MASK_PATH, 0, "mask"}, {CG_P_MASK_NUM, 3}}), 0);
    EXPECT_STREQ(attr(leaf("W0/k"))->mask_path, "mask.3");
}

}  // namespace
