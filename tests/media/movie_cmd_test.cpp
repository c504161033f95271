// The movie commands from a writer-built game, with a recording player in place of the
// FFmpeg one: the file probe, the rectangle mapped onto the displayed picture, stop,
// close and the end of a movie through the window's movie message.
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "media/movie.h"
#include "platform/movie_player.h"
#include "core/frame.h"
#include "tests/media/media_game.h"

namespace {

// One record serves all the player's calls; the members a call does not use keep their zeros, so a
// stop is just its name and an empty path.
struct PlayerCall {
    std::string what;
    std::string path;
    int32_t x = 0, y = 0, w = 0, h = 0, volume = 0;
};

// Globals, because the player table is made of plain functions that cannot hold state. SetUp
// clears them for each test.
std::vector<PlayerCall> g_calls;
int g_start_answer = 0;
int g_poll_answer = 0;

// Matched to PlatMovieApi by position, so the order of the entries must not change. The last entry
// takes its argument and records nothing.
const PlatMovieApi k_recording_player = {
    [](const std::string& path, int32_t x, int32_t y, int32_t w, int32_t h, int32_t volume) {
        // Recorded before the answer is given, so a start that is made to fail still appears in
        // the list.
        g_calls.push_back({"start", path, x, y, w, h, volume});
        return g_start_answer;
    },
    [] { g_calls.push_back({"stop", ""}); },
    [] { g_calls.push_back({"end", ""}); },
    [](int32_t x, int32_t y, int32_t w, int32_t h) {
        g_calls.push_back({"rect", "", x, y, w, h});
        return 0;
    },
    [](int32_t volume) { g_calls.push_back({"volume", "", 0, 0, 0, 0, volume}); },
    [] {
        // The answer is handed out once and then falls back to 0, like a message taken from a
        // queue; otherwise the end of a movie would be reported again at the next poll.
        const int r = g_poll_answer;
        g_poll_answer = 0;
        return r;
    },
    [](int32_t) {},
};

std::vector<std::string> whats() {
    std::vector<std::string> out;
    for (const PlayerCall& c : g_calls) out.push_back(c.what);
    return out;
}

class MovieCmd : public MediaGame {
protected:
    void SetUp() override {
        MediaGame::SetUp();
        g_calls.clear();
        g_start_answer = 0;
        g_poll_answer = 0;
        plat_movie_use(&k_recording_player);
        app_wire_movie();
        g_movie_playing = 0;
        // 256 is full volume and the value that moviestop restores. These globals survive from one
        // test to the next, so they are set here.
        g_movie_volume = 256;
        g_movie_path[0] = '\0';
        g_movie_rect = {};
        g_draw_during_movie = 0;
    }
    void TearDown() override {
        plat_movie_use(nullptr);
        frame_hooks_reset();
        wnd_hooks_reset();
        g_movie_playing = 0;
        MediaGame::TearDown();
    }
    // Searches from the back, as a script may start several movies. The result is null when none
    // was started, and it points into g_calls, so it is valid only until the next call is
    // recorded.
    const PlayerCall* last_start() {
        for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it)
            if (it->what == "start") return &*it;
        return nullptr;
    }
};

