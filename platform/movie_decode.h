// Decoding one movie file on FFmpeg: its packets read in file order, video frames
// converted to BGRA at any size, audio converted to 48 kHz stereo signed 16-bit. One
// caller at a time per decoder; the player's thread and the benchmark use it.
#pragma once
#include <cstdint>
#include <string>

struct PlatMovieDecoder;

enum PlatMovieUnit : int {
    PLAT_MOVIE_ERROR = -1,
    PLAT_MOVIE_END = 0,
    PLAT_MOVIE_VIDEO = 1,  // a picture: plat_movie_decoder_bgra converts it
    PLAT_MOVIE_AUDIO = 2,  // samples: plat_movie_decoder_audio gives them
};

enum PlatMovieStreams : unsigned {
    PLAT_MOVIE_PICTURES = 1,
    PLAT_MOVIE_SOUND = 2,
    PLAT_MOVIE_BOTH = 3,
};

// Opens a file (native path) for the streams asked for, the others skipped unread; null
// when it cannot be read or holds none of them with a decoder. The player reads a file
// twice at once, pictures and sound each at their own pace, since containers may carry
// either well ahead of the other.
PlatMovieDecoder* plat_movie_decoder_open(const std::string& path, unsigned streams = PLAT_MOVIE_BOTH);
void plat_movie_decoder_close(PlatMovieDecoder* d);
// Keeps only the streams asked for: the others' packets are skipped from now on.
void plat_movie_decoder_keep(PlatMovieDecoder* d, unsigned streams);
bool plat_movie_decoder_has_video(const PlatMovieDecoder* d);
bool plat_movie_decoder_has_audio(const PlatMovieDecoder* d);
// The picture size of the video stream (0 x 0 without one).
void plat_movie_decoder_size(const PlatMovieDecoder* d, int32_t* w, int32_t* h);

// Decodes on to the next picture or block of samples. A picture's time from the start
// of the movie goes to *seconds. Damaged packets are skipped.
PlatMovieUnit plat_movie_decoder_next(PlatMovieDecoder* d, double* seconds);
// The last picture as w x h BGRA (alpha 255), rows of w x 4 bytes; 0, or -1 without a
// picture or when the size is not positive.
int plat_movie_decoder_bgra(PlatMovieDecoder* d, uint8_t* dst, int32_t w, int32_t h);
// The last block of samples: interleaved left, right at 48 kHz; *frames of them.
const int16_t* plat_movie_decoder_audio(const PlatMovieDecoder* d, uint32_t* frames);
