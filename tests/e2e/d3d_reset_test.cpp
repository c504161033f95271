// Window changes reach the drawing device through the program's own wiring (which starts
// on the adapter of window 0's monitor and takes its size for the desktop): a maximise,
// a move to another monitor, "Restore to Default Size" and a display-mode change ask for
// a rebuild, which the next device frame carries out once (the character players' view
// set up again); a plain resize only sets that view up again; without device drawing
// nothing is asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/app_wiring.h"
#include "core/cfg.h"
#include "core/frame_hooks.h"
#include "core/sys.h"
#include "core/tree.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/d3d_device.h"
#include "platform/window_msg.h"
#include "tests/support/emote_double.h"
#include "tests/support/run_program.h"
#include "tests/support/window_double.h"

namespace {

constexpr int32_t FW = 64, FH = 48;

struct Change {
    const char* name;
    uint32_t code;
    int64_t wparam, lparam;
    bool display_change;  // full screen with a mode change instead of a message
    uint8_t gpu_draw;
    int resets;  // device rebuilds the next frame makes
};

struct Outcome {
    int started = -1;
    int resets = -1;
    int instances_made = -1;    // character runtime instances made by the frame's rebuild
    float projection11 = 0;     // the players' projection after the change and the frame
    uint8_t request_left = 0xFF;
    int32_t monitor_w = 0, desktop_w = 0;  // what the device start took from window 0's monitor
};

void run_change(void* ctx, void* out) {
    const Change& c = *static_cast<const Change*>(ctx);
    Outcome& o = *static_cast<Outcome*>(out);
    EngineWindowsScope windows(1, FW, FH);
    window_double_displays({{0, 0, 1920, 1080, {{FW, FH, 32, 60}, {1920, 1080, 32, 60}}},
                            {1920, 0, 1280, 1024, {{1280, 1024, 32, 60}}}});
    EmoteDoubleScope runtime;
    app_wire_subsystems();
    g_emote_present = g_app_hooks.emote_load();  // the double stands in for the runtime, as start-up binds it
    g_tree_canvas_w = FW;
    g_tree_canvas_h = FH;
    tree_make_roots();
    WindowRec* w0 = g_windows[0];
    w0->shown = 1;
    w0->root_node = tree_find(g_layer_root, "W0", 1);
    ObjNode* cap = tree_create(g_layer_root, "W0/cap", 1, 0);
    ObjAttr* a = tree_attach_attr(cap);
    a->width = a->alloc_width = FW;
    a->height = a->alloc_height = FH;
    a->base_pixels = a->pixels = img_alloc_pixels(nullptr, FW, FH, nullptr);
    g_capture_layer = cap;
    g_gpu_draw = 1;
    g_desktop_w = 0;
    o.started = d3d_start();
    if (o.started != 0) return;
    o.monitor_w = g_monitor_rect[2];
    o.desktop_w = g_desktop_w;
    g_gpu_draw = c.gpu_draw;
    // A view of the players' own, which a reset or a resize puts back to 1 x 1.
    g_d3d_emote_hooks.setup_view(FW, FH, 3, 4, 0);
    const size_t tried = plat_d3d_behaviour_tried().size();
    const size_t instances = runtime.d().calls_of("2").size();
    if (c.display_change) {
        g_view.fullscreen_w = FW;
        g_view.fullscreen_h = FH;
        wnd_change_display_mode(w0, 0);
    } else {
        PlatMsg m{0, c.code, c.wparam, c.lparam};
        wnd_proc(&m);
    }
    g_gpu_redraw = 1;
    d3d_render_frame();
    d3d_render_frame();  // a request is carried out once
    o.resets = int(plat_d3d_behaviour_tried().size() - tried);
    o.instances_made = int(runtime.d().calls_of("2").size() - instances);
    D3dMatrix p{};
    if (g_d3d_device) plat_d3d_get_transform(g_d3d_device.get(), D3DTS_PROJECTION, &p);
    o.projection11 = p.m[0][0];
    o.request_left = g_d3d_reset_request.load();
    g_gpu_draw = 1;
    d3d_shutdown();
}

}  // namespace

TEST(D3dReset, WindowChangesRebuildTheDeviceOnTheNextFrame) {
    const Change cases[] = {
        {"maximise", WM_SYSCOMMAND, SC_MAXIMIZE, 0, false, 1, 1},
        {"restore to default size", WM_SYSCOMMAND, WND_CMD_DEFAULT_SIZE, 0, false, 1, 1},
        {"full screen with a mode change", 0, 0, 0, true, 1, 1},
        {"resized by the user", WM_SIZE, SIZE_RESTORED, plat_pack_xy(128, 96), false, 1, 0},
        {"maximise without device drawing", WM_SYSCOMMAND, SC_MAXIMIZE, 0, false, 0, 0},
    };
    for (const Change& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        ASSERT_TRUE(run_in_child(run_change, const_cast<Change*>(&c), &o, sizeof o));
        ASSERT_EQ(o.started, 0);
        EXPECT_EQ(o.resets, c.resets);
        EXPECT_EQ(o.instances_made, c.resets);  // the runtime's instance is made again with the device
        EXPECT_EQ(o.request_left, 0);
        EXPECT_EQ(o.monitor_w, 1920);
        EXPECT_EQ(o.desktop_w, 1920);
        // A rebuild or a resize sets the players' view up for 1 x 1 again: element (1,1)
        // of the projection is height / width.
        if (c.gpu_draw) {
            EXPECT_EQ(o.projection11, 1.0f);
        }
    }
}
