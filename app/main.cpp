// The Linux program entry: `kavrin [GAME_DIR]`.
#include "app/app_wiring.h"
#include "core/frame.h"
#include "core/shell.h"
#include "core/tree.h"
#include "platform/startup_stamp.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
    if (const int box = plat_ui_box_process(argc, argv); box >= 0) return box;
    plat_stamp("main");  // the start-up benchmark's aid: the loader and static set-up are done
    app_set_command_line(argc, argv);
    app_wire_subsystems();
    const int code = app_main(1);
    // The shutdown has joined the threads that walk the trees.
    tree_free_roots();
    return code;
}
