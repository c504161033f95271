// Pack files: the registry of ".kpf" packs, lookups by name, entry reads.
#pragma once
#include <cstdint>

#include "core/resfile.h"

// Builds the registry from the game folder (or the pack appended to the program); 0 or -1.
int pack_registry_build();
// Looks `name` (lower-case, "\" separators) up in the registry: 1 found (fills source 2,
// entry_index, pack_number, type, entry_pos of out), 0 not found, -2 a pack could not be opened.
int res_find_in_pack(const char* name, ResFile* out);
// On the file reader thread: reads the entry located in target into target->data/size.
// 0, -2 corrupt or undecodable, -3 cannot open, out of memory or unknown compression.
int fio_read_pack_entry(const char* name, ResFile* target);
