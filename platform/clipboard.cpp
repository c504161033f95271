// The clipboard through SDL: the video subsystem owns it, so it is brought up on first
// use when the program has not done so (a headless program gets SDL's own store).
#include "platform/clipboard.h"

#include <SDL.h>

#include <atomic>

#include "platform/text.h"

namespace {
std::atomic<const PlatClipboardApi*> g_api{nullptr};
const PlatClipboardApi k_sdl_clipboard{plat_clipboard_set_text, plat_clipboard_get_text};

bool video_ready() { return SDL_WasInit(SDL_INIT_VIDEO) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }
}  // namespace

int plat_clipboard_set_text(const char* cp932, std::string* why) {
    if (!video_ready() || SDL_SetClipboardText(plat_cp932_to_utf8(cp932 ? cp932 : "").c_str()) != 0) {
        if (why) *why = SDL_GetError();
        return -1;
    }
    return 0;
}

int plat_clipboard_get_text(std::string* cp932) {
    cp932->clear();
    if (!video_ready()) return -1;
    if (!SDL_HasClipboardText()) return 0;
    char* text = SDL_GetClipboardText();
    if (!text) return -1;
    *cp932 = plat_utf8_to_cp932(text);
    SDL_free(text);
    return cp932->empty() ? 0 : 1;
}

const PlatClipboardApi* plat_clipboard() {
    const PlatClipboardApi* api = g_api.load();
    return api ? api : &k_sdl_clipboard;
}

void plat_clipboard_use(const PlatClipboardApi* api) { g_api.store(api); }