// The bytes 00 00 01 BA open a program stream pack, and the top bits of the fifth byte tell the
// version: 0x44 starts with 01 and gives 2, 0x21 starts with 0010 and gives 1. Another start code,
// or a file too short for a fifth byte, gives 255, and a file that is not there gives 0.
TEST_F(MovieCmd, TheProbeTellsProgramStreamsByTheirFifthByte) {
    put("m2.mpg", {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00});
    put("m1.mpg", {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00});
    put("es.mpg", {0x00, 0x00, 0x01, 0xB3, 0x20, 0x00});
    put("short.mpg", {0x00, 0x00, 0x01, 0xBA});
    // The script asks for this file in lower case, so the lookup has to ignore case in the folder
    // name as well.
    put("Upper/Case.MPG", {0x00, 0x00, 0x01, 0xBA, 0x21});
    run(R"(
  movieq kind="m2.mpg", out=v1
  movieq kind="m1.mpg", out=v2
  movieq kind="es.mpg", out=v3
  movieq kind="short.mpg", out=v4
  movieq kind="missing.mpg", out=v5
  movieq kind="upper/case.mpg", out=v6
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    const int64_t want[] = {2, 1, 255, 255, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(var(i + 1), want[i]) << "v" << i + 1;
}

TEST_F(MovieCmd, TheRectangleIsMappedOntoTheDisplayedPicture) {
    // A position is scaled and then moved by the view's offset, while a size is only scaled. In
    // the third case the scale is 640 / 320 = 2: x = 10 * 2 + 80 = 100, y = 20 * 2 + 12 = 52, and
    // the size is 200 x 100. In the last the scale is 0.5, and 3 * 0.5 = 1.5 is cut to 1.
    struct Case {
        const char* what;
        ViewGeom view;
        const char* args;
        int32_t x, y, w, h;
    };
    const Case cases[] = {
        {"a new file fills the picture", {.w = 320, .h = 240}, "", 0, 0, 320, 240},
        {"letterboxed at twice the size", {.w = 640, .h = 480, .x = 80, .y = 12}, "", 80, 12, 640, 480},
        {"a given rectangle scales and moves", {.w = 640, .h = 480, .x = 80, .y = 12}, ", x=10, y=20, width=100, height=50",
         100, 52, 200, 100},
        {"a third of the size truncates", {.w = 160, .h = 120}, ", x=3, y=3, width=3, height=3", 1, 1, 1, 1},
    };
    put("a.mpg", {0, 0, 1, 0xBA, 0x44});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        g_view = c.view;
        // Calls the base class by name, which rebuilds the game but leaves the recording player
        // installed by the derived SetUp in place.
        MediaGame::TearDown();
        MediaGame::SetUp();
        // Set again after the rebuild, so that the case's view is the one in force when the script
        // runs.
        g_view = c.view;
        run(std::string("  movie file=\"A.MPG\", play=1") + c.args + "\n");
        EXPECT_EQ(g_quit.load(), 0) << g_err_message;
        const PlayerCall* s = last_start();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->x, c.x);
        EXPECT_EQ(s->y, c.y);
        EXPECT_EQ(s->w, c.w);
        EXPECT_EQ(s->h, c.h);
        EXPECT_EQ(std::string(g_movie_path), "a.mpg");
        EXPECT_EQ(g_movie_playing, 1);
    }
}

