// The assignment statement and the three define statements.
#pragma once
#include <cstdint>

constexpr int SLOT_FLOAT_DEFINE = 25;
constexpr int SLOT_INT_DEFINE = 50;
constexpr int SLOT_LET = 53;
constexpr int SLOT_STR_DEFINE = 92;

int32_t cmd_let();
int32_t cmd_int_define();
int32_t cmd_float_define();
int32_t cmd_str_define();

// Registers the four statements with the command handler table.
void var_register_commands();
