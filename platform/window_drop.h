// Dropped files: the pump collects the paths of one drop and posts WM_DROPFILES with
// the drop's id; the window procedure reads the names and finishes the drop. Drops
// whose message never reaches a procedure are dropped after a few newer ones.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Any thread. Keeps the paths (UTF-8, as the system gives them); returns the drop id.
int64_t plat_drop_make(std::vector<std::string> paths);
// The number of paths, or -1 for an unknown (finished) drop.
int32_t plat_drop_count(int64_t drop);
// Path i as an engine path (plat_engine_path: under a stand-in root, that root), with a
// trailing "\" when it is a folder or cannot be examined. False for an unknown drop or
// index, or a path with a name CP932 cannot carry.
bool plat_drop_name(int64_t drop, int32_t i, std::string* out);
// Forgets the drop.
void plat_drop_finish(int64_t drop);
