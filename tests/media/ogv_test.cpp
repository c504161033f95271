// OGV movies into a layer from a writer-built game, on the fake clock: Theora files made
// at test time whose frame n is a flat grey of 20n, decoded by the library behind the
// codec table and copied into the layer by the frame step's clock.
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/pack.h"
#include "graphics/attr.h"
#include "graphics/obj_free.h"
#include "media/movie.h"
#include "media/ogv.h"
#include "platform/codec_libs.h"
#include "tests/media/media_game.h"
#include "tests/support/fake_clock.h"
#include "tests/support/png_writer.h"
#include "tools/movenc/movenc.h"
#include "tools/packer/kvpack.h"

namespace {

// Fake tick at which each test begins; a movie started by run() counts its time from here, so T +
// n in a step means n ms into the movie.
constexpr uint32_t T = 50000;

// Neighbouring frames differ by 20, or by more where the value wraps, so a tolerance of 6 tells
// them apart. Frame 12 is 240 and frame 13 wraps to 4. The greys repeat after 64 frames, so in the
// 90-frame movie the grey alone does not identify a frame.
int grey_of(int n) { return (20 * n) % 256; }

// Encoded once, on the first call, and shared by the tests that follow. Twelve frames at 30 a
// second are over after 400 ms.
const std::vector<uint8_t>& movie12() {
    static const std::vector<uint8_t> m = mov_encode_theora(32, 32, 12, 30, mov_grey(grey_of));
    return m;
}
// The 24 here is the rate written into the file. At that rate 90 frames would last 3750 ms; at 30
// a second they end at 3000, so the two rates cannot be confused.
const std::vector<uint8_t>& movie90() {
    static const std::vector<uint8_t> m = mov_encode_theora(32, 32, 90, 24, mov_grey(grey_of));
    return m;
}

class Ogv : public MediaGame {
protected:
    // A member, so the fake clock is already in place when SetUp runs and the game starts.
    FakeClockScope clock_{T};

