// Loose game folders start the script compiler front-end: this puts the stand-in
// (tools/compiler) where a game folder keeps it.
#pragma once
#include <string>

// Copies the built stand-in to GAME/system/VOZod/VOZod.exe; false when it is missing.
bool install_compiler_standin(const std::string& game_folder);
// Makes `game_folder` a loose game that runs in development mode: every setting at its
// default, the compiled `source` and the stand-in. Returns what failed, or "".
std::string write_loose_game(const std::string& game_folder, const std::string& source);
// Whether a shared object of the compiler link exists while no hand-shake runs (the
// link's per-user lock is held for the look, so parallel tests do not disturb it).
bool compiler_link_objects_left();
