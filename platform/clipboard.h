// The desktop clipboard's text, in the engine's CP932 (UTF-8 on the desktop side).
// Main thread only, as every call that reaches the desktop's windows: the engine
// routes its calls there.
#pragma once
#include <string>

// Puts text on the clipboard: 0, or -1 when the desktop refused it (no display, no
// memory); the reason goes into *why when given.
int plat_clipboard_set_text(const char* cp932, std::string* why = nullptr);
// 1 with the clipboard's text in *cp932, 0 when it holds no text, -1 when it cannot be
// read.
int plat_clipboard_get_text(std::string* cp932);

// The clipboard service in use: the two calls above unless a double was installed.
struct PlatClipboardApi {
    int (*set_text)(const char* cp932, std::string* why);
    int (*get_text)(std::string* cp932);
};
const PlatClipboardApi* plat_clipboard();
// Installs api (a test double); null restores the SDL implementation.
void plat_clipboard_use(const PlatClipboardApi* api);
