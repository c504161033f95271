// The assignment statement and the three define statements.
#pragma once
#include <cstdint>

#include "script/cmd_list.h"

int32_t cmd_let();
// Frees the translated assignments kept with a loaded script.
struct LoadedScript;
void let_codes_free(LoadedScript* s);
int32_t cmd_int_define();
int32_t cmd_float_define();
int32_t cmd_str_define();
