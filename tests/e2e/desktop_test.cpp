// The engine started as the program starts it (every subsystem wired, SDL's dummy
// drivers), on a game folder written by the compiled-file writer, with the desktop a
// test asks for: the screen's display mode through the system table, and the usable
// area that a panel leaves through the window table, which is SDL's own otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/frame.h"
#include "core/shell.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/pixbuf.h"
#include "platform/system.h"
#include "platform/window.h"
#include "tests/support/compiler_standin.h"
#include "platform/input.h"
#include "tests/support/recording_ui.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/writer/kvwriter.h"

namespace {

struct Screen {
    int32_t width, height;
    int32_t panel;  // a panel this high along the top
};
Screen g_screen;
PlatWindowDesc g_created;  // the last window made
std::string g_cursor_log;  // every show (1) and hide (0) of the cursor, in order

// The real system table, for everything but the display mode.
const PlatSystemApi* g_real_system;
const PlatSystemApi k_system{
    [] { return g_real_system->os_build(); },
    [] { return g_real_system->cpu_count(); },
    [](PlatDesktop* out) {
        *out = PlatDesktop{g_screen.width, g_screen.height, 24, 60};
        return 0;
    },
};

PlatWindowApi screen_window_table() {
    PlatWindowApi api = *plat_window_sdl();
    api.usable_area = [](int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
        *x = 0;
        *y = g_screen.panel;
        *w = g_screen.width;
        *h = g_screen.height - g_screen.panel;
        return 0;
    };
    api.create = [](const PlatWindowDesc* desc) {
        if (desc->number == 0) g_created = *desc;
        return plat_window_sdl()->create(desc);
    };
    return api;
}

// A game of the given size that ends at once, loose (development mode, through the
// stand-in front-end).
struct Game {
    TempDir dir;
    explicit Game(int32_t width, int32_t height) {
        EXPECT_TRUE(install_compiler_standin(dir.path));
        dir.write("kscfg.dat", std::string(128, '\xFF'));
        const std::string source = "set window " + std::to_string(width) + " " + std::to_string(height) +
                                   "\nset shown 1\nscript main \"main.ks\"\n*SYSTEM_START\n  end\n";
        const KvResult r = kv_compile(source);
        EXPECT_TRUE(r.ok) << r.error_text();
        EXPECT_EQ(kv_write_dir(r, dir.path), 0);
    }
};

// What a run left behind, passed back from the child that ran it.
struct RunResult {
    int code = -1;
    int32_t view_w = 0, view_h = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // window 0 as created
    int32_t boxes = 0, dialogs = 0;               // message boxes and error dialogs shown
    char box_caption[64] = {}, box_text[256] = {};  // the first box
    uint64_t frames = 0;
    char cursor[16] = {};  // g_cursor_log
};

void copy_text(char* out, size_t cap, const std::string& text) {
    std::snprintf(out, cap, "%s", text.c_str());
}

struct RunCall {
    Game* game;
    Screen screen;
    void (*before_run)();
};

void run_body(void* ctx, void* out) {
    const RunCall& call = *static_cast<RunCall*>(ctx);
    RunResult& r = *static_cast<RunResult*>(out);
    RecordingUiScope ui;
    g_screen = call.screen;
    const PlatWindowApi windows = screen_window_table();
    g_real_system = plat_system();
    plat_system_use(&k_system);
    plat_window_use(&windows);
    PlatInputApi input = *plat_input_sdl();
    input.show_cursor = [](int32_t show) {
        g_cursor_log += show ? '1' : '0';
        plat_input_sdl()->show_cursor(show);
    };
    plat_input_use(&input);
    if (call.before_run) call.before_run();
    char* argv[] = {const_cast<char*>("kavrin"), call.game->dir.path.data(), nullptr};
    app_set_command_line(2, argv);
    app_wire_subsystems();
    r.code = app_main(1);
    r.view_w = g_view.w;
    r.view_h = g_view.h;
    r.x = g_created.x;
    r.y = g_created.y;
    r.width = g_created.width;
    r.height = g_created.height;
    const std::vector<UiCall> boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
    r.boxes = int32_t(boxes.size());
    r.dialogs = int32_t(ui.ui().calls_of(UI_ERROR_DIALOG).size());
    if (!boxes.empty()) {
        copy_text(r.box_caption, sizeof r.box_caption, boxes[0].caption);
        copy_text(r.box_text, sizeof r.box_text, boxes[0].text);
    }
    r.frames = g_frame_count;
    copy_text(r.cursor, sizeof r.cursor, g_cursor_log);
    plat_input_use(nullptr);
}

// `kavrin GAME_DIR` with the engine in a child of this process, as the program runs
// it once per process; before_run runs in the child first.
RunResult run_program(Game& game, const Screen& screen, void (*before_run)() = nullptr) {
    RunCall call{&game, screen, before_run};
    RunResult r;
    EXPECT_TRUE(run_in_child(run_body, &call, &r, sizeof r)) << "the run did not finish";
    return r;
}

}  // namespace

TEST(Desktop, TheViewKeepsTheGameSizeWhenTheGameFitsTheWholeScreen) {
    // A 1920 x 1080 game on a 1920 x 1080 screen whose panel takes 40 pixels: the
    // screen, not what the panel leaves, decides the view; the window goes below the
    // panel.
    Game game(1920, 1080);
    const RunResult r = run_program(game, Screen{1920, 1080, 40});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.view_w, 1920);
    EXPECT_EQ(r.view_h, 1080);
    EXPECT_EQ(r.width, 1920);
    EXPECT_EQ(r.height, 1080);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.boxes, 0) << r.box_text;
    EXPECT_EQ(r.dialogs, 0);
    // Start-up hides and shows the cursor, shutdown shows it.
    EXPECT_STREQ(r.cursor, "011");
}

TEST(Desktop, AGameLargerThanTheScreenGetsHalfTheScreen) {
    Game game(1920, 1088);
    const RunResult r = run_program(game, Screen{1920, 1080, 40});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.view_w, 960);
    EXPECT_EQ(r.view_h, 540);
}

namespace {
void* fail_first_pixbuf(size_t n) {
    static int calls;
    return calls++ == 0 ? nullptr : std::malloc(n);
}
}  // namespace

TEST(Desktop, AMainWindowWithoutItsCanvasStopsStartUp) {
    // Window 0's canvas is the first picture buffer start-up makes.
    Game game(640, 480);
    const RunResult r = run_program(game, Screen{1920, 1080, 0}, [] { g_pixbuf_malloc = fail_first_pixbuf; });
    EXPECT_EQ(r.code, 1) << "the failed allocation is a fatal error";
    ASSERT_EQ(r.boxes, 1);
    EXPECT_STREQ(r.box_caption, "エラー");
    EXPECT_STREQ(r.box_text, "ウィンドウが生成できませんでした。");
    EXPECT_EQ(r.frames, 0u) << "no frame ran";
}
