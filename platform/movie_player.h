// The movie player: one movie at a time, shown as a rectangle of window 0's client area
// that the paint draws over the game picture, with its sound in a streaming buffer of
// the sound device: the engine's output, or one the player opens for itself while the
// engine's sound is off. A decode thread of its own (which takes no engine lock) reads the
// sound ahead through a reader of its own and times the pictures by the sound heard, or
// by the clock when there is no sound (or once it has ended), from the moment window 0
// has shown a picture on the screen; it asks for a repaint with each new picture and
// posts WM_MOVIE_EVENT to window 0 when the movie has ended. One narrow table: the
// FFmpeg player, and doubles in the tests.
#pragma once
#include <cstdint>
#include <string>

enum PlatMovieOpen : int {
    PLAT_MOVIE_OK = 0,
    PLAT_MOVIE_NOTHING_DECODABLE = -100,  // no picture or sound that can be decoded
    PLAT_MOVIE_CANNOT_START = -108,       // the player's thread or sound could not start
};

struct PlatMovieApi {
    // Opens a file (native path) and plays it into the client rectangle (x, y, w, h) at
    // volume (hundredths of a dB, -10000..0). A PlatMovieOpen code.
    int (*start)(const std::string& path, int32_t x, int32_t y, int32_t w, int32_t h, int32_t volume);
    // Ends playing; the last picture stays where it was until close.
    void (*stop)();
    // Ends playing and takes the picture away (the player is closed).
    void (*end)();
    // 0, or -1 without a movie.
    int (*set_rect)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*set_volume)(int32_t volume);
    // 1 once when the movie has played to its end, else 0.
    int (*poll)();
    // Paint of game window `number`: draws the movie's picture over what was drawn.
    void (*draw)(int32_t number);
};

// The player in use: the FFmpeg one unless a test installed another.
const PlatMovieApi* plat_movie();
// nullptr restores the FFmpeg player.
void plat_movie_use(const PlatMovieApi* api);
const PlatMovieApi* plat_movie_ffmpeg();
