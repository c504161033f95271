// A packed game for the real program: the compiled script and the game's own files in
// the folder's data.kpf, as a shipped game keeps them.
#pragma once
#include <string>
#include <vector>

#include "tools/packer/kvpack.h"

// Compiles `source` and packs it with `files` into GAME_FOLDER/data.kpf; what failed, or "".
std::string write_packed_game(const std::string& game_folder, const std::string& source,
                              std::vector<KvPackFile> files = {});
