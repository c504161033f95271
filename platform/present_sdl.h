// The SDL side of the presentation: the window table tells it which SDL window shows
// which game window.
#pragma once
#include <cstdint>

struct SDL_Window;

// Binds game window `number` (0..3) to its SDL window; null unbinds.
void plat_present_sdl_bind(int32_t number, SDL_Window* window);
// The window system exposed game window `number` (it is mapped): a picture shown in it
// from now on reaches the screen (window pump).
void plat_present_sdl_exposed(int32_t number);
// Where the first picture of game window `number` since the window was bound stands. Any
// thread.
enum PlatFirstPicture {
    PLAT_PICTURE_UNKNOWABLE = -1,  // never to be known: a video driver without a screen, or
                                   // a window whose picture could not be shown
    PLAT_PICTURE_NOT_EXPOSED = 0,  // the window system has not exposed the window yet
    PLAT_PICTURE_ON_SCREEN = 1,
    PLAT_PICTURE_COMING = 2,       // exposed: the window's first paint brings it
};
int plat_present_sdl_on_screen(int32_t number);
