// The tables shared by the engine and its tools to unscramble pack entry names and
// compiled script sections. Tools link the same definitions, so both sides agree.
#pragma once
#include <cstdint>

extern uint8_t g_name_len_table[256];  // stored length byte (255 - b) -> name length
extern uint8_t g_script_key[4];        // XOR key of script sections, byte i uses key[i % 4]

// Builds both tables (idempotent); 0 on success.
int app_make_scramble_tables();
// Inverse of g_name_len_table: the byte to store for a name of length len.
uint8_t scramble_name_len_byte(uint8_t len);
