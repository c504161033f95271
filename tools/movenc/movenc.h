// Small movie encoders for fixtures and the demo: MPEG-1 pictures with MP2 sound in an
// MPEG program stream or another FFmpeg container, and an Ogg Theora stream. Pictures
// come from a callback as BGRA, sound from a callback one sample at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Fills picture `n` (w x h BGRA, rows of w x 4 bytes).
using MovPicture = std::function<void(int n, int w, int h, uint8_t* bgra)>;

// Sample `n` of the sound at 48 kHz (both channels the same).
using MovSound = std::function<int16_t(int64_t n)>;

struct MovSpec {
    std::string container = "mpeg";  // FFmpeg's muxer: "mpeg" (program stream), "matroska", ...
    int w = 32, h = 32;              // multiples of 16
    int frames = 25;                 // pictures at 25 per second
    MovSound sound;                  // none: the file has no sound stream
    int64_t sound_samples = -1;      // the sound's length; below 0 as long as the pictures
};

// Writes the movie; false when an encoder or the muxer fails.
bool mov_write(const std::string& path, const MovSpec& spec, const MovPicture& picture);

// Writes `frames` pictures at 25 per second (w and h multiples of 16), and when
// `tone_hz` is above 0 a stereo tone of the same length as MP2 at 48 kHz, to `path`.
// False when an encoder fails.
bool mov_write_mpeg1(const std::string& path, int w, int h, int frames, double tone_hz, const MovPicture& picture);

// An Ogg Theora stream of `frames` pictures at `fps`; empty when the encoder fails.
// With `vorbis_headers` an audio stream's headers (Vorbis, no samples) go alongside.
std::vector<uint8_t> mov_encode_theora(int w, int h, int frames, int fps, const MovPicture& picture,
                                       bool vorbis_headers = false);

// A tone at amplitude 8000.
MovSound mov_tone(double hz);

// A flat picture of one grey level.
MovPicture mov_grey(const std::function<int(int n)>& level);
