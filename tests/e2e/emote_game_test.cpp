// The engine started as the program starts it, on a writer-built game with a masked
// texture layer, a character layer and a capture layer: with a double of the character
// runtime start-up takes the device path, and the frame read back into the capture layer
// shows the texture layer where its mask lets it through and the character; a device
// that cannot be made sends start-up to the CPU with its boxes; without the runtime (the
// only case on this platform) start-up stays on the CPU without a word.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_wiring.h"
#include "core/cfg.h"
#include "core/frame.h"
#include "core/frame_hooks.h"
#include "core/shell.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "graphics/d3d_device.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/emote_double.h"
#include "tests/support/game_commands.h"
#include "tests/support/png_writer.h"
#include "tests/support/recording_ui.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const k_game =
    "set window 128 48\n"
    "set shown 1\n"
    CG_COMMAND_LINE
    "script main \"main.ks\"\n"
    "*SYSTEM_START\n"
    "  cg \"cap\", priority=1, file=\"cap.png\", target=1\n"
    "  cg \"m\", priority=0, file=\"mask.png\", tex=1, visible=0\n"
    "  cg \"pic\", priority=2, file=\"pic.png\", tex=1, x100=500, y100=300, mask=\"m\", mlevel=128, msoft=4\n"
    "  cg \"chara\", priority=3, file=\"c.psb\", tex=1, x100=3000, y100=2000\n"
    "  emote \"chara\", switch=0\n"
    "  wait 4\n"
    "  end\n";

struct Result {
    int code = -1;
    uint8_t gpu_draw = 0, emote_present = 0;
    int32_t boxes = 0;
    char box_text[160] = {};
    char second_box[160] = {};
    uint8_t pic_kind_at_end = 0xFF;
    int32_t live_at_end = -1;
    uint32_t cap_pic = 0, cap_masked = 0, cap_marker = 0, cap_empty = 0;  // capture layer pixels, read at shutdown
    uint8_t pic_kind = 0, pic_tiles = 0, chara_kind = 0;
    int32_t draws = 0, commands236 = 0, instances_left = 0;
    int32_t live_after = -1;
};

Result* g_result;

uint32_t pixel(const char* path, int x, int y) {
    const ObjAttr* a = attr_of(tree_find(g_layer_root, path, 0));
    if (!a || !a->pixels || x >= a->width || y >= a->height) return 0xDEADBEEFu;
    uint32_t v;
    std::memcpy(&v, a->pixels + (size_t(y) * a->width + x) * 4, 4);
    return v;
}

// Shutdown's device step: what the run left, looked at before the device goes.
void look_then_release() {
    Result& r = *g_result;
    r.cap_pic = pixel("W0/cap", 6, 4);      // inside the texture layer at (5, 3), where the mask is dark
    r.cap_masked = pixel("W0/cap", 11, 4);  // where the mask is bright
    r.cap_marker = pixel("W0/cap", 30, 19);  // where the character stands
    r.cap_empty = pixel("W0/cap", 120, 44);
    const ObjAttr* pic = attr_of(tree_find(g_layer_root, "W0/pic", 0));
    r.pic_kind = pic ? pic->kind : 0xFF;
    r.pic_tiles = pic ? uint8_t(pic->tile_cols * pic->tile_rows) : 0;
    d3d_shutdown();
    r.live_after = plat_d3d_live_count();
}

struct Call {
    TempDir* dir;
    bool with_double;
    bool device_fails;  // the device cannot be made
};