TEST_F(MovieCmd, ASecondPlayClosesTheFirstAndVolumeFollowsTheRoundingLaw) {
    put("a.mpg", {0, 0, 1, 0xBA, 0x44});
    put("b.mpg", {0, 0, 1, 0xBA, 0x44});
    run(R"(
  movie file="a.mpg", volume=128, play=1
  movie file="b.mpg", play=1
  movieq volume=1, playing=1, out=v1
  movie volume=0
  movie volume=-5
  movie volume=100
  movieq width=1, out=v2
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    // A command applies its volume before it plays, and a play sends an end before its start even
    // when nothing was running. The indexes below rely on this order: the starts are at 2 and 4,
    // the three later volumes at 5 to 7.
    EXPECT_EQ(whats(), (std::vector<std::string>{"volume", "end", "start", "end", "start", "volume", "volume", "volume"}));
    // The law is 4000 * log10(volume / 256), in hundredths of a decibel: 128 gives -1204.1,
    // rounded to -1204. The second movie names no volume and keeps this one.
    EXPECT_EQ(g_calls[2].volume, -1204);
    EXPECT_EQ(g_calls[4].volume, -1204);
    // Zero has no logarithm, so it is answered with the floor of -10000.
    EXPECT_EQ(g_calls[5].volume, -10000);
    EXPECT_EQ(g_calls[6].volume, -10000);  // below zero is silent, not a failed logarithm
    EXPECT_EQ(g_calls[7].volume, -1633);   // -1632.96 rounds
    EXPECT_TRUE(g_calls[4].path.ends_with("b.mpg")) << g_calls[4].path;
    EXPECT_EQ(var(1), 1);  // the lowest id present is answered, whatever the order written
    EXPECT_EQ(var(2), 320);
}

// play=0 sends a stop and keeps the path, so the later play=1 needs no file and starts the same
// movie anew, with an end first. moviestop sends an end, empties the path and puts the volume back
// from 50 to 256.
TEST_F(MovieCmd, StopKeepsThePictureAndCloseForgetsTheMovie) {
    put("a.mpg", {0, 0, 1, 0xBA, 0x44});
    run(R"(
  movie file="a.mpg", volume=50, play=1
  movieq playing=1, out=v1
  movie play=0
  movieq playing=1, out=v2
  movie play=1
  movieq playing=1, out=v3
  moviestop
  movieq volume=1, out=v4
  movieq playing=1, out=v5
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ(var(1), 1);
    EXPECT_EQ(var(2), 0);
    EXPECT_EQ(var(3), 1);
    EXPECT_EQ(var(4), 256);
    EXPECT_EQ(var(5), 0);
    EXPECT_EQ(whats(), (std::vector<std::string>{"volume", "end", "start", "stop", "end", "start", "end"}));
    EXPECT_EQ(g_movie_path[0], '\0');
}

TEST_F(MovieCmd, FailuresReportTheirCodes) {
    struct Case {
        const char* what;
        const char* body;
        int answer;
        std::string box;
        bool dialog;
    };
    put("a.mpg", {0, 0, 1, 0xBA, 0x44});
    const Case cases[] = {
        {"a missing file does nothing", "  movie file=\"none.mpg\", play=1\n  v1 = 5\n", 0, "", false},
        {"no file recorded", "  movie play=1\n  v1 = 5\n", 0, "", true},
        {"nothing decodable", "  movie file=\"a.mpg\", play=1\n  v1 = 5\n", -100, "ムービー再生エラー (Error No.-100)", false},
        {"the player cannot start", "  movie file=\"a.mpg\", play=1\n  v1 = 5\n", -108, "ムービー再生エラー (Error No.-108)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds only the game, so the player's globals are reset by hand below. The path
        // matters most: the case without a recorded file would otherwise depend on what an earlier
        // case left there.
        MediaGame::TearDown();
        recording_ui().calls.clear();
        MediaGame::SetUp();
        g_calls.clear();
        g_movie_path[0] = '\0';
        g_start_answer = c.answer;
        run(c.body);
        EXPECT_EQ(g_movie_playing, 0);
        EXPECT_EQ(g_quit.load(), 0) << "never fatal";
        const std::vector<std::string> b = boxes();
        if (c.box.empty()) {
            EXPECT_TRUE(b.empty());
        } else {
            ASSERT_EQ(b.size(), 1u);
            EXPECT_EQ(b[0], c.box);
        }
        // Playing with no recorded file goes through the script error dialog, with the text the
        // game's header gives for it; the player's own failures use a plain message box with the
        // code.
        EXPECT_EQ(recording_ui().calls_of(UI_ERROR_DIALOG).size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_NE(std::string(g_err_message).find("no movie file"), std::string::npos) << g_err_message;
        }
    }
}

TEST_F(MovieCmd, TheEndMessageClearsPlayingAndDrawingWaitsForIt) {
    put("a.mpg", {0, 0, 1, 0xBA, 0x44});
    run("  movie file=\"a.mpg\", play=1\n");
    ASSERT_EQ(g_movie_playing, 1);
    // Drawing is held back while a movie plays, unless g_draw_during_movie allows it; both
    // conditions are tested in turn.
    EXPECT_EQ(g_frame_hooks.movie_blocks_drawing(), 1);
    g_draw_during_movie = 1;
    EXPECT_EQ(g_frame_hooks.movie_blocks_drawing(), 0);
    g_draw_during_movie = 0;
    g_wnd_hooks.movie_events();  // a message that is not the end
    EXPECT_EQ(g_movie_playing, 1);
    // Makes the next poll report the end. The handler then clears the playing flag and also sends
    // an end to the player, so that it can let go of the finished movie.
    g_poll_answer = 1;
    g_wnd_hooks.movie_events();
    EXPECT_EQ(g_movie_playing, 0);
    EXPECT_EQ(g_calls.back().what, "end");
    EXPECT_EQ(g_frame_hooks.movie_blocks_drawing(), 0);
}

TEST_F(MovieCmd, TheMovieFollowsAResizedView) {
    put("a.mpg", {0, 0, 1, 0xBA, 0x44});
    run("  movie file=\"a.mpg\", x=10, y=10, width=100, height=100, play=1\n");
    // A window of 496 x 360 showing the picture at 480 x 360: the scale 1.55 for the
    // position, the view's own for the size, 8 pixels of room on each side.
    g_view = ViewGeom{.w = 480, .h = 360, .fullscreen_w = 496, .fullscreen_h = 360};
    g_wnd_hooks.relayout_movie(496.0 / 320, 360.0 / 240);
    ASSERT_EQ(g_calls.back().what, "rect");
    // x is 10 * 1.55 = 15.5 plus the margin (496 - 480) / 2 = 8, so 23.5 is cut to 23; y is 10 *
    // 1.5 = 15 with no margin. The width uses 480 / 320 = 1.5 and gives 150, where the window's
    // scale would have given 155.
    EXPECT_EQ(g_calls.back().x, 23);
    EXPECT_EQ(g_calls.back().y, 15);
    EXPECT_EQ(g_calls.back().w, 150);
    EXPECT_EQ(g_calls.back().h, 150);
    // Cleared by hand instead of through a stop, so the recorded rectangle remains and the flag
    // alone must hold the move back.
    g_movie_playing = 0;
    g_calls.clear();
    g_wnd_hooks.relayout_movie(1.0, 1.0);
    EXPECT_TRUE(g_calls.empty()) << "only a playing movie moves";
}

}  // namespace
