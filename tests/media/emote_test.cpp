// Character players against a double of the runtime: binding, the driver instance,
// the player table, drawing and advancing a character layer, the activity test, the
// hand-over, and the command (slot 12) run from writer-built scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/frame_hooks.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "graphics/obj_free.h"
#include "media/emote.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/emote_double.h"
#include "tests/support/recording_ui.h"

namespace {

using Log = std::vector<std::string>;

// A record with nothing but what the player code reads.
struct Image {
    ObjAttr a{};
    Image() {
        // Zoom counts in ten-thousandths, so 10000 draws at scale 1; the 15000 set in the drawing
        // test reaches the runtime as 1.5.
        a.zoom_x = a.zoom_y = 10000;
        a.kind = 2;
    }
};

class Emote : public testing::Test {
   protected:
    RecordingUiScope ui;
    EmoteDoubleScope rt;
    std::deque<Image> kept;  // outlive the players: TearDown releases them
    // The deque matters here: emplace_back leaves references to earlier elements valid, and the
    // tests hold several images at once while the player code writes back into their records. A
    // vector could move them on growth.
    Image& image() { return kept.emplace_back(); }
    // Brings up the double's functions, then the driver instance, since a load needs both. The log
    // is cleared last so that a test sees its own calls and not those of the start.
    void SetUp() override {
        g_emote_present = emote_load_dlls();
        ASSERT_EQ(g_emote_present, 1);
        ASSERT_EQ(emote_init_driver(nullptr), 0);
        rt.d().log.clear();
    }
    // Runs before the members are destroyed, so the images and the double still exist while the
    // players are released. The unload comes after the release because the release calls into the
    // runtime. A test may already have released everything, so a second release has to find
    // nothing to do.
    void TearDown() override {
        emote_release_all();
        emote_unload();
        g_emote_present = 0;
    }
    std::vector<std::string> boxes() {
        std::vector<std::string> out;
        for (const UiCall& c : ui.ui().calls_of(UI_MESSAGE_BOX)) out.push_back(c.text);
        return out;
    }
};

}  // namespace

TEST(EmoteAbsent, TheRuntimeIsMissingQuietly) {
    RecordingUiScope ui;
    // With no runtime installed the load answers 0 without a message box, and the driver start
    // below answers 1, its failure value.
    emote_runtime_install(nullptr);
    EXPECT_EQ(emote_load_dlls(), 0);
    EXPECT_TRUE(ui.ui().calls.empty());
    // Without the runtime nothing is bound and a load fails without calling anything.
    EXPECT_EQ(emote_init_driver(nullptr), 1);
    Image img;
    EXPECT_EQ(img.a.emote_player, nullptr);
    // The record has no player, so the draw must return before it calls the runtime; the activity
    // test likewise answers 0 over an empty table.
    emote_draw_layer(&img.a);
    EXPECT_EQ(emote_any_animating(), 0);
}

// A log entry is the runtime slot, then the player, then the arguments. Players are numbered from
// #1 in the order they were made, while emote_slot_of counts table places from 0, so #1 sits in
// slot 0. The load passes the byte count 3, then sends three start values of 0.5 in the order 214,
// 218, 216.
TEST_F(Emote, ALoadRegistersThePlayerAndSetsItsStartValues) {
    Image& img = image();
    ASSERT_EQ(emote_load_player(&img.a, reinterpret_cast<const uint8_t*>("psb"), 3), 0);
    EXPECT_EQ(rt.d().log, (Log{"119 3", "214 #1 0.5", "218 #1 0.5", "216 #1 0.5"}));
    EXPECT_EQ(emote_slot_of(&img.a), 0);
    // A second load into the same image keeps the first player.
    void* first = img.a.emote_player;
    // The refusal answers 1 and shows a box. It must leave the stored pointer alone, or the first
    // player could no longer be reached through its image.
    EXPECT_EQ(emote_load_player(&img.a, nullptr, 0), 1);
    EXPECT_EQ(img.a.emote_player, first);
    EXPECT_EQ(boxes(), (Log{"EmotePlayerがすでに読み込まれています."}));
}

// The table has 128 places, 0 to 127. The runtime still makes the 129th player, and only then is
// no place found for it, so it has to be given back by call 202. Its image keeps a null pointer,
// which a later draw or release can test for.
TEST_F(Emote, The129thPlayerIsRefusedAndReleasedAtOnce) {
    std::vector<Image*> imgs;
    for (int i = 0; i < 129; ++i) imgs.push_back(&image());
    for (int i = 0; i < 128; ++i) ASSERT_EQ(emote_load_player(&imgs[i]->a, nullptr, 0), 0) << i;
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(emote_slot_of(&imgs[127]->a), 127);
    EXPECT_EQ(emote_load_player(&imgs[128]->a, nullptr, 0), 1);
    EXPECT_EQ(boxes(), (Log{"EmotePlayer最大読込数をオーバーしました."}));
    EXPECT_EQ(imgs[128]->a.emote_player, nullptr);
    EXPECT_EQ(rt.d().calls_of("202"), (Log{"202 #129"}));
    EXPECT_TRUE(rt.d().players[128]->released);
}

