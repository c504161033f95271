/*
 * Runs the program on a copy of the SDL window table with only the pump replaced. The copy and
 * both callbacks are statics because the pump takes no context, and the table must outlive this
 * setup.
 */
#include "tests/support/player_hand.h"

#include "app/app_wiring.h"
#include "core/frame.h"
#include "core/shell.h"
#include "platform/window.h"

namespace {
PlatWindowApi g_table;
void (*g_system_pump)() = nullptr;
void (*g_hand)() = nullptr;

void pump_with_hand() {
    g_system_pump();
    g_hand();
}
}  // namespace

int run_program_with_hand(std::string game, void (*hand)()) {
    char* argv[] = {const_cast<char*>("kavrin"), game.data(), nullptr};
    app_set_command_line(2, argv);
    app_wire_subsystems();
    g_table = *plat_window_sdl();
    g_system_pump = g_table.pump;
    g_hand = hand;
    g_table.pump = pump_with_hand;
    plat_window_use(&g_table);
    return app_main(1);
}
