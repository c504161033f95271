// ASCII-only case folding. Names here are CP932 bytes: only "A".."Z" fold, so a
// double-byte character (whose trail byte may be a letter) is never altered.
#pragma once
#include <string_view>

inline char plat_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Equal length and equal bytes once "A".."Z" are folded.
inline bool plat_ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (plat_ascii_lower(a[i]) != plat_ascii_lower(b[i])) return false;
    return true;
}
