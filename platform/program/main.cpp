// The Linux program entry: `kavrin [GAME_DIR]`.
#include "core/frame.h"
#include "core/shell.h"

int main(int argc, char** argv) {
    app_set_command_line(argc, argv);
    return app_main(1);
}
