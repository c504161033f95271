// Small movie encoders for fixtures and the demo: an MPEG-1 program stream with MP2
// sound, and an Ogg Theora stream. Pictures come from a callback as BGRA.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Fills picture `n` (w x h BGRA, rows of w x 4 bytes).
using MovPicture = std::function<void(int n, int w, int h, uint8_t* bgra)>;

// Writes `frames` pictures at 25 per second (w and h multiples of 16), and when
// `tone_hz` is above 0 a stereo tone of the same length as MP2 at 48 kHz, to `path`.
// False when an encoder fails.
bool mov_write_mpeg1(const std::string& path, int w, int h, int frames, double tone_hz, const MovPicture& picture);

// An Ogg Theora stream of `frames` pictures at `fps`; empty when the encoder fails.
// With `vorbis_headers` an audio stream's headers (Vorbis, no samples) go alongside.
std::vector<uint8_t> mov_encode_theora(int w, int h, int frames, int fps, const MovPicture& picture,
                                       bool vorbis_headers = false);

// A flat picture of one grey level.
MovPicture mov_grey(const std::function<int(int n)>& level);
