// The engine's own code-page-932 lead-byte table. It marks 0x81-0x9F, 0xA1-0xC6 and
// 0xC9-0xFC (not the usual 0x81-0x9F, 0xE0-0xFC): games were written against it.
#pragma once
#include <array>
#include <cstdint>

constexpr std::array<uint8_t, 256> sjis_make_lead_table() {
    std::array<uint8_t, 256> t{};
    for (int c = 0x81; c <= 0x9F; ++c) t[c] = 1;
    for (int c = 0xA1; c <= 0xC6; ++c) t[c] = 1;
    for (int c = 0xC9; c <= 0xFC; ++c) t[c] = 1;
    return t;
}
inline constexpr std::array<uint8_t, 256> g_sjis_lead_table = sjis_make_lead_table();

inline bool sjis_is_lead(uint8_t c) { return g_sjis_lead_table[c] != 0; }

// Length of the character at s (1 or 2); a lead byte before the terminating NUL counts 1,
// so a walk never steps over the end of a string.
inline int sjis_char_len(const char* s) {
    return (sjis_is_lead(static_cast<uint8_t>(s[0])) && s[1] != '\0') ? 2 : 1;
}
