// Character width and letter case of code-page-932 texts, by the engine's own tables:
// one-byte ASCII and half-width katakana against their full-width forms, and the
// full-width Latin letters' case.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The full-width two-byte code of one-byte character `c`, or 0 when it has none.
uint16_t sjis_full_of(uint8_t c);
// The one-byte form of two-byte character `code` (lead x 256 + trail), or 0.
uint8_t sjis_half_of(uint16_t code);

// Texts walked by character (a lead byte before the end counts as one byte).
std::string sjis_to_full_width(std::string_view text);
std::string sjis_to_half_width(std::string_view text);
// In place: 'a'-'z' or 'A'-'Z' and the full-width Latin letters.
void sjis_upper(std::string& text);
void sjis_lower(std::string& text);
// 'a'-'z' to 'A'-'Z' of a NUL-terminated text, stepping over two-byte characters whole.
void var_upper_ascii(char* text);
