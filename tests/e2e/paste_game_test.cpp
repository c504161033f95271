// A texture layer refilled from a smaller plain layer (the drawing command's paste), in
// the program as it is wired, with a double of the character runtime so that start-up
// takes the drawing device, in a real window on a private X server: the device frame
// read back into the capture layer, and the window on the screen, show the source where
// it reaches and the destination clear beyond it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/cfg.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/shell.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"
#include "graphics/d3d_device.h"
#include "platform/window.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/emote_double.h"
#include "tests/support/game_commands.h"
#include "tests/support/png_writer.h"
#include "tests/support/recording_ui.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

constexpr uint32_t k_green = 0xFF20C040u, k_blue = 0xFF3040D0u;

// The 16 x 8 texture layer "d" at the window's corner, blue; the 6 x 5 layer "s", green
// and hidden, pasted into it.
std::string game_source(const std::string& seen) {
    return "set window 128 48\n"
    "set shown 1\n"
    CG_COMMAND_LINE
    DRAW_COMMAND_LINE
    "command 21 fileinfo path:str res:str img:str snd:str exists:num size:num assoc:num out:num\n"
    "int found = 0\nint frames = 0\n"
    "script main \"main.ks\"\n"
    "*SYSTEM_START\n"
    "  cg \"cap\", priority=1, file=\"cap.png\", target=1\n"
    "  cg \"d\", priority=2, file=\"d.png\", tex=1\n"
    "  cg \"s\", priority=0, file=\"s.png\", visible=0\n"
    "  wait 2\n"
    "  draw \"s\", paste=1, dst=\"d\"\n"
    // Until the test has looked at the screen (about two minutes of frames at most).
    "  loop\n"
    "    fileinfo path=\"" + seen + "\", exists=1, out=found\n"
    "    if found == 1\n      break\n    endif\n"
    "    frames += 1\n"
    "    if frames >= 7200\n      break\n    endif\n"
    "    wait 1\n"
    "  endloop\n"
    "  end\n";
}

// Points of the destination: inside the source's reach, its last pixel, right of it,
// below it, and far inside the destination.
struct Point {
    const char* what;
    int x, y;
    uint32_t want;  // in the capture layer
};
const Point k_points[] = {
    {"the source's first pixel", 0, 0, k_green},
    {"the source's last pixel", 5, 4, k_green},
    {"right of the source", 7, 2, 0},
    {"below the source", 2, 6, 0},
    {"the destination's far corner", 15, 7, 0},
};
constexpr int k_count = int(sizeof k_points / sizeof k_points[0]);

struct Result {
    int code = -1;
    uint8_t gpu_draw = 0;
    int32_t boxes = 0;
    uint32_t cap[k_count] = {};
};

struct Call {
    TempDir* dir;
    const Xvfb* x;
};
const Call* g_call;
Result* g_result;

// Shutdown's device step: what the run left, looked at before the device goes.
void look_then_release() {
    Result& r = *g_result;
    const ObjAttr* cap = attr_of(tree_find(g_layer_root, "W0/cap", 0));
    for (int i = 0; i < k_count; ++i) {
        const Point& p = k_points[i];
        if (cap && cap->pixels) std::memcpy(&r.cap[i], cap->pixels + (size_t(p.y) * cap->width + p.x) * 4, 4);
    }
    d3d_shutdown();
}

void run_body(void* ctx, void* out) {
    g_call = static_cast<Call*>(ctx);
    Result& r = *static_cast<Result*>(out);
    g_result = &r;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", g_call->x->display.c_str(), 1);
    RecordingUiScope ui;
    EmoteDoubleScope runtime;
    char* argv[] = {const_cast<char*>("kavrin"), g_call->dir->path.data(), nullptr};
    app_set_command_line(2, argv);
    app_wire_subsystems();
    g_app_hooks.d3d_release = look_then_release;
    r.code = app_main(1);
    r.gpu_draw = g_gpu_draw;
    r.boxes = int32_t(ui.ui().calls_of(UI_MESSAGE_BOX).size());
}

}  // namespace

TEST(PasteGame, ASmallerSourceFillsThePartOfTheTextureItCovers) {
    Xvfb x;
    if (!x.start(320, 240)) GTEST_SKIP() << "no Xvfb";
    x.wait_white();
    TempDir dir;
    auto bytes = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    dir.write("cap.png", bytes(png_solid(128, 48, 0x00000000u)));
    dir.write("d.png", bytes(png_solid(16, 8, k_blue)));
    dir.write("s.png", bytes(png_solid(6, 5, k_green)));
    ASSERT_EQ(write_loose_game(dir.path, game_source(dir.join("seen"))), "");  // a loose folder runs in development mode
    Call call{&dir, &x};
    Result r;
    // The game runs in a child while this process looks at the screen: the window of
    // 128 x 48 is centred on it.
    const ChildRun child = child_start(run_body, &call, &r, sizeof r);
    std::vector<XvfbProbe> probes;
    for (const Point& p : k_points) probes.push_back({p.what, 96 + p.x, 96 + p.y, p.want & 0xFFFFFFu});
    XvfbScreen shot;
    const bool seen = xvfb_wait_for(x, nullptr, probes, &shot);
    std::filesystem::create_directory(dir.join("seen"));
    const bool finished = child_finish(child, &r, sizeof r);
    EXPECT_TRUE(seen) << "the window did not show the pasted pixels:" << xvfb_describe(shot, probes);
    ASSERT_TRUE(finished) << "the run did not finish";
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.boxes, 0);
    EXPECT_EQ(r.gpu_draw, 1);
    for (int i = 0; i < k_count; ++i) EXPECT_EQ(r.cap[i], k_points[i].want) << k_points[i].what << " in the capture layer";
}