TEST_F(Emote, NoInstanceMeansEveryLoadFails) {
    // SetUp has already made an instance, so this checks that a failed second start leaves none in
    // use: the load answers 1 and shows its box before it gets as far as call 119.
    rt.d().refuse_instance = true;
    EXPECT_EQ(emote_init_driver(nullptr), 1);
    Image& img = image();
    EXPECT_EQ(emote_load_player(&img.a, nullptr, 0), 1);
    EXPECT_EQ(boxes(), (Log{"EmotePlayer読み込みに失敗しました."}));
    EXPECT_TRUE(rt.d().calls_of("119").empty());
}

TEST_F(Emote, PlayersAreReleasedBeforeTheInstance) {
    Image& a = image();
    Image& b = image();
    emote_load_player(&a.a, nullptr, 0);
    emote_load_player(&b.a, nullptr, 0);
    // Dropping the load calls leaves just the release order: both players in table order by 202,
    // then the instance by 102. The players come from that instance, so it has to go last.
    rt.d().log.clear();
    emote_release_all();
    EXPECT_EQ(rt.d().log, (Log{"202 #1", "202 #2", "102"}));
    EXPECT_EQ(rt.d().instances, 0);
    // The release also resets the records: the kind goes back to 0, the pointer to null, and a
    // lookup of the image finds no slot, which is answered as -1.
    for (Image* i : {&a, &b}) {
        EXPECT_EQ(i->a.kind, 0);
        EXPECT_EQ(i->a.emote_player, nullptr);
        EXPECT_EQ(emote_slot_of(&i->a), -1);
    }
}

// One draw sends five calls in a fixed order. The 20 and 10 px offsets arrive as -10 and 5, the
// zoom as 15000 / 10000 = 1.5, and the rotation, held in hundredths of a degree, as -90 degrees in
// radians, -1.5708. Time is counted in sixtieths of a second: 50 ms * 60 / 1000 = 3. The advance
// (254) precedes the draw (256), so the picture shows the new time.
TEST_F(Emote, DrawingALayerPlacesScalesRotatesAdvancesAndDraws) {
    Image& img = image();
    emote_load_player(&img.a, nullptr, 0);
    img.a.emote_xform[0] = 2000;  // 20 px
    img.a.emote_xform[1] = 1000;  // 10 px
    img.a.zoom_x = 15000;
    img.a.rot[2] = 9000;  // 90 degrees
    rt.d().log.clear();
    emote_frame_progress(50);  // gathered now, spent at the next draw
    emote_draw_layer(&img.a);
    const Log want{"220 #1 -10 5", "222 #1 1.5", "224 #1 -1.5708", "254 #1 3", "256 #1"};
    EXPECT_EQ(rt.d().log, want);
    // Drawn again without time gathered: not advanced.
    rt.d().log.clear();
    emote_draw_layer(&img.a);
    EXPECT_TRUE(rt.d().calls_of("254").empty());
}

// Time is gathered in one frame and spent in the next. The first call stores 20 ms and sends
// nothing; the second advances by those 20 ms, 20 * 0.06 = 1.2, before it stores its own time. The
// 12000 ms are cut to 16, so a long pause does not make the character jump.
TEST_F(Emote, PacingSpendsWhatAFrameGathered) {
    Image& img = image();
    emote_load_player(&img.a, nullptr, 0);
    rt.d().log.clear();
    emote_frame_progress(20);
    EXPECT_TRUE(rt.d().log.empty());
    EXPECT_FLOAT_EQ(emote_elapsed(0), 20.0f);
    emote_frame_progress(12000);  // a stall counts as 16 ms
    EXPECT_EQ(rt.d().log, (Log{"254 #1 1.2"}));
    EXPECT_FLOAT_EQ(emote_elapsed(0), 16.0f);
}

