// A writer-built game that puts two PNG layers on the screen: the command runs from the
// script, the files are found in the game folder, read by the file reader, decoded on the
// decoder thread, and the compositor flattens the layers into window 0's root.
#include <cstring>
#include <filesystem>
#include <string>

#include "core/frame.h"
#include "core/res.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/comp.h"
#include "graphics/img_decode.h"
#include "imaging/cg.h"
#include "script/vm.h"
#include "tests/graphics/decode_fixture.h"
#include "tests/support/game_commands.h"
#include "tests/support/game_fixture.h"
#include "tests/support/png_writer.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const k_header =
    "set window 128 16\n"
    "set image_ext 2 1\n"
    CG_COMMAND_LINE
    "command 30 hold frames:num\n"
    "script main\n"
    "*SYSTEM_START\n";

class CgGame : public GameFixture {
protected:
    // Builds the game, starts it, runs one script pass and composes window 0.
    void run(const std::string& body) {
        start_game(k_header, body, 128, 16);
        WindowRec* w0 = show_window0();
        pass();
        ASSERT_EQ(comp_window(w0), 0);
    }
    uint32_t root_px(int x, int y) {
        ObjNode* root = tree_find(g_layer_root, "W0", 1);
        return px(static_cast<ObjAttr*>(root->payload), x, y);
    }
};

TEST_F(CgGame, TwoPngLayersAreComposedIntoTheRoot) {
    put("back.png", png_solid(32, 16, 0xFF204060));
    put("front.png", png_solid(4, 3, 0xFFC08000));
    put("glass.png", png_solid(2, 2, 0x80FFFFFF));
    run("  cg \"back\", priority=1, file=\"back.png\"\n"
        "  cg \"front\", priority=2, file=\"front.png\", x=5, y=6\n"
        "  cg \"glass\", priority=3, file=\"glass.png\", x=20, y=2\n"
        "  cg \"front\", opacity=256\n");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ(root_px(0, 0) & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(root_px(5, 6) & 0xFFFFFF, 0xC08000u);
    EXPECT_EQ(root_px(8, 8) & 0xFFFFFF, 0xC08000u);
    EXPECT_EQ(root_px(9, 6) & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(root_px(5, 9) & 0xFFFFFF, 0x204060u);
    // Half-transparent white over the back: every channel halfway, within rounding.
    const uint32_t g = root_px(20, 2);
    EXPECT_NEAR(int((g >> 16) & 0xFF), (0x20 + 0xFF) / 2, 2);
    EXPECT_NEAR(int((g >> 8) & 0xFF), (0x40 + 0xFF) / 2, 2);
    EXPECT_NEAR(int(g & 0xFF), (0x60 + 0xFF) / 2, 2);
}

}  // namespace

namespace {
// A folder of size 0 x 0 has no canvas of its own: its children are composed straight
// into the window at the folder's place.
TEST_F(CgGame, AFolderOfSizeZeroPlacesItsChildren) {
    put("red.png", png_solid(4, 4, 0xFFFF0000));
    run("  cg \"grp/\", width=0, height=0, priority=5, x=10, y=3\n"
        "  cg \"grp/red\", priority=1, file=\"red.png\", x=2, y=1\n");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ(g_err_message, std::string());
    EXPECT_EQ(root_px(12, 4) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(root_px(15, 7) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(root_px(16, 4) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(root_px(11, 4) & 0xFFFFFF, 0xFF0000u);
}

// Images damaged in ways that carry no error code of their own do not end the game: the
// commands after them run, and a PNG cut short keeps the rows it held.
TEST_F(CgGame, DamagedImagesWithoutACodeLetTheGameGoOn) {
    Bytes png = png_solid(8, 8, 0xFF00FF00);
    png.resize(png.size() - 20);  // the end marker and the tail of the pixel data
    put("half.png", png);
    // One pixel, then no trailer.
    put("open.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0,
                          0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0});
    put("blue.png", png_solid(2, 2, 0xFF0000FF));
    run("  cg \"half\", priority=1, file=\"half.png\"\n"
        "  cg \"gif\", priority=2, file=\"open.gif\", x=20\n"
        "  cg \"blue\", priority=3, file=\"blue.png\", x=30\n");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    ObjAttr* half = static_cast<ObjAttr*>(tree_find(g_layer_root, "W0/half", 0)->payload);
    EXPECT_EQ(half->width, 8);
    EXPECT_EQ(half->height, 8);
    ASSERT_NE(half->pixels, nullptr);
    for (int y = 0; y < 8; ++y)  // rows before the cut, and cleared ones after it
        EXPECT_TRUE(px(half, 0, y) == 0xFF00FF00u || px(half, 0, y) == IMG_CLEAR_PIXEL) << y;
    EXPECT_EQ(root_px(30, 0) & 0xFFFFFF, 0x0000FFu);  // the command after them ran
}
}  // namespace
