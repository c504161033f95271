// The mouse command from writer-built scripts on the window and input doubles: cursor
// modes against the auto-hide state, system shapes, image cursors from layers, and
// placing the cursor at a game point that the input mapping reads back unchanged.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/input.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/cg_set_pixels.h"
#include "graphics/obj_free.h"
#include "script/mouse.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/window_double.h"

namespace {

// Declaration line that go() puts in front of every script body. It must end in a newline, because
// go() appends "script main" directly behind it.
const char* const k_decls =
    "command 69 mouse mode:num delay:num move:num click:num wheel:num x:num y:num shape:num hx:num hy:num "
    "layer:str\n";

class Mouse : public FlowTest {
protected:
    std::unique_ptr<EngineWindowsScope> windows;

    // The layer tree is built by hand: a zeroed root marked as a group, with attributes of its
    // own. Layers made by layer() hang directly below it.
    void SetUp() override {
        FlowTest::SetUp();
        windows = std::make_unique<EngineWindowsScope>(1, 800, 600);
        g_cursor_image = nullptr;
        g_layer_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        g_layer_root->is_group = 1;
        ASSERT_EQ(tree_new_attr(g_layer_root), 0);
        g_layer_cwd[0] = '\0';
    }
    // Undoes SetUp in reverse, the windows going before the base class. The view origin is put
    // back to 0 because PlacedPointReadsBackTheSame moves it.
    void TearDown() override {
        obj_delete_root(g_layer_root);
        g_layer_root = nullptr;
        g_cursor_image = nullptr;
        g_view.x = g_view.y = 0;
        windows.reset();
        FlowTest::TearDown();
    }
    // Builds and runs one complete game around `body`. Each line of `body` needs its own newline,
    // since "  end" is glued on behind it. Error and quit state are cleared first, so several runs
    // can share one test.
    void go(const std::string& body) {
        g_vm_last_error = 0;
        g_quit.store(0);
        input_double_cursor_ops();  // only this game's calls count
        run_game(std::string(k_decls) + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
    // Makes a leaf directly under the root whose pixel byte i is first + i, wrapping at 256. The
    // first pixel therefore identifies the layer: 0x10 gives the bytes 10 11 12 13, which the
    // cursor record prints.
    static ObjNode* layer(const char* name, int32_t w, int32_t h, uint8_t first) {
        ObjNode* n = tree_create(g_layer_root, name, 1, 0);
        EXPECT_EQ(tree_new_attr(n), 0);
        PixelBuf* p = img_alloc_pixels(nullptr, w, h, "");
        for (int32_t i = 0; i < w * h * 4; ++i) p[i] = uint8_t(first + i);
        cg_set_pixels(static_cast<ObjAttr*>(n->payload), p, w, h);
        return n;
    }
    using Ops = std::vector<std::string>;
};

TEST_F(Mouse, ShapesMissingOnTheDesktopGiveTheArrow) {
    struct Case {
        int value;
        int shape;
    } cases[] = {{0, PLAT_CURSOR_ARROW},      {14, PLAT_CURSOR_ARROW},     {-3, PLAT_CURSOR_ARROW},
                 {4, PLAT_CURSOR_ARROW},      {13, PLAT_CURSOR_ARROW},     {1, PLAT_CURSOR_IBEAM},
                 {2, PLAT_CURSOR_WAIT},       {3, PLAT_CURSOR_CROSS},      {5, PLAT_CURSOR_SIZE_NWSE},
                 {9, PLAT_CURSOR_SIZE_ALL},   {11, PLAT_CURSOR_HAND},      {12, PLAT_CURSOR_WAIT_ARROW}};
    for (const Case& c : cases) {
        go("  mouse shape=" + std::to_string(c.value) + "\n");
        // Comparing the whole list also proves that a lone shape argument causes exactly one
        // cursor call, with no warp and no image.
        EXPECT_EQ(input_double_cursor_ops(), Ops{"shape " + std::to_string(c.shape)}) << c.value;
    }
}

TEST_F(Mouse, ModesAgainstTheAutoHideState) {
    // Each row starts with auto-hide on and nothing pending. In the expected values, pending 1
    // goes with a cursor being shown, 2 with one being hidden, and 0 with no change.
    struct Case {
        const char* what;
        int mode;
        uint8_t shown, armed;                 // before
        uint8_t want_shown, want_pending, want_autohide;
    } cases[] = {
        {"auto-hide while hidden by it stays hidden", 1, 0, 1, 0, 0, 1},
        {"auto-hide while hidden by mode 0 shows", 1, 0, 0, 1, 1, 1},
        {"always shown shows at once", 2, 0, 1, 1, 1, 0},
        {"hidden hides a shown cursor", 0, 1, 1, 0, 2, 0},
        {"other values change nothing", 7, 0, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Seeded again for every row, since the row before may have changed all of these.
        g_cursor_shown = c.shown;
        g_cursor_pending = 0;
        g_cursor_autohide = 1;
        g_windows[0]->autohide_armed = c.armed;
        go("  mouse mode=" + std::to_string(c.mode) + ", delay=700, move=1, click=0, wheel=1\n");
        EXPECT_EQ(g_cursor_shown, c.want_shown) << c.what;
        EXPECT_EQ(g_cursor_pending, c.want_pending) << c.what;
        EXPECT_EQ(g_cursor_autohide, c.want_autohide) << c.what;
        // The delay and the three switches are the same in every row, so they must take effect
        // even for mode 7, which leaves the cursor state alone.
        EXPECT_EQ(g_cursor_autohide_ms, 700u);
        EXPECT_EQ(g_windows[0]->show_on_move, 1);
        EXPECT_EQ(g_windows[0]->show_on_click, 0);
        EXPECT_EQ(g_windows[0]->show_on_wheel, 1);
    }
    // This fixture's SetUp and TearDown do not touch these globals, so the test itself must put
    // them back after the last row.
    g_cursor_shown = 1;
    g_cursor_pending = 0;
    g_cursor_autohide = 1;
    g_cursor_autohide_ms = 2500;
}

TEST_F(Mouse, ImageCursorsFromLayers) {
    layer("a", 32, 32, 0x10);
    layer("b", 16, 8, 0x20);
    ObjNode* folder = tree_create(g_layer_root, "f", 2, 1);
    ASSERT_EQ(tree_new_attr(folder), 0);
    go("  mouse layer=\"a\", hx=16, hy=16\n");
    // The record shows size, hot spot and the first four pixel bytes in hex, which ties the cursor
    // to layer "a" and its seed 0x10.
    EXPECT_EQ(input_double_cursor_ops(), (Ops{"make 1 32x32 at 16,16 first 10111213", "set 1"}));
    // A second image replaces the first, which is freed; hot spots are 16-bit unsigned.
    go("  mouse layer=\"b\", hx=65537\n");
    // 65537 - 65536 = 1 gives the hot spot x, and the omitted hy gives 0. Cursor 1 is freed before
    // cursor 2 is made.
    EXPECT_EQ(input_double_cursor_ops(), (Ops{"free 1", "make 2 16x8 at 1,0 first 20212223", "set 2"}));
    // A missing layer does nothing at all.
    go("  mouse layer=\"none\"\n");
    EXPECT_EQ(input_double_cursor_ops(), Ops{});
    // A folder has no pixels: the size notice, and no cursor.
    ui.ui().calls.clear();
    go("  mouse layer=\"f/\"\n");
    // The old image is released before the new one is found unusable, so the failure leaves no
    // image cursor at all. That cursor 2 is freed only here also shows that the missing layer
    // above left it in place.
    EXPECT_EQ(input_double_cursor_ops(), Ops{"free 2"});
    const std::vector<UiCall> boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "CURSOR ERR.\r\nレイヤサイズが 1x1 ではありません。");
    EXPECT_EQ(g_cursor_image, nullptr);
}

TEST_F(Mouse, PlacedPointReadsBackTheSame) {
    struct View {
        int32_t x, y, w, h;
    } views[] = {{240, 0, 1440, 1080}, {0, 0, 800, 600}, {0, 60, 800, 600}, {10, 7, 1601, 1203}};
    // Both corners of the 800 x 600 game, points inside it, and one point left of and above it,
    // which must not be clamped.
    const int32_t points[][2] = {{0, 0}, {1, 1}, {399, 300}, {799, 599}, {-4, -2}};
    for (const View& v : views) {
        g_view.x = v.x;
        g_view.y = v.y;
        g_view.w = v.w;
        g_view.h = v.h;
        for (const auto& p : points) {
            go("  mouse x=" + std::to_string(p[0]) + ", y=" + std::to_string(p[1]) + "\n");
            const Ops ops = input_double_cursor_ops();
            // Only the second call is examined: it is the warp, and its client coordinates are fed
            // to the reverse mapping below.
            ASSERT_EQ(ops.size(), 2u);
            int32_t cx = 0, cy = 0, gx = 0, gy = 0;
            ASSERT_EQ(std::sscanf(ops[1].c_str(), "warp 0 %d %d", &cx, &cy), 2) << ops[1];
            input_client_to_game(g_windows[0], cx, cy, &gx, &gy);
            EXPECT_EQ(gx, p[0]) << v.x << " " << v.w << " at " << cx;
            EXPECT_EQ(gy, p[1]) << v.y << " " << v.h << " at " << cy;
            // The window's own mouse position is kept in game coordinates, so it equals the
            // script's arguments whatever the view is.
            EXPECT_EQ(g_windows[0]->mouse_x, p[0]);
            EXPECT_EQ(g_windows[0]->mouse_y, p[1]);
        }
    }
    // Game x 0 of 800 x 600 shown at 1440 x 1080 beside 240-pixel bars lands on client 240.
    g_view.x = 240;
    g_view.y = 0;
    g_view.w = 1440;
    g_view.h = 1080;
    go("  mouse x=0, y=0\n");
    // The round trip alone would still pass if both mappings were off by the same amount, so one
    // absolute position is pinned as well.
    EXPECT_EQ(input_double_cursor_ops().back(), "warp 0 240 0");
}

}  // namespace
