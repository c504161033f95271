/*
 * Builds a small game script around a test's commands, runs it through the shared game fixture and
 * reads the results back from script variables, the layer tree and the recorded message boxes. A
 * test calls run first; resume then carries on from where the script was parked, and the readers
 * look at the global state that the passes left behind.
 */
#include "tests/media/media_game.h"

#include "media/media.h"
#include "script/vars.h"
#include "tests/support/game_commands.h"

namespace {

// Ends inside the main script, so a test's body simply continues it.
const char* const k_header = R"SRC(
set window 320 240
error 101250 "%s: no layer %s"
error 101510 "no movie file"
)SRC" CG_COMMAND_LINE R"SRC(command 3 objdel name:str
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

}  // namespace

void MediaGame::register_commands() {
    GameFixture::register_commands();
    snd_register_commands();
}

void MediaGame::run(const std::string& body) {
    start_game(k_header, body, 320, 240);
    pass();
}

void MediaGame::resume() {
    for (int i = 0; i < 4; ++i) pass();
}

// Ids follow the declarations from 1000 on: v1 is 1000, v8 is 1007.
int64_t MediaGame::var(int n) { return var_get_int(1000 + n - 1, 0); }

ObjNode* MediaGame::layer(const char* path) {
    return g_layer_root ? tree_find(g_layer_root, (std::string("W0/") + path).c_str(), 0) : nullptr;
}

std::vector<std::string> MediaGame::boxes() {
    std::vector<std::string> out;
    for (const UiCall& c : recording_ui().calls_of(UI_MESSAGE_BOX)) out.push_back(c.text);
    return out;
}
