#include "core/scramble.h"

#include <cstring>
#include <utility>

#include "core/hash.h"

uint8_t g_name_len_table[256];
uint8_t g_script_key[4];

namespace {
// Fixed for the life of the format: changing either breaks every shipped pack and script.
constexpr char k_key_text[] = "Kavrin script sections / kv-2026";
constexpr uint32_t k_swap_seed = 0x4B505346u;  // drives the fixed exchange sequence
}  // namespace

int app_make_scramble_tables() {
    for (int i = 0; i < 256; ++i) g_name_len_table[i] = static_cast<uint8_t>(i);
    // A fixed sequence of 128 pair exchanges from a small LCG: any fixed choice works,
    // as long as the packer uses the same table.
    uint32_t s = k_swap_seed;
    for (int n = 0; n < 128; ++n) {
        s = s * 1103515245u + 12345u;
        int a = (s >> 16) & 0xFF;
        s = s * 1103515245u + 12345u;
        int b = (s >> 16) & 0xFF;
        std::swap(g_name_len_table[a], g_name_len_table[b]);
    }
    uint32_t crc = hash_crc32(k_key_text, std::strlen(k_key_text));
    g_script_key[0] = static_cast<uint8_t>(crc >> 24);
    g_script_key[1] = static_cast<uint8_t>(crc >> 16);
    g_script_key[2] = static_cast<uint8_t>(crc >> 8);
    g_script_key[3] = static_cast<uint8_t>(crc);
    return 0;
}

uint8_t scramble_name_len_byte(uint8_t len) {
    for (int b = 0; b < 256; ++b)
        if (g_name_len_table[255 - b] == len) return static_cast<uint8_t>(b);
    return 0;  // unreachable: the table is a permutation
}
