// Game windows on the platform side: one narrow table, the SDL implementation, and a
// recording double in the tests. Every entry runs on the main thread only; engine
// code reaches it from other threads through the run-on-main queue.
#pragma once
#include <cstdint>

struct PlatWindow;  // one real window

struct PlatWindowApi {
    // Brings the video system up (idempotent); 0 or -1.
    int (*video_init)();
    void (*video_quit)();
    // A hidden window of the given client size for game window `number`; null on failure.
    // The title is CP932.
    PlatWindow* (*create)(int32_t number, const char* title, int32_t width, int32_t height);
    void (*destroy)(PlatWindow* window);
    void (*set_visible)(PlatWindow* window, int32_t visible);
    // Translates waiting OS events into posted engine messages.
    void (*pump)();
};

// The table in use (the SDL one unless a test installed another).
const PlatWindowApi* plat_window();
// nullptr restores the SDL table.
void plat_window_use(const PlatWindowApi* api);
const PlatWindowApi* plat_window_sdl();
