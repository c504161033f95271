// The Flash commands from a writer-built game over a host double (a missing host, a
// control that cannot be made, a working control with scripted answers), and once over
// the system's host, which has no Flash control on Linux.
#include <map>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/err.h"
#include "core/frame_hooks.h"
#include "core/quit.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "media/flash.h"
#include "platform/flash_host.h"
#include "tests/media/media_game.h"

namespace {

// A release only counts here and does not free the control, so a test can tell one release from
// two, and a question put after the release is caught instead of reading freed memory.
struct FakeControl {
    int id;
    int released = 0;
};

// The defaults describe a host that works; a test changes the answers before it runs its script.
// It is a global because the plain functions in the table below cannot carry any state of their
// own.
struct HostDouble {
    int load_answer = 1;
    bool windows_fail = false;
    bool controls_fail = false;
    int loads = 0;
    std::vector<std::string> calls;
    std::vector<FakeControl*> controls;
    int windows_alive = 0;
    std::map<std::string, std::string> variables;
    int32_t x = 0, y = 0, w = 0, h = 0;  // the last window's rectangle
    std::string movie;
} g_host;

// Stands behind the opaque window pointer. It is allocated for each window and deleted by the
// destroy call, so windows_alive and the memory go up and down together.
struct WindowRecord {
    int32_t x, y, w, h;
};

// The entries are matched to the host's functions by position, so their order must stay that of
// PlatFlashHost. None of the lambdas captures, which lets them convert to plain function pointers.
const PlatFlashHost k_double = {
    [] {
        ++g_host.loads;
        return g_host.load_answer;
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h) -> PlatFlashWindow* {
        // Logged before the failure is decided, so a refused window still shows as an attempt;
        // windows_alive counts just the windows that were really made.
        g_host.calls.push_back("window");
        if (g_host.windows_fail) return nullptr;
        ++g_host.windows_alive;
        g_host.x = x, g_host.y = y, g_host.w = w, g_host.h = h;
        return reinterpret_cast<PlatFlashWindow*>(new WindowRecord{x, y, w, h});
    },
    [](PlatFlashWindow*, int32_t x, int32_t y, int32_t w, int32_t h) {
        g_host.calls.push_back("move");
        g_host.x = x, g_host.y = y, g_host.w = w, g_host.h = h;
    },
    [](PlatFlashWindow* window) {
        g_host.calls.push_back("destroy");
        --g_host.windows_alive;
        delete reinterpret_cast<WindowRecord*>(window);
    },
    [](PlatFlashWindow*) -> PlatFlashControl* {
        g_host.calls.push_back("control");
        if (g_host.controls_fail) return nullptr;
        // The id is taken before the push, so the first control is 0, the same as its index in the
        // vector.
        g_host.controls.push_back(new FakeControl{int(g_host.controls.size())});
        return reinterpret_cast<PlatFlashControl*>(g_host.controls.back());
    },
    [](PlatFlashControl* c) {
        g_host.calls.push_back("release");
        ++reinterpret_cast<FakeControl*>(c)->released;
    },
    [](PlatFlashControl*, const std::string& path) { g_host.movie = path; },
    [](PlatFlashControl*) { return int32_t(120); },
    [](PlatFlashControl*) { g_host.calls.push_back("play"); },
    [](PlatFlashControl* c) {
        // The answer is -1, the true value of COM automation. The query has to turn it into 1,
        // which is what the scripts expect to read.
        g_host.calls.push_back("playing");
        EXPECT_EQ(reinterpret_cast<FakeControl*>(c)->released, 0) << "asked after its release";
        return int32_t(-1);
    },
    [](PlatFlashControl* c) {
        EXPECT_EQ(reinterpret_cast<FakeControl*>(c)->released, 0) << "asked after its release";
        return int32_t(7);
    },
    [](PlatFlashControl* c, const char* name, std::string* text) {
        g_host.calls.push_back(std::string("variable ") + name);
        EXPECT_EQ(reinterpret_cast<FakeControl*>(c)->released, 0) << "asked after its release";
        // An unknown name answers false and leaves the text untouched, so the caller must look at
        // the result before it uses the text.
        auto it = g_host.variables.find(name);
        if (it == g_host.variables.end()) return false;
        *text = it->second;
        return true;
    },
};

class Flash : public MediaGame {
protected:
    void SetUp() override {
        MediaGame::SetUp();
        // HostingFailures runs SetUp several times in one test, and the assignment below would
        // drop these pointers without freeing them.
        for (FakeControl* c : g_host.controls) delete c;
        g_host = HostDouble{};
        plat_flash_host_use(&k_double);
        // The Flash state is global and outlives a test, so it is put back by hand. Clearing
        // g_atl_loaded matters most to the hosting cases: without it the host might not be tried
        // again in a new run.
        g_flash_rect = {};
        g_flash_file[0] = '\0';
        g_flash_open = 0;
        g_flash_frames = g_flash_user = g_flash_count = 0;
        g_flash = nullptr;
        g_flash_window = nullptr;
        g_atl_loaded = 0;
        // Fills in the hooks that the tests and TearDown call; TearDown empties the frame and
        // window hooks again.
        app_wire_flash();
        // A signature and a version byte are enough, since the double records the path and does
        // not read the movie. The name is in lower case so that the upper-case spelling in a
        // script tests the lookup.
        put("anim.swf", {'F', 'W', 'S', 9});
    }
    void TearDown() override {
        // Must run while the double is still installed: its windows are records of its own and
        // have to be deleted by its own destroy function. The check that follows then proves that
        // no window was left over.
        g_app_hooks.flash_release();
        EXPECT_EQ(g_host.windows_alive, 0);
        plat_flash_host_use(nullptr);
        plat_dwm_use(nullptr);
        frame_hooks_reset();
        wnd_hooks_reset();
        MediaGame::TearDown();
        // Done last, because a release during the steps above still writes to the controls.
        for (FakeControl* c : g_host.controls) delete c;
        g_host.controls.clear();
    }
    int count(const char* what) {
        int n = 0;
        for (const std::string& c : g_host.calls) n += c == what;
        return n;
    }
};

// Naming a file starts a new rectangle, so the earlier x=5 is gone and x reads 0, while y=9 from
// the same command stays. The size falls back to the game's 320 x 240. Neither create=0 nor
// create=2 opens anything; in these tests the value 1 does.
TEST_F(Flash, AFileAloneIsRecordedAndTheRectangleTakesItsDefaults) {
    run(R"(
  flashopen x=5, y=6
  flashopen file="ANIM.SWF", y=9
  flashq x=1, out=v1
  flashq y=1, out=v2
  flashq w=1, out=v3
  flashq h=1, out=v4
  flashopen create=0
  flashopen create=2
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ((std::vector<int64_t>{var(1), var(2), var(3), var(4)}), (std::vector<int64_t>{0, 9, 320, 240}));
    EXPECT_EQ(std::string(g_flash_file), "anim.swf");
    EXPECT_EQ(g_flash_open, 0);
    EXPECT_TRUE(g_host.calls.empty()) << "nothing shown";
}

TEST_F(Flash, AWorkingControlAnswersTheQueries) {
    // The text is converted to the integer 42 for flashq variable=1. The script does not give the
    // name, so this one is fixed in the command.
    g_host.variables["kavrin"] = "42";
    g_view = ViewGeom{.w = 320, .h = 240, .x = 12, .y = 4};
    run(R"(
  flashopen file="anim.swf", x=10, y=20, w=100, h=50
  flashopen create=1, user=77
  flashq playing=1, out=v1
  flashq variable=1, out=v2
  flashq frame=1, out=v3
  flashq user=1, out=v4
  flashq total=1, out=v5
  flashq h=1, frame=1, playing=1, out=v6
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    // The last query asks for h, frame and playing together and gets 1, the answer to playing, the
    // first of them in the command's declaration; h would have given 50 and frame 7.
    EXPECT_EQ((std::vector<int64_t>{var(1), var(2), var(3), var(4), var(5), var(6)}),
              (std::vector<int64_t>{1, 42, 7, 77, 120, 1}));
    // With the view at the logical size the window is the rectangle moved by the view's offset.
    EXPECT_EQ((std::vector<int32_t>{g_host.x, g_host.y, g_host.w, g_host.h}), (std::vector<int32_t>{22, 24, 100, 50}));
    EXPECT_TRUE(g_host.movie.ends_with("anim.swf")) << g_host.movie;
    EXPECT_EQ(count("play"), 1);
    EXPECT_EQ(g_flash_count, 1);
    // The window grows to 660 x 480 around a picture of 640 x 480: the window follows it.
    g_view = ViewGeom{.w = 640, .h = 480, .fullscreen_w = 660, .fullscreen_h = 480};
    g_wnd_hooks.relayout_flash(660.0 / 320, 2.0);
    // The margin is (660 - 640) / 2 = 10 on the left and 0 on top. So x is 10 at about twice the
    // scale plus 10, cut to 30, and y is 20 * 2 = 40. The size follows the picture's scale of 2
    // and not the window's 2.0625, which would have given a width of 206.
    EXPECT_EQ((std::vector<int32_t>{g_host.x, g_host.y, g_host.w, g_host.h}), (std::vector<int32_t>{30, 40, 200, 100}));
}

// After the close, the queries that depend on the control or the user value answer 0 from the
// command's own state. The width still answers 320, because the rectangle does not need a control.
TEST_F(Flash, AfterACloseTheControlIsNeverAskedAgain) {
    run(R"(
  flashopen file="anim.swf", create=1, user=3
  flashopen create=1
  flashclose
  flashq playing=1, out=v1
  flashq variable=1, out=v2
  flashq frame=1, out=v3
  flashq user=1, out=v4
  flashq total=1, out=v5
  flashq w=1, out=v6
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    EXPECT_EQ((std::vector<int64_t>{var(1), var(2), var(3), var(4), var(5), var(6)}),
              (std::vector<int64_t>{0, 0, 0, 0, 0, 320}));
    // Two opens, one close: each control released once, the first with its window
    // when the second window came.
    ASSERT_EQ(g_host.controls.size(), 2u);
    EXPECT_EQ(g_host.controls[0]->released, 1);
    EXPECT_EQ(g_host.controls[1]->released, 1);
    EXPECT_EQ(g_host.windows_alive, 0);
    EXPECT_EQ(g_flash_count, 0);
    EXPECT_EQ(g_flash, nullptr);
    // Three queries in the script concern the control, and a count of 0 shows that the playing one
    // did not reach it even before its release.
    EXPECT_EQ(count("playing"), 0);
    EXPECT_EQ(g_flash_file[0], '\0');
}

// An open counts as successful once the window exists: without a host or a control the rectangle
// and the user value still work. Only a window that cannot be made leaves g_flash_open at 0.
TEST_F(Flash, HostingFailures) {
    struct Case {
        const char* what;
        int load;
        bool windows_fail, controls_fail;
        std::vector<std::string> boxes;
        bool open;
    };
    const Case cases[] = {
        {"a missing host says so once", 0, false, false, {"ATL.DLLが見つかりませんでした。"}, true},
        {"a control that cannot be made is silent", 1, false, true, {}, true},
        {"a window that cannot be made", 1, true, false, {"ウィンドウを生成できませんでした。"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        // Done between the two runs, so boxes of the previous case, its TearDown included, do not
        // count towards this one.
        recording_ui().calls.clear();
        SetUp();
        g_host.load_answer = c.load;
        g_host.windows_fail = c.windows_fail;
        g_host.controls_fail = c.controls_fail;
        run(R"(
  flashopen file="anim.swf", create=1, user=5
  flashopen create=1, user=6
  flashq total=1, out=v1
  flashq frame=1, out=v2
  flashq playing=1, out=v3
  flashq user=1, out=v4
)");
        EXPECT_EQ(g_quit.load(), 0) << g_err_message;
        std::vector<std::string> want;
        for (const std::string& b : c.boxes) want.push_back(b);
        // Both opens in the script fail on the window and show a box, two in total. The absent
        // host gives one box for the same two opens, because its load is not repeated.
        if (c.windows_fail) want.push_back(c.boxes[0]);  // each open tries again
        EXPECT_EQ(boxes(), want);
        EXPECT_EQ(g_flash_open, c.open ? 1 : 0);
        EXPECT_EQ(var(1), 0);
        EXPECT_EQ(var(2), 0);
        EXPECT_EQ(var(3), 0);
        // The second open replaces the user value 5 by 6; with no window neither value is kept and
        // the query answers 0.
        EXPECT_EQ(var(4), c.open ? 6 : 0);
        // An upper bound, not an exact count, so it also holds for a case that fails before the
        // host is loaded.
        EXPECT_LE(g_host.loads, 1) << "the host is tried once a run";
        EXPECT_EQ(g_host.windows_alive, c.windows_fail ? 0 : 1) << "the rectangle is kept";
    }
}

// The text starts with digits but is not a number as a whole, so the query answers 0, not 12, and
// the box names the variable.
TEST_F(Flash, AVariableThatHoldsNoIntegerIsReported) {
    g_host.variables["kavrin"] = "12abc";
    run(R"(
  flashopen file="anim.swf", create=1
  flashq variable=1, out=v1
)");
    EXPECT_EQ(var(1), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].find("kavrin"), std::string::npos);
}

TEST_F(Flash, AMissingMovieFileIsFatal) {
    run(R"(
  flashopen file="none.swf", create=1
  v1 = 5
)");
    EXPECT_EQ(g_quit.load(), 1);
    // Still 0 because the script stops at the failed open and does not reach the assignment. The
    // host saw no call, so the file is checked before a window is made.
    EXPECT_EQ(var(1), 0);
    EXPECT_TRUE(g_host.calls.empty());
}

TEST_F(Flash, TheCompositionSwitch) {
    struct Dwm {
        int load;
        int32_t on;
        std::vector<std::string> calls;
    };
    // Static, so that the lambdas of the table can use it without capturing it.
    static Dwm d;
    static const PlatDwmApi api = {
        [] { return d.load; },
        [](int32_t* on) {
            d.calls.push_back("ask");
            *on = d.on;
            return int32_t(0);
        },
        [](int32_t on) {
            d.calls.push_back("enable " + std::to_string(on));
            return int32_t(0x1234);
        },
    };
    plat_dwm_use(&api);
    // The three states in turn: a library that cannot be loaded gives -1 without a question,
    // composition already off gives 0 after the question alone, and composition on is switched off
    // with the result of that call, 0x1234, passed back.
    d = {0, 1, {}};
    EXPECT_EQ(sys_dwm_off(), -1);
    EXPECT_TRUE(d.calls.empty());
    d = {1, 0, {}};
    EXPECT_EQ(sys_dwm_off(), 0);
    EXPECT_EQ(d.calls, std::vector<std::string>{"ask"});
    d = {1, 1, {}};
    EXPECT_EQ(sys_dwm_off(), 0x1234);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"ask", "enable 0"}));
    plat_dwm_use(nullptr);
    EXPECT_EQ(sys_dwm_off(), -1) << "no composition switch on this system";
}

// The system's host: the window is kept as an empty rectangle and no control is made.
TEST_F(Flash, TheSystemHostKeepsTheRectangleWithoutAControl) {
    // Null selects the system's host in place of the double that SetUp installed, so g_host
    // records nothing in this test.
    plat_flash_host_use(nullptr);
    run(R"(
  flashopen file="anim.swf", create=1, user=9
  flashq total=1, out=v1
  flashq playing=1, out=v2
  flashq user=1, out=v3
  flashq w=1, out=v4
)");
    EXPECT_EQ(g_quit.load(), 0) << g_err_message;
    // Window and control are separate: the window pointer alone makes the movie count as open, so
    // user and w are answered while total and playing give 0.
    EXPECT_NE(g_flash_window, nullptr);
    EXPECT_EQ(g_flash, nullptr);
    EXPECT_EQ(g_flash_open, 1);
    EXPECT_EQ((std::vector<int64_t>{var(1), var(2), var(3), var(4)}), (std::vector<int64_t>{0, 0, 9, 320}));
    EXPECT_TRUE(boxes().empty());
    g_app_hooks.flash_release();  // shutdown
    EXPECT_EQ(g_flash_window, nullptr);
    g_host.windows_alive = 0;
}

}  // namespace
