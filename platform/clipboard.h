// The desktop clipboard's text, in the engine's CP932 (UTF-8 on the desktop side).
#pragma once
#include <string>

// Puts text on the clipboard: 0, or -1 when the desktop refused it (no display, no
// memory); the reason goes into *why when given.
int plat_clipboard_set_text(const char* cp932, std::string* why = nullptr);
// 1 with the clipboard's text in *cp932, 0 when it holds no text, -1 when it cannot be
// read.
int plat_clipboard_get_text(std::string* cp932);
