// The Linux program entry: `kavrin [GAME_DIR]`.
#include "app/app_wiring.h"
#include "core/frame.h"
#include "core/shell.h"

int main(int argc, char** argv) {
    app_set_command_line(argc, argv);
    app_wire_subsystems();
    return app_main(1);
}
