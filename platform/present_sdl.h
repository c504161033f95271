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
// The engine hid game window `number` (main thread): a window hidden before it was ever
// shown has no event of the window system to say so. The window system's own hides,
// minimises, shows and (on X11) the window's going out of sight and back are read from
// its events here.
void plat_present_sdl_hidden(int32_t number);
// Where the first picture of game window `number` since the window was bound stands. Any
// thread.
enum PlatFirstPicture {
    PLAT_PICTURE_UNKNOWABLE = -1,  // never to be known: a video driver without a screen
    PLAT_PICTURE_NOT_EXPOSED = 0,  // shown, or still to be shown, but not exposed yet
    PLAT_PICTURE_ON_SCREEN = 1,
    PLAT_PICTURE_COMING = 2,       // exposed: the window's first paint brings it
    PLAT_PICTURE_UNSEEN = 3,       // none can come now: the window is hidden, minimised,
                                   // gone or out of sight (wholly under other windows, or
                                   // off the screen), or its picture could not be shown
};
int plat_present_sdl_on_screen(int32_t number);
// Whether a window in `state` is on its way to the screen: its first picture will come
// once the window system and the window's paint have done their part.
inline bool plat_picture_coming(int state) {
    return state == PLAT_PICTURE_NOT_EXPOSED || state == PLAT_PICTURE_COMING;
}
