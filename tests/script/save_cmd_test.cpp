// The save, discard and load commands as a game's script uses them.
#include <filesystem>

#include "core/quit.h"
#include "core/shell.h"
#include "graphics/attr.h"
#include "core/codecs.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/obj_free.h"
#include "script/args.h"
#include "script/save.h"
#include "script/sched.h"
#include "script/vars.h"
#include "tests/script/vm_fixture.h"

namespace {

// Everything up to the entry label, so a test body continues straight after *SYSTEM_START. The
// variables differ in type and group number, which lets the group test tell which of them a load
// touched.
const char* const k_header = R"SRC(
set window 640 480
error 101000 "%s: %s = %I64d (%d-%d)"
command 86 save name:str slot:num dno:num var:str layer:str num:num s6:num s7:num s8:num s9:num s10:num s11:num s12:num s13:num s14:num s15:num s16:num s17:num
command 87 discard
command 54 load name:str slot:num dno:num var:str layer:str num:num
command 30 hold
int score = 0
str sa[2] = "a" group 2
str sb = "b" group 2
str sc = "c" group 1
int ia = 1 group 2
str sd = "d" group 3
str names[3] = "n"
str other[3] = "o"
script main "main.ks"
*SYSTEM_START
)SRC";

// Ids count up from 1000 in the order the header declares its globals, so SA is 1001 and OTHER is
// 1007. Adding or moving a global there means changing this list too.
enum { SCORE = 1000, SA, SB, SC, IA, SD, NAMES, OTHER };

// The result 1 ends the task's turn. A test body uses `hold` to stop between steps, and the next
// pass() goes on behind it.
int32_t hold() { return 1; }

class SaveCmd : public VmTest {
protected:
    // `hold` has to be registered before start(), because loading a script copies each statement's
    // handler out of the command table.
    void SetUp() override {
        VmTest::SetUp();
        ASSERT_EQ(codec_bind_zlib(), 0);
        ASSERT_EQ(codec_bind_snappy(), 0);
        std::snprintf(g_save_dir, sizeof g_save_dir, "save\\");
        save_reset_state();
        vm_register_cmd(30, hold);
    }
    // The command handlers are taken out again so that the table does not carry them into other
    // tests.
    void TearDown() override {
        obj_delete_root(g_layer_root);
        g_layer_root = nullptr;
        save_reset_state();
        codec_unload_all();
        for (int slot : {30, int(SLOT_LOAD), int(SLOT_SAVE), int(SLOT_SAVE_DISCARD)})
            vm_register_cmd(slot, nullptr);
        VmTest::TearDown();
    }
    // Only builds and loads the game. The system task then stands at *SYSTEM_START and no
    // statement of `body` runs before the first pass().
    void start(const std::string& body) {
        build(std::string(k_header) + body + "  end\n");
        ASSERT_EQ(vm_start_system(), 0);
    }
    // One script pass: the start task runs to its next yield.
    void pass() {
        ++g_pass_count;
        task_run_tree(g_task_root);
    }
    // The layer tree: root, "W0" (the current folder) and the leaf `path` with a w x h
    // image whose bytes start at `seed`.
    static void make_layer(const char* path, int32_t w, int32_t h, uint8_t seed) {
        // "W0" is created before the leaf so that the leaf's path has its parent. It is also made
        // the current folder, which lets a script write "pic" for "W0/pic".
        g_layer_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        g_layer_root->is_group = 1;
        ASSERT_EQ(tree_new_attr(g_layer_root), 0);
        ASSERT_EQ(tree_new_attr(tree_create(g_layer_root, "W0", 0, 1)), 0);
        std::snprintf(g_layer_cwd, sizeof g_layer_cwd, "W0");
        ObjNode* n = tree_create(g_layer_root, path, 5, 0);
        ASSERT_EQ(tree_new_attr(n), 0);
        paint(n, w, h, seed);
    }
    // Gives byte i the value seed + i, wrapping at 256. Tests also call it between a save and a
    // load, to overwrite what the load has to bring back.
    static void paint(ObjNode* n, int32_t w, int32_t h, uint8_t seed) {
        PixelBuf* p = img_alloc_pixels(nullptr, w, h, "");
        for (int32_t i = 0; i < w * h * 4; ++i) p[i] = uint8_t(seed + i);
        cg_set_pixels(static_cast<ObjAttr*>(n->payload), p, w, h);
    }
    bool saved(const char* name) const { return std::filesystem::exists(dir.path + "/save/" + name); }
    // Turns a null string into a visible "(null)", so a comparison fails with a message instead of
    // building a std::string from null.
    static std::string text(int id, int e = 0) {
        const char* s = var_get_string(id, e);
        return s ? s : "(null)";
    }
};

// The three passes are stage, write and load. Data number n is staged at index n - 1, hence index
// 0 for dno=1. The file name is folded to lower case and given ".sd", and "GAME01.SD" must lead to
// the same file without a second extension.
TEST_F(SaveCmd, StagingAloneWritesNothingAndANameLaterWritesIt) {
    start(R"(
  save dno=1, var=score
  hold
  save "Game01"
  hold
  load "GAME01.SD", dno=1, var=score
  hold
)");
    var_set_int(SCORE, 0, 41);
    pass();
    EXPECT_NE(g_save_staged_size[0], 0u);
    EXPECT_FALSE(saved("game01.sd"));
    pass();
    EXPECT_TRUE(saved("game01.sd"));
    EXPECT_EQ(g_save_staged_size[0], 0u);
    // Cleared so that 41 can only come back from the file.
    var_set_int(SCORE, 0, 0);
    pass();
    EXPECT_EQ(var_get_int(SCORE, 0), 41);
    EXPECT_EQ(g_vm_last_error, 0u);
}

