// Helpers shared by the system-variable readers, writers and their default sources.
#pragma once
#include <cstdint>

// Copies `text` (null reads as empty) into `out` of `cap` bytes, cut on a character
// boundary, with a NUL; returns the length.
int32_t sysvar_copy_text(char* out, int32_t cap, const char* text);
// System variables 112, 113 and 121, which come from the settings files.
int64_t sysvar_cfg_value(int id);