void run_body(void* ctx, void* out) {
    const Call& call = *static_cast<Call*>(ctx);
    Result& r = *static_cast<Result*>(out);
    g_result = &r;
    RecordingUiScope ui;
    EmoteDoubleScope* runtime = call.with_double ? new EmoteDoubleScope() : nullptr;
    if (call.device_fails) plat_d3d_fail(D3D_CALL_CREATE, 0, -1, D3D_E_FAIL);
    char* argv[] = {const_cast<char*>("kavrin"), call.dir->path.data(), nullptr};
    app_set_command_line(2, argv);
    app_wire_subsystems();
    g_app_hooks.d3d_release = look_then_release;
    r.code = app_main(1);
    r.gpu_draw = g_gpu_draw;
    const auto boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
    r.boxes = int32_t(boxes.size());
    if (!boxes.empty()) std::snprintf(r.box_text, sizeof r.box_text, "%s", boxes[0].text.c_str());
    if (boxes.size() > 1) std::snprintf(r.second_box, sizeof r.second_box, "%s", boxes[1].text.c_str());
    const ObjAttr* pic = attr_of(tree_find(g_layer_root, "W0/pic", 0));
    r.pic_kind_at_end = pic ? pic->kind : 0xFF;
    r.live_at_end = plat_d3d_live_count();
    const ObjAttr* chara = attr_of(tree_find(g_layer_root, "W0/chara", 0));
    r.chara_kind = chara ? chara->kind : 0xFF;
    if (runtime) {
        r.emote_present = 1;
        r.draws = runtime->d().players.empty() ? 0 : runtime->d().players[0]->draws;
        r.commands236 = int32_t(runtime->d().calls_of("236").size());
        r.instances_left = runtime->d().instances;
    }
    delete runtime;
}

Result run(bool with_double, bool device_fails = false) {
    TempDir dir;
    auto bytes = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    dir.write("cap.png", bytes(png_solid(128, 48, 0x00000000u)));
    dir.write("pic.png", bytes(png_solid(8, 8, 0xFF20C040u)));
    // The mask: dark on the left half, bright on the right.
    dir.write("mask.png", bytes(png_rgba(8, 8, [](int x, int) { return x < 4 ? 0xFF000000u : 0xFFFFFFFFu; })));
    dir.write("c.psb", "PSB\0motion");
    EXPECT_EQ(write_loose_game(dir.path, k_game), "");  // a loose folder runs in development mode
    Call call{&dir, with_double, device_fails};
    Result r;
    EXPECT_TRUE(run_in_child(run_body, &call, &r, sizeof r)) << "the run did not finish";
    return r;
}

}  // namespace

TEST(EmoteGame, WithTheRuntimeTextureAndCharacterLayersAreDrawnByTheDevice) {
    const Result r = run(true);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.boxes, 0) << r.box_text;
    EXPECT_EQ(r.gpu_draw, 1);
    EXPECT_EQ(r.pic_kind, 1);
    EXPECT_EQ(r.pic_tiles, 1);
    EXPECT_EQ(r.cap_pic, 0xFF20C040u);      // the texture layer, read back
    EXPECT_EQ(r.cap_masked, 0u);            // masked out
    EXPECT_EQ(r.cap_marker, 0xFFFF00FFu);   // the character's marker, drawn by its player
    EXPECT_EQ(r.cap_empty, 0u);
    EXPECT_GE(r.draws, 1);
    EXPECT_EQ(r.commands236, 1);
    EXPECT_EQ(r.chara_kind, 0);  // shutdown released the player
    EXPECT_EQ(r.instances_left, 0);
    EXPECT_EQ(r.live_after, 0);
}

TEST(EmoteGame, WithoutTheRuntimeStartUpStaysOnTheCpuQuietly) {
    const Result r = run(false);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.boxes, 0) << r.box_text;
    EXPECT_EQ(r.gpu_draw, 0);
    EXPECT_EQ(r.chara_kind, 0);  // a plain 2 x 2 image
    EXPECT_EQ(r.live_after, -1);  // the device was never started, nor released
}

TEST(EmoteGame, ADeviceThatCannotBeMadeLeavesTheGameToTheCpu) {
    const Result r = run(true, true);
    EXPECT_EQ(r.code, 0);
    // The device's own box, then start-up's; the character's load then fails with its
    // boxes, as it does without an instance.
    EXPECT_STREQ(r.box_text, "[DX]オブジェクトを生成できませんでした。");
    EXPECT_STREQ(r.second_box, "GPU描画が出来ませんでした。CPU描画に移行します。");
    EXPECT_EQ(r.gpu_draw, 0);
    EXPECT_EQ(r.pic_kind_at_end, 0);  // a plain layer, drawn by the compositor
    EXPECT_EQ(r.live_at_end, 0);
}