// Block 1 holds all of names, block 2 only its element 2, "c". Loading block 2 into names[0] must
// change that element and leave names[1] at "b".
TEST_F(SaveCmd, WholeVariableAndIndexedElementReferences) {
    start(R"(
  save dno=1, var=names[*]
  save dno=2, var=names[2]
  save "w"
  hold
  load "w", dno=1, var=other[*]
  load "w", dno=2, var=names[0]
  hold
)");
    var_set_string(NAMES, 0, "a");
    var_set_string(NAMES, 1, "b");
    var_set_string(NAMES, 2, "c");
    pass();
    pass();
    EXPECT_EQ(text(OTHER, 0), "a");
    EXPECT_EQ(text(OTHER, 1), "b");
    EXPECT_EQ(text(OTHER, 2), "c");
    EXPECT_EQ(text(NAMES, 0), "c");
    EXPECT_EQ(text(NAMES, 1), "b");
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_F(SaveCmd, LayerNamedByPathAndNumber) {
    make_layer("W0/pic.3", 2, 2, 0x40);
    start(R"(
  save dno=4, layer="pic", num=3
  save "lay"
  hold
  load "lay", dno=4, layer="pic", num=3
  hold
)");
    pass();
    // 4 x 1 takes the same 16 bytes as the saved 2 x 2, so the size checks below prove that the
    // dimensions are restored and not merely the byte count.
    paint(tree_find(g_layer_root, "W0/pic.3", 0), 4, 1, 0x90);
    pass();
    ObjNode* n = tree_find(g_layer_root, "W0/pic.3", 0);
    ASSERT_NE(n, nullptr);
    const auto* a = static_cast<const ObjAttr*>(n->payload);
    EXPECT_EQ(n->priority, 1);
    ASSERT_EQ(a->width, 2);
    ASSERT_EQ(a->height, 2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a->pixels[i], uint8_t(0x40 + i));
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_F(SaveCmd, GroupSwitchesPickOneRowAndOneColumn) {
    // Switches 6 (integers, kind 1) and 15 (strings, kind 2): the strings of kind 2.
    start(R"(
  save dno=2, s6=1, s15=0, slot=4
  hold
  load slot=4, dno=2
  save dno=5, var=score
  hold
)");
    pass();
    var_set_string(SA, 0, "x");
    var_set_string(SA, 1, "x");
    var_set_string(SB, 0, "y");
    var_set_string(SC, 0, "z");
    var_set_int(IA, 0, 9);
    // The load fills only sa and sb. The string sc of kind 1 and the integer ia of kind 2 each
    // match in one respect only, and both keep the values set above.
    pass();
    // Index 4 is dno=5, the save that follows the load in the script. It is still unstaged here
    // and runs in the next pass.
    EXPECT_EQ(g_save_staged_size[4], 0u) << "a group load ends the task's turn";
    EXPECT_EQ(text(SA, 0), "a");
    EXPECT_EQ(text(SA, 1), "a");
    EXPECT_EQ(text(SB), "b");
    EXPECT_EQ(text(SC), "z");
    EXPECT_EQ(var_get_int(IA, 0), 9);
    pass();
    EXPECT_NE(g_save_staged_size[4], 0u);
    EXPECT_EQ(g_vm_last_error, 0u);
}

// Data numbers run from 1 to 1024, so 0 and 1025 are the nearest values outside. A missing file
// fails on opening, while a memory slot that was never filled fails on its magic.
TEST_F(SaveCmd, RefusalsNameTheirArgument) {
    struct Case {
        const char* line;
        uint32_t code;
    } cases[] = {
        {"save dno=0, var=score", ERR_VALUE_RANGE},
        {"save dno=1025, var=score", ERR_VALUE_RANGE},
        {"save slot=500", ERR_VALUE_RANGE},
        {"save \"a/b\", dno=1, var=score", SAVE_ERR_NAME_SLASH},
        {"save dno=1, var=score\n  save dno=1, var=score", SAVE_ERR_STAGED_TWICE},
        {"save dno=3", ERR_NO_VARIABLE},
        {"save dno=3, layer=\"nothing\"", ERR_PATH_NOT_FOUND},
        {"load \"none\", dno=1, var=score", SAVE_ERR_OPEN},
        {"load slot=2, dno=1, var=score", SAVE_ERR_MAGIC},
        {"load slot=-1, dno=1, var=score", ERR_VALUE_RANGE},
    };
    for (const Case& c : cases) {
        // Every case gets a fresh VM. Only the base SetUp is repeated, so the codecs stay bound,
        // while `hold`, the staged blocks and the last error have to be renewed by hand. A block
        // left staged would turn the next dno=1 case into a "staged twice" error.
        vm_test_reset();
        VmTest::SetUp();
        vm_register_cmd(30, hold);
        save_free_blocks(-1);
        g_save_last_error = 0;
        start(std::string("  ") + c.line + "\n");
        pass();
        EXPECT_EQ(g_save_last_error, c.code) << c.line;
    }
}

// Uses the first and last data number, so a discard that stops short of either end is caught. The
// save after it still writes a file, though nothing is staged.
TEST_F(SaveCmd, DiscardDropsEveryStagedBlock) {
    start(R"(
  save dno=1, var=score
  save dno=1024, var=score
  discard
  save "empty"
)");
    pass();
    for (uint32_t s : g_save_staged_size) ASSERT_EQ(s, 0u);
    EXPECT_TRUE(saved("empty.sd"));
}

}  // namespace
