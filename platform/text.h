// CP932 <-> UTF-8 at the platform boundary (file names, titles, message boxes, fonts).
// Real CP932 through iconv; bytes that do not convert become '?'.
#pragma once
#include <string>
#include <string_view>

std::string plat_cp932_to_utf8(std::string_view cp932);
std::string plat_utf8_to_cp932(std::string_view utf8);
// Without loss: false (and *out empty) when the text holds a character CP932 lacks, or
// one that would not convert back to itself.
bool plat_utf8_to_cp932_exact(std::string_view utf8, std::string* out);
