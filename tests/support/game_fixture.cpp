/*
 * Runs a small script game inside the test process. SetUp resets the engine's global state, moves
 * into the scratch folder and starts the two threads; start_game then compiles and starts a
 * script, and pass moves it on one turn at a time. TearDown undoes this in order, since the next
 * test shares the same globals.
 */
#include "app/app_wiring.h"
#include "tests/support/game_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "core/codecs.h"
#include "core/err.h"
#include "core/quit.h"
#include "core/res.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/tree.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/img_decode.h"
#include "graphics/obj_free.h"
#include "imaging/imaging_cmds.h"
#include "platform/path.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

namespace {

int32_t h_pause() {
    if (arg_fetch(31) != 0) return -1;
    g_cur_task->wait_frames = 1;
    return -1;
}

}  // namespace

int32_t game_cmd_hold() {
    if (arg_fetch(30) != 0) return -1;
    // Without a count the wait is 1000000 frames, far more than a test's passes.
    g_cur_task->wait_frames = arg_has(0) ? static_cast<int32_t>(arg_int(0)) : 1000000;
    return -1;
}

void GameFixture::SetUp() {
    g_quit.store(0);
    err_reset_state();
    vm_reset_state();
    expr_init_op_table(1);
    app_make_scramble_tables();
    app_wire_layer_payloads();
    app_wire_task_payloads();
    codec_unload_all();
    codec_bind_png();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    // Cleared after the folder changes, here and in TearDown, so no lookup made under the former
    // folder is used in the new one.
    plat_path_cache_clear();
    std::snprintf(g_project_dir, sizeof g_project_dir, "%s/", dir_.path.c_str());
    ASSERT_EQ(app_start_file_thread(), 0);
    ASSERT_EQ(app_start_decoder_thread(), 0);
    register_commands();
}

void GameFixture::register_commands() {
    imaging_register_commands();
    vm_register_cmd(30, game_cmd_hold);
    vm_register_cmd(31, h_pause);
}

void GameFixture::TearDown() {
    // Both threads stop first, so neither is running while codecs, scripts and trees are freed.
    app_stop_decoder_thread();
    app_stop_file_thread();
    codec_unload_all();
    std::filesystem::current_path(old_cwd_);
    plat_path_cache_clear();
    end_game();
    g_tree_payload_ops = g_tree_payload_defaults;
    wnd_geom_reset_state();
    err_reset_state();
    g_quit.store(0);
}

// A failed ASSERT leaves only this function; the test body goes on unless it checks for the
// failure.
void GameFixture::start_game(const std::string& header, const std::string& body, int32_t w, int32_t h) {
    if (game_made_) {
        end_game();
        register_commands();
    }
    game_made_ = true;
    // The hold is appended straight after body, so body must end with a newline.
    KvResult game = kv_compile(header + body + "  hold\n  end\n", "test.kvs", {});
    ASSERT_TRUE(game.ok) << game.error_text();
    ASSERT_EQ(kv_write_dir(game, dir_.path), 0);
    ASSERT_EQ(wnd_make_records(), 0);
    g_windows[0]->width = w;
    g_windows[0]->height = h;
    g_tree_canvas_w = w;
    g_tree_canvas_h = h;
    tree_make_roots();
    ASSERT_EQ(vm_start_system(), 0) << g_err_message;
}

// TearDown calls this even when no game was started or one has already been ended, so each step
// must cope with nothing to free.
void GameFixture::end_game() {
    for (WindowRec* w : g_windows) comp_canvas_free(w);
    wnd_free_records();
    vm_unload_all();
    vm_reset_scheduler();
    arg_free_buffers();
    tree_free_roots();
}

void GameFixture::pass() {
    // Raised before the run, so tasks see this pass's own number.
    ++g_pass_count;
    task_run_tree(g_task_root);
}

WindowRec* GameFixture::show_window0() {
    WindowRec* w0 = g_windows[0];
    w0->shown = 1;
    w0->root_node = tree_find(g_layer_root, "W0", 1);
    EXPECT_EQ(comp_canvas_alloc(w0, int32_t(w0->width), int32_t(w0->height)), 0);
    return w0;
}