    void SetUp() override {
        MediaGame::SetUp();
        app_wire_ogv();
        // These globals outlive a test. The stop test reads back the rectangle, the playing flag
        // and the volume, so each test starts from known values.
        g_movie_rect = {};
        g_movie_playing = 0;
        g_movie_volume = 256;
        ASSERT_FALSE(movie12().empty());
        put("m12.ogv", movie12());
        put("m90.ogv", movie90());
        put("blank.png", png_solid(32, 32, 0xFF0000FF));
    }
    void TearDown() override {
        ogv_shutdown();
        // Undoes the hiding of the decoder library, which would otherwise keep later tests from
        // playing a movie.
        plat_lib_unhide_all();
        pack_reset_state();
        frame_hooks_reset();
        MediaGame::TearDown();
    }
    // One frame step's movie clock at tick t.
    void step_at(uint32_t t) {
        fake_clock_set(t);
        g_frame_hooks.ogv_timing();
    }
    // Green byte of the pixel at (16, 16), the middle of a 32 by 32 layer. The blank picture has
    // no green, so it reads 0, the same as frame 0. A missing layer or one without pixels gives
    // -1, which no grey can equal.
    int grey(const char* path = "mov") {
        ObjAttr* a = attr_of(layer(path));
        if (!a || !a->pixels) return -1;
        return a->pixels[(16 * a->width + 16) * 4 + 1];
    }
};

TEST_F(Ogv, TheClockShowsTheFrameDueAtThirtyAFrameSecond) {
    run(R"(
  cg "mov", priority=1, file="blank.png"
  ogv "mov", file="m90.ogv"
)");
    ASSERT_EQ(g_quit.load(), 0) << g_err_message;
    ASSERT_EQ(g_ogv_playing, 1);
    EXPECT_EQ(g_ogv_frames, 90);
    struct Step {
        uint32_t at;
        int frame;
        bool playing;
    };
    // The movie's own rate (24 a second) is never consulted.
    const Step steps[] = {{T, 0, true}, {T + 500, 15, true}, {T + 1000, 30, true}, {T + 2999, 89, true},
                          {T + 3000, 90, false}};
    // The frame due is elapsed ms * 30 / 1000, rounded down: 500 gives 15 and 2999 gives 89. At
    // 3000 the result is 90, equal to the frame count, and that ends the movie.
    for (const Step& s : steps) {
        step_at(s.at);
        EXPECT_EQ(g_ogv_frame, s.frame) << s.at - T;
        EXPECT_EQ(g_ogv_playing, s.playing ? 1 : 0) << s.at - T;
        if (s.playing) {
            EXPECT_NEAR(grey(), grey_of(s.frame), 6) << s.at - T;
        }
    }
    // Closed: the library is unloaded and the layer keeps the frame last copied.
    EXPECT_EQ(g_theora_dll, nullptr);
    EXPECT_EQ(g_ogv_video, nullptr);
    EXPECT_EQ(g_ogv_node, nullptr);
    EXPECT_NEAR(grey(), grey_of(89), 6);
}

TEST_F(Ogv, EveryGreyArrivesAndAJumpDecodesThrough) {
    run(R"(
  cg "mov", priority=1, file="blank.png"
  ogv "mov", file="m12.ogv"
)");
    ASSERT_EQ(g_ogv_playing, 1);
    EXPECT_NEAR(grey(), 0, 6) << "frame 0 at once";
    step_at(T + 234);  // straight to frame 7
    EXPECT_EQ(g_ogv_frame, 7);
    EXPECT_NEAR(grey(), grey_of(7), 6);
    step_at(T + 100);  // the clock never runs back, but a backward request starts again
    EXPECT_EQ(g_ogv_frame, 3);
    EXPECT_NEAR(grey(), grey_of(3), 6);
    for (int n = 0; n < 12; ++n) {
        // Rounds n * 1000 / 30 up to the first ms at which frame n is due. For n = 1 that is 34,
        // since 33 * 30 / 1000 is still 0. The first round also goes back from frame 3 to frame 0.
        step_at(T + uint32_t((n * 1000 + 29) / 30));
        ASSERT_EQ(g_ogv_frame, n);
        EXPECT_NEAR(grey(), grey_of(n), 6) << n;
        // Every pixel of the layer, with its alpha.
        ObjAttr* a = attr_of(layer("mov"));
        // A stride of 97 moves three rows down and one column right, so the samples run diagonally
        // from the top left corner to row 30. Byte 3 of a pixel is its alpha.
        for (int i = 0; i < 32 * 32; i += 97) EXPECT_EQ(a->pixels[i * 4 + 3], 255);
    }
    step_at(T + 400);
    EXPECT_EQ(g_ogv_playing, 0);
}

TEST_F(Ogv, StopEndsDecodingAndTheQueriesAnswerWithoutAMovie) {
    put("ps2.mpg", {0x00, 0x00, 0x01, 0xBA, 0x44});
    run(R"(
  cg "mov", priority=1, file="blank.png"
  ogv "mov", file="m12.ogv", width=100, height=50
  ogvq height=1, out=v1
  ogvq sample=1, out=v2
  ogvq playing=1, out=v3
  ogvq volume=1, out=v4
  ogvstop
  ogvq sample=1, out=v5
  ogvstop
  ogv file="m12.ogv"
  ogvq height=1, out=v6
  ogvstop
  cmd76 a=5
  ogvq kind="ps2.mpg", out=v7
  ogvq kind="none.mpg", out=v8
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ(var(1), 50);
    EXPECT_EQ(var(2), 0);
    EXPECT_EQ(var(3), 0) << "the movie player's flag, not the OGV one";
    EXPECT_EQ(var(4), 256);
    EXPECT_EQ(var(5), 0) << "no audio decoder to ask after a stop";
    EXPECT_EQ(var(6), 240) << "window 0's height when none is given";
    // The second start names no size, so the width of 100 left by the first must not survive.
    EXPECT_EQ(g_movie_rect.width, 320);
    EXPECT_EQ(var(7), 2) << "the movie command's probe";
    EXPECT_EQ(var(8), 0);
    // Frames 9 and 10 would be due at the two steps below, with greys 180 and 200. An exact match
    // with the value read here shows that neither was copied.
    const int before = grey();
    step_at(T + 300);
    step_at(T + 350);
    EXPECT_EQ(g_ogv_playing, 0);
    EXPECT_EQ(g_ogv_video, nullptr);
    EXPECT_EQ(grey(), before);
}

TEST_F(Ogv, EachStartShowsTheTwoAllocationNotices) {
    run(R"(
  cg "mov", priority=1, file="blank.png"
  ogv "mov", file="m12.ogv"
)");
    // The first notice is for a 1 by 1 buffer, the second for the movie's own size. A file without
    // a picture gets no further than the first, as the junk case in the next test shows.
    EXPECT_EQ(boxes(), (std::vector<std::string>{"メモリ確保します. OGV_SX = 1, OGV_SY = 1",
                                                 "メモリ確保します. OGV_SX = 32, OGV_SY = 32"}));
    for (const UiCall& c : recording_ui().calls_of(UI_MESSAGE_BOX)) EXPECT_TRUE(c.system_modal);
}

TEST_F(Ogv, WhatDoesNotPlay) {
    struct Case {
        const char* what;
        const char* body;
        std::vector<std::string> boxes;
        bool fatal;
    };
    const Case cases[] = {
        {"a file only in a pack", "  ogv \"mov\", file=\"packed.ogv\"\n", {}, false},
        {"a missing file", "  ogv \"mov\", file=\"none.ogv\"\n", {}, false},
        {"no file parameter", "  ogv \"mov\", width=10\n", {}, false},
        {"a missing layer", "  ogv \"nothing\", file=\"m12.ogv\"\n", {}, true},
        {"a file that is no movie", "  ogv \"mov\", file=\"junk.ogv\"\n",
         {"メモリ確保します. OGV_SX = 1, OGV_SY = 1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The base class versions are called by name, so each case gets a fresh game while the
        // wiring done by Ogv::SetUp stays. The files which that SetUp wrote have to be put again
        // below.
        MediaGame::TearDown();
        // The boxes compared below must come from this case alone.
        recording_ui().calls.clear();
        MediaGame::SetUp();
        put("m12.ogv", movie12());
        put("junk.ogv", std::vector<uint8_t>(3000, 0x4F));
        put("blank.png", png_solid(32, 32, 0xFF0000FF));
        std::string err;
        // The same bytes that play from the game folder, so in the first case only the file's
        // place can be the reason nothing plays.
        const std::vector<KvPackFile> files = {{"packed.ogv", movie12()}};
        ASSERT_EQ(kvpack_write_file(dir_.join("data.kpf"), files, {}, &err), 0) << err;
        pack_registry_reset();
        ASSERT_EQ(pack_register(dir_.join("data.kpf").c_str()), 0);
        run("  cg \"mov\", priority=1, file=\"blank.png\"\n" + std::string(c.body));
        EXPECT_EQ(g_quit.load(), c.fatal ? 1 : 0) << g_err_message;
        EXPECT_EQ(boxes(), c.boxes);
        // A stream without pictures counts no frames: the first step ends it.
        step_at(T + 100);
        EXPECT_EQ(g_ogv_playing, 0);
        EXPECT_EQ(g_theora_dll, nullptr);
        // Ogv::TearDown runs once, after the last case, so each case closes its own movie.
        ogv_shutdown();
    }
}

TEST_F(Ogv, AMissingLibraryIsReportedAndNothingPlays) {
    plat_lib_hide("TheoraLib.dll", 0, nullptr);
    run(R"(
  cg "mov", priority=1, file="blank.png"
  ogv "mov", file="m12.ogv"
  v1 = 7
)");
    EXPECT_EQ(g_quit.load(), 0);
    EXPECT_EQ(g_ogv_playing, 0);
    // The script line after the ogv command still ran: a library that cannot be loaded is reported
    // but does not stop the game.
    EXPECT_EQ(var(1), 7);
    EXPECT_EQ(boxes(), std::vector<std::string>{"DLLの読み込みに失敗しました。"});
}

TEST_F(Ogv, ASecondPlayReplacesTheFirstAndTheNumberedNameIsTheTarget) {
    run(R"(
  cg "a", priority=1, file="blank.png"
  cg "b.2", priority=1, file="blank.png"
  ogv "a", file="m12.ogv"
  ogv "b", num=2, file="m90.ogv"
)");
    ASSERT_EQ(g_quit.load(), 0) << g_err_message;
    // The name "b" with num=2 resolves to the layer "b.2".
    EXPECT_EQ(g_ogv_node, layer("b.2"));
    EXPECT_EQ(g_ogv_frames, 90);
    // The 12-frame movie would have ended at 400 ms, so frame 30 can only come from the second
    // one.
    step_at(T + 1000);
    EXPECT_NEAR(grey("b.2"), grey_of(30), 6);
    EXPECT_NEAR(grey("a"), 0, 6) << "the first movie went with its decoders";
}

TEST_F(Ogv, TheLayerGoingMidMovieLeavesTheMovieWithoutATarget) {
    run(R"(
  cg "mov", priority=1, file="blank.png"
  cg "other", priority=1, file="blank.png"
  ogv "mov", file="m12.ogv"
  hold 1
  objdel "mov"
)");
    ASSERT_EQ(g_ogv_playing, 1);
    // The script is parked at its hold while the movie plays; running it on reaches the objdel.
    resume();  // the layer is deleted
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ(layer("mov"), nullptr);
    // The target is cleared along with the layer, so later steps have no pointer to a deleted node
    // to copy into.
    EXPECT_EQ(g_ogv_node, nullptr);
    step_at(T + 200);
    EXPECT_EQ(g_ogv_playing, 1) << "the movie runs on";
    EXPECT_EQ(g_ogv_frame, 6);
    // A layer without pixels takes no rows.
    g_ogv_node = layer("other");
    ObjAttr* a = attr_of(g_ogv_node);
    ASSERT_NE(a, nullptr);
    // The buffer is taken away for one step and put back before grey() reads it, as grey() answers
    // -1 for a layer without pixels.
    PixelBuf* kept = a->pixels;
    a->pixels = nullptr;
    step_at(T + 300);
    a->pixels = kept;
    // The frame number moves on although nothing could be copied; frame 9 would have left 180 in
    // the layer.
    EXPECT_EQ(g_ogv_frame, 9);
    EXPECT_EQ(grey("other"), 0) << "still the blank picture's green";
    // 334 ms is the first at which frame 10 is due. With its pixels back, the layer takes frames
    // again.
    step_at(T + 334);
    EXPECT_NEAR(grey("other"), grey_of(10), 6);
}

}  // namespace
