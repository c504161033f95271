// Helpers shared by the tree's source files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/tree.h"

// Reports a fatal error (with one string argument when `arg` is given) and records it in
// g_tree_last_error.
void tree_report(uint32_t code, const char* arg = nullptr);

// The key of a name: the group bit when `group`, OR the low 31 bits of its hash.
uint32_t tree_key(const char* name, size_t len, bool group);

// The last part of `path`: after its last "/" that is not a trail byte.
const char* tree_last_part(const char* path);

// Walks the folder parts of `path` (all but the last, split at "/" characters that are
// not trail bytes) down from `node`. Answers the group that holds the last part and
// points `*last` at that part; a missing folder answers null with `*missing` and
// `*missing_len` naming the part that was not found.
ObjNode* tree_walk_folders(ObjNode* node, const char* path, const char** last,
                           const char** missing, size_t* missing_len);
