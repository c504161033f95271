// Movie files as untrusted input to the movie player's decoder: the open with its probe of
// the streams, pictures and sound decoded in file order, each picture converted at its own
// size (the player's rectangle at the movie's size) and scaled, as the player does: a file
// with both read through a reader for each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/mem.h>
}

#include "platform/movie_decode.h"

namespace {
std::string g_path;
std::vector<uint8_t> g_frame;
// Decodes up to 64 units (six pictures at most), converting each picture.
void read_units(PlatMovieDecoder* d) {
    int32_t w = 0, h = 0;
    plat_movie_decoder_size(d, &w, &h);
    int pictures = 0;
    double t = 0;
    for (int units = 0; units < 64 && pictures < 6; ++units) {
        const PlatMovieUnit u = plat_movie_decoder_next(d, &t);
        if (u == PLAT_MOVIE_END || u == PLAT_MOVIE_ERROR) break;
        if (u == PLAT_MOVIE_AUDIO) {
            uint32_t n = 0;
            const int16_t* s = plat_movie_decoder_audio(d, &n);
            if (s && n) {
                volatile int16_t last = s[size_t(n) * 2 - 1];
                (void)last;
            }
            continue;
        }
        ++pictures;
        if (w > 0 && h > 0 && int64_t(w) * h <= (1 << 20)) {
            g_frame.resize(size_t(w) * size_t(h) * 4);
            plat_movie_decoder_bgra(d, g_frame.data(), w, h);
        }
        g_frame.resize(48 * 32 * 4);
        plat_movie_decoder_bgra(d, g_frame.data(), 48, 32);
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Made-up sizes in a header ask the library for blocks a megabyte of input never fills.
    av_max_alloc(64u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // The decoder opens files by name, as the player hands it the movie's path.
    if (g_path.empty()) g_path = "/tmp/kavrin-fuzz-movie-" + std::to_string(getpid());
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;
    PlatMovieDecoder* d = plat_movie_decoder_open(g_path);
    if (d) {
        PlatMovieDecoder* sound = nullptr;
        if (plat_movie_decoder_has_video(d) && plat_movie_decoder_has_audio(d)) {
            sound = plat_movie_decoder_open(g_path, PLAT_MOVIE_SOUND);
            plat_movie_decoder_keep(d, PLAT_MOVIE_PICTURES);
        }
        read_units(d);
        if (sound) read_units(sound);
        plat_movie_decoder_close(sound);
        plat_movie_decoder_close(d);
    }
    unlink(g_path.c_str());
    return 0;
}
