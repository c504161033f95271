#include "tests/media/media_game.h"

#include <cstdio>
#include <cstdlib>

#include "core/codecs.h"
#include "core/err.h"
#include "core/quit.h"
#include "core/res.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/window.h"
#include "core/window_geom.h"
#include "graphics/attr.h"
#include "graphics/comp.h"
#include "graphics/graphics_init.h"
#include "graphics/img_decode.h"
#include "imaging/imaging_cmds.h"
#include "media/media.h"
#include "script/args.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

namespace {

const char* const k_header = R"SRC(
set window 320 240
error 101250 "%s: no layer %s"
error 101510 "no movie file"
command 1 cg name:str num:num visible:num opacity:num x:num y:num priority:num tone:num colour:num width:num height:num p11:num p12:num p13:num p14:num p15:num p16:num p17:num p18:num p19:num p20:num p21:num p22:num p23:num p24:num p25:num p26:num p27:num x100:num y100:num p30:num p31:num p32:num p33:num p34:num p35:num p36:num p37:num p38:num p39:num p40:num p41:num p42:num p43:num p44:num p45:num file:str
command 3 objdel name:str
command 22 flashopen file:str create:num x:num y:num w:num h:num user:num
command 23 flashclose
command 24 flashq playing:num variable:num x:num y:num w:num h:num frame:num user:num total:num out:num
command 30 hold frames:num
command 70 movie file:str play:num x:num y:num width:num height:num volume:num
command 71 moviestop
command 72 movieq playing:num x:num y:num width:num height:num volume:num kind:str out:num
command 73 ogv name:str num:num file:str unread:num width:num height:num
command 74 ogvstop
command 75 ogvq playing:num sample:num height:num volume:num kind:str out:num
command 76 cmd76 a:num
int v1
int v2
int v3
int v4
int v5
int v6
int v7
int v8
script main
*SYSTEM_START
)SRC";

// Ends the script's turn for some frames (for good without a count).
int32_t h_hold() {
    if (arg_fetch(30) != 0) return -1;
    g_cur_task->wait_frames = arg_has(0) ? static_cast<int32_t>(arg_int(0)) : 1000000;
    return -1;
}

void free_tree(ObjNode* n, bool layers) {
    if (!n) return;
    for (ObjNode* c = n->first_child; c;) {
        ObjNode* next = c->next;
        free_tree(c, layers);
        c = next;
    }
    if (layers) {
        auto* a = static_cast<ObjAttr*>(n->payload);
        if (a && --a->refcount <= 0) attr_free(a);
    } else if (n->payload) {
        task_free(static_cast<TaskCtx*>(n->payload));
    }
    tree_free_node(n);
}

// The sound and menu trees hold the trees' default payloads: plain blocks.
void free_plain_tree(ObjNode* n) {
    if (!n) return;
    for (ObjNode* c = n->first_child; c;) {
        ObjNode* next = c->next;
        free_plain_tree(c);
        c = next;
    }
    std::free(n->payload);
    tree_free_node(n);
}

}  // namespace

void MediaGame::SetUp() {
    g_quit.store(0);
    err_reset_state();
    vm_unload_all();
    vm_reset_scheduler();
    expr_init_op_table(1);
    app_make_scramble_tables();
    graphics_register_tree_ops();
    vm_install_task_payloads();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    std::snprintf(g_project_dir, sizeof g_project_dir, "%s/", dir_.path.c_str());
    codec_unload_all();
    codec_bind_png();
    ASSERT_EQ(app_start_file_thread(), 0);
    ASSERT_EQ(app_start_decoder_thread(), 0);
    imaging_register_commands();
    snd_register_commands();
    vm_register_cmd(30, h_hold);
}

void MediaGame::TearDown() {
    app_stop_decoder_thread();
    app_stop_file_thread();
    codec_unload_all();
    std::filesystem::current_path(old_cwd_);
    for (WindowRec* w : g_windows) comp_canvas_free(w);
    wnd_free_records();
    vm_unload_all();
    vm_reset_scheduler();
    arg_free_buffers();
    free_tree(g_layer_root, true);
    free_tree(g_task_root, false);
    free_plain_tree(g_sound_root);
    free_plain_tree(g_menu_root);
    g_layer_root = g_task_root = g_sound_root = g_menu_root = nullptr;
    g_tree_payload_ops = g_tree_payload_defaults;
    g_view = ViewGeom{};
    err_reset_state();
    g_quit.store(0);
}

void MediaGame::put(const std::string& name, const std::vector<uint8_t>& bytes) {
    dir_.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void MediaGame::run(const std::string& body) {
    KvResult game = kv_compile(std::string(k_header) + body + "  hold\n  end\n", "test.kvs", {});
    ASSERT_TRUE(game.ok) << game.error_text();
    ASSERT_EQ(kv_write_dir(game, dir_.path), 0);
    ASSERT_EQ(wnd_make_records(), 0);
    g_windows[0]->width = 320;
    g_windows[0]->height = 240;
    g_tree_canvas_w = 320;
    g_tree_canvas_h = 240;
    tree_make_roots();
    ASSERT_EQ(vm_start_system(), 0) << g_err_message;
    ++g_pass_count;
    task_run_tree(g_task_root);
}

void MediaGame::resume() {
    for (int i = 0; i < 4; ++i) {
        ++g_pass_count;
        task_run_tree(g_task_root);
    }
}

int64_t MediaGame::var(int n) { return var_get_int(1000 + n - 1, 0); }

ObjNode* MediaGame::layer(const char* path) {
    return g_layer_root ? tree_find(g_layer_root, (std::string("W0/") + path).c_str(), 0) : nullptr;
}

std::vector<std::string> MediaGame::boxes() {
    std::vector<std::string> out;
    for (const UiCall& c : recording_ui().calls_of(UI_MESSAGE_BOX)) out.push_back(c.text);
    return out;
}