TEST_F(Emote, ActivityStopsAtTheFirstActivePlayer) {
    Image& a = image();
    Image& b = image();
    Image& c = image();
    for (Image* i : {&a, &b, &c}) emote_load_player(&i->a, nullptr, 0);
    // The players vector counts from 0, so index 1 is the player logged as #2.
    rt.d().players[1]->active255 = 1;
    rt.d().log.clear();
    EXPECT_EQ(emote_any_animating(), 1);
    // A player is asked 255 first and 246 only when that says no. Player #2 says yes to 255, so
    // neither its 246 nor any question to #3 follows.
    EXPECT_EQ(rt.d().log, (Log{"255 #1", "246 #1", "255 #2"}));
    rt.d().players[1]->active255 = 0;
    rt.d().players[2]->active246 = 1;
    rt.d().log.clear();
    // Cleared first so that the 1 below can only come from the check. Now the last question to the
    // last player is the one that says yes, which takes the search through all six calls.
    g_gpu_redraw = 0;
    emote_redraw_check();
    EXPECT_EQ(g_gpu_redraw, 1);
    EXPECT_EQ(rt.d().log, (Log{"255 #1", "246 #1", "255 #2", "246 #2", "255 #3", "246 #3"}));
    rt.d().players[2]->active246 = 0;
    EXPECT_EQ(emote_any_animating(), 0);
}

// The destination already has player #2, which must be released before its pointer is overwritten.
// Player #1 then moves without a runtime call and keeps slot 0, now found through the destination.
// The source drops to kind 1 with a null pointer, so the player has a single owner.
TEST_F(Emote, TheCopyEffectHandsThePlayerOver) {
    Image& src = image();
    Image& dst = image();
    emote_load_player(&src.a, nullptr, 0);
    emote_load_player(&dst.a, nullptr, 0);
    void* p = src.a.emote_player;
    rt.d().log.clear();
    emote_handover(&src.a, &dst.a);
    EXPECT_EQ(rt.d().log, (Log{"202 #2"}));
    EXPECT_EQ(dst.a.emote_player, p);
    EXPECT_EQ(dst.a.kind, 2);
    EXPECT_EQ(src.a.emote_player, nullptr);
    EXPECT_EQ(src.a.kind, 1);
    EXPECT_EQ(emote_slot_of(&dst.a), 0);
    EXPECT_EQ(emote_slot_of(&src.a), -1);
}

TEST_F(Emote, ViewMatrices) {
    D3dHandle<D3d9> d3d;
    d3d.reset(plat_d3d_create(D3D_SDK_VERSION));
    // The 4 x 4 back buffer is just enough to make a device: the test reads transforms back and
    // draws nothing.
    D3dPresentParams pp{};
    pp.back_buffer_width = pp.back_buffer_height = 4;
    pp.back_buffer_format = D3DFMT_A8R8G8B8;
    ASSERT_EQ(plat_d3d_create_device(d3d.get(), 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                     g_d3d_device.put()),
              D3D_OK);
    // The expected proj00 is height over width, 48 / 64 = 0.75 and 20 / 10 = 2, and half_h is half
    // the height. A height of 0 gives an aspect of 1 and a half height of 0.5 instead of zeros.
    struct Case {
        float w, h, x, y, angle;
        float proj00, half_h;
    } cases[] = {{64, 48, 3, 4, 0, 0.75f, 24}, {64, 0, 3, 4, 0, 1, 0.5f}, {10, 20, -2, 1, 90, 2, 10}};
    for (const Case& c : cases) {
        emote_setup_view(c.w, c.h, c.x, c.y, c.angle);
        D3dMatrix world, view, proj;
        plat_d3d_get_transform(g_d3d_device.get(), D3DTS_WORLD, &world);
        plat_d3d_get_transform(g_d3d_device.get(), D3DTS_VIEW, &view);
        plat_d3d_get_transform(g_d3d_device.get(), D3DTS_PROJECTION, &proj);
        // The last row is the translation: for the first case 0.5 + 3 = 3.5, 0.5 - 4 = -3.5 and
        // 24. The rest turns the axes and does not depend on the case.
        const float v[4][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0.5f + c.x, 0.5f - c.y, c.half_h, 1}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(view.m[i][j], v[i][j], 1e-5) << i << j << " h " << c.h;
        EXPECT_FLOAT_EQ(proj.m[0][0], c.proj00);
        // These two entries mark a perspective projection: with row vectors the depth in view
        // space becomes the clip w, to be divided by later.
        EXPECT_EQ(proj.m[2][3], 1.0f);
        EXPECT_EQ(proj.m[3][3], 0.0f);
        // The world matrix turns by the negated angle, so 90 degrees gives a cosine near 0 and a
        // sine of -1; float pi is not exact, hence the tolerance.
        const float a = -c.angle * float(M_PI) / 180;
        EXPECT_NEAR(world.m[0][0], std::cos(a), 1e-6);
        EXPECT_NEAR(world.m[0][1], std::sin(a), 1e-6);
    }
    g_d3d_device.reset();
    d3d.reset();  // handles own without a destructor: release by hand
}

namespace {

// The command from scripts, on a layer "W0/chara" that holds a double player.
class EmoteCmd : public FlowTest {
   protected:
    EmoteDoubleScope rt;
    ObjAttr* chara = nullptr;
    void SetUp() override {
        FlowTest::SetUp();
        vm_register_cmd(12, cmd_emote);
        // Cases runs SetUp again on the same double, and assigning a fresh one would lose these
        // pointers. Starting afresh also restarts the numbering, which is why each case can expect
        // #1.
        for (EmoteDoublePlayer* p : rt.d().players) delete p;
        rt.d() = EmoteDouble{};
        g_emote_present = emote_load_dlls();
        emote_init_driver(nullptr);
        g_layer_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
        ObjNode* w0 = tree_create(g_layer_root, "W0", 1, 1);
        std::snprintf(g_layer_cwd, TREE_PATH_MAX, "%s", "W0");
        // The number belongs to the node's name: with W0 as the current folder, "chara" and num=3
        // in a script lead to W0/chara.3.
        ObjNode* n = tree_create(g_layer_root, "W0/chara.3", 1, 0);
        (void)w0;
        chara = tree_attach_attr(n);
        ASSERT_EQ(emote_load_player(chara, nullptr, 0), 0);
        rt.d().log.clear();
    }
    void TearDown() override {
        // The players go before the tree, because releasing them writes to the records attached to
        // its nodes.
        emote_release_all();
        emote_unload();
        g_emote_present = 0;
        obj_delete_root(g_layer_root);
        g_layer_root = nullptr;
        FlowTest::TearDown();
    }
    // The body lands between the assignments and the end line. n[3] and v[3] stay unset, so they
    // read as an empty name and 0; k holds integers for the case with values of the wrong type.
    void go(const std::string& body) {
        run_game(
            "str n[4] id 1500\nreal v[4] id 1501\nint k[4] id 1502\nstr nb[300] id 1503\nreal vb[300] id 1504\n"
            "script main\n*SYSTEM_START\n  n[0] = \"eye\"\n  n[1] = \"mouth\"\n  n[2] = \"arm\"\n"
            "  v[0] = 0.5\n  v[1] = 1.5\n  v[2] = 2.5\n" +
            body + "  end\n");
    }
};

}  // namespace

TEST_F(EmoteCmd, Cases) {
    // The calls follow the command's own order, not the script's: f216 is written before f214 but
    // sent after it. Values are divided by 10000, so -10000 becomes -1, and time=100 becomes 100 *
    // 0.06 = 6. An empty want means that the command sent nothing.
    struct Case {
        std::string body;
        Log want;
    } cases[] = {
        {"  emote \"chara\", num=3, mode=1\n", {}},                      // a mode without a label
        {"  emote \"chara\", num=3, label=\"idle\"\n", {}},               // a label without a mode
        {"  emote \"chara\", num=3, label=\"idle\", mode=1\n", {"245 #1 idle 1"}},
        {"  emote \"chara\", num=3, label=\"idle\", mode=0\n", {"247 #1 idle"}},
        {"  emote \"chara\", num=3, c253=2\n", {}},
        {"  emote \"chara\", num=3, c253=1, f216=5000, f214=-10000\n", {"253 #1", "214 #1 -1", "216 #1 0.5"}},
        {"  emote \"chara\", num=3, switch=0\n", {"236 #1"}},
        {"  emote \"chara\", num=3, switch=1, a3=7\n", {"235 #1 0 1 7 1 1"}},
        {"  emote \"chara\", num=3, names=n[*], values=v[*], count=0\n", {}},
        {"  emote \"chara\", num=3, names=n[*], values=v[*], count=2, time=100\n",
         {"233 #1 eye 0.5 6", "233 #1 mouth 1.5 6"}},
        // Lowered to the element count (the fourth name is empty, not missing).
        {"  emote \"chara\", num=3, names=n[*], values=v[*], count=99\n",
         {"233 #1 eye 0.5 0", "233 #1 mouth 1.5 0", "233 #1 arm 2.5 0", "233 #1  0 0"}},
        // Values that are not reals send nothing; the other steps still run.
        {"  emote \"chara\", num=3, names=n[*], values=k[*], count=2, switch=0\n", {"236 #1"}},
        {"  emote \"other\", switch=0\n", {}},  // no such layer
        {"  emote \"chara\", switch=0\n", {}},  // the number is part of the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The framework has already run SetUp once, so each round takes that state down before
        // building its own; the last round is left to the framework's TearDown.
        TearDown();
        SetUp();
        go(c.body);
        // A layer that is not found or an incomplete pair of arguments is ignored without raising
        // a script error.
        EXPECT_EQ(g_vm_last_error, 0u);
        EXPECT_EQ(rt.d().log, c.want);
    }
}

TEST_F(EmoteCmd, ThePairListKeepsRoomForItsEndMark) {
    // 300 pairs asked for: the list holds 255 and its end mark, never more.
    go("  emote \"chara\", num=3, names=nb[*], values=vb[*], count=300\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(rt.d().calls_of("233").size(), size_t(EMOTE_PAIR_CAP - 1));
}
