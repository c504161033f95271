/*
 * Turns a WAV image in memory into PCM that is 8-bit unsigned or 16-bit signed, mono or stereo, at
 * its original rate. The image is first rebuilt with just its format and sample chunks, then SDL
 * decodes that copy and converts it in place inside a larger zeroed block. On success the caller's
 * struct receives that block, which came from calloc; on failure the struct, if given, stays
 * zeroed.
 */
#include "platform/wav_convert.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include <vector>

#include "platform/bytes.h"

namespace {
// Room for the converted PCM plus the zeroed tail the streaming code may read past.
constexpr uint64_t TAIL = 1024;
// Keeps work + TAIL within a signed 32-bit int, so the later cast of len to int cannot overflow.
constexpr uint64_t MAX_PCM = 0x7FFFFFFFu - TAIL;

bool is_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A copy of the image holding only "fmt " and "data", every size true to the bytes
// present: the loader sizes its allocations from the declared chunk sizes.
bool sanitized_copy(const uint8_t* image, size_t size, std::vector<uint8_t>* out) {
    if (size < 12 || !is_id(image, "RIFF") || !is_id(image + 8, "WAVE")) return false;
    const uint8_t* fmt = nullptr;
    const uint8_t* data = nullptr;
    uint64_t fmt_size = 0, data_size = 0;
    uint64_t pos = 12;
    // Positions are 64-bit, so adding a declared size near 4 GB cannot wrap round. The test also
    // keeps avail from going below zero.
    while (pos + 8 <= size) {
        const uint64_t csize = le_load32(image + pos + 4);
        const uint64_t body = pos + 8;
        const uint64_t avail = size - body;
        if (is_id(image + pos, "data") && !data) {
            data = image + body;
            // A cut-off data chunk is kept as far as it goes: 1000 bytes declared with 600 left
            // gives 600. A cut-off "fmt " is not taken.
            data_size = csize < avail ? csize : avail;
        } else if (is_id(image + pos, "fmt ") && !fmt && csize <= avail) {
            fmt = image + body;
            fmt_size = csize;
        }
        if (csize > avail) break;
        // Chunks start on even offsets, so a 5-byte body moves the walk on by 6.
        pos = body + csize + (csize & 1);
    }
    if (!fmt || !data || fmt_size < 16) return false;
    const uint64_t fmt_padded = fmt_size + (fmt_size & 1);
    // With a 16-byte format and 5 data bytes this is 12+8+16+8+5+1 = 50, and the RIFF size field
    // holds 42.
    const uint64_t total = 12 + 8 + fmt_padded + 8 + data_size + (data_size & 1);
    out->assign(static_cast<size_t>(total), 0);
    uint8_t* p = out->data();
    std::memcpy(p, "RIFF", 4);
    le_store32(p + 4, static_cast<uint32_t>(total - 8));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    le_store32(p + 16, static_cast<uint32_t>(fmt_size));
    std::memcpy(p + 20, fmt, static_cast<size_t>(fmt_size));
    uint8_t* d = p + 20 + fmt_padded;
    std::memcpy(d, "data", 4);
    le_store32(d + 4, static_cast<uint32_t>(data_size));
    if (data_size) std::memcpy(d + 8, data, static_cast<size_t>(data_size));
    return true;
}
}  // namespace

int plat_wav_convert(const uint8_t* image, size_t size, WavPcm* out) {
    if (!out) return WAV_CONVERT_NO_FORMAT;
    std::memset(out, 0, sizeof *out);
    if (!image || size < 12 || size > 0x7FFFFFFFu) return WAV_CONVERT_NO_FORMAT;
    std::vector<uint8_t> clean;
    if (!sanitized_copy(image, size, &clean)) return WAV_CONVERT_NO_FORMAT;
    SDL_RWops* rw = SDL_RWFromConstMem(clean.data(), static_cast<int>(clean.size()));
    if (!rw) return WAV_CONVERT_NO_MEMORY;
    SDL_AudioSpec spec{};
    Uint8* buf = nullptr;
    Uint32 len = 0;
    // The 1 makes SDL close rw, even on failure. The samples in buf are SDL's and go back through
    // SDL_FreeWAV.
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len)) return WAV_CONVERT_NO_FORMAT;

    // The device plays 8-bit unsigned or 16-bit signed, mono or stereo.
    const SDL_AudioFormat want_fmt = spec.format == AUDIO_U8 ? AUDIO_U8 : AUDIO_S16LSB;
    const Uint8 want_ch = spec.channels >= 2 ? 2 : 1;
    SDL_AudioCVT cvt;
    const int need = SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, want_fmt, want_ch, spec.freq);
    if (need < 0 || spec.freq <= 0) {
        SDL_FreeWAV(buf);
        return WAV_CONVERT_NO_FORMAT;
    }
    // SDL converts in place and may need len_mult times the input length while it works, even if
    // the result is shorter.
    const uint64_t work = static_cast<uint64_t>(len) * static_cast<uint64_t>(cvt.len_mult > 0 ? cvt.len_mult : 1);
    if (work > MAX_PCM) {
        SDL_FreeWAV(buf);
        return WAV_CONVERT_NO_MEMORY;
    }
    auto* pcm = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(work + TAIL), 1));
    if (!pcm) {
        SDL_FreeWAV(buf);
        return WAV_CONVERT_NO_MEMORY;
    }
    if (len) std::memcpy(pcm, buf, len);
    SDL_FreeWAV(buf);
    uint32_t out_len = len;
    if (need > 0) {
        cvt.buf = pcm;
        cvt.len = static_cast<int>(len);
        if (SDL_ConvertAudio(&cvt) != 0 || cvt.len_cvt < 0 || static_cast<uint64_t>(cvt.len_cvt) > work) {
            std::free(pcm);
            return WAV_CONVERT_NO_FORMAT;
        }
        out_len = static_cast<uint32_t>(cvt.len_cvt);
        // Clears what the conversion left beyond its result, so the tail is zero again.
        std::memset(pcm + out_len, 0, static_cast<size_t>(work + TAIL - out_len));
    }
    const uint16_t bits = want_fmt == AUDIO_U8 ? 8 : 16;
    const uint32_t align = want_ch * (bits / 8u);
    out->data = pcm;
    // Drops a partial last frame: for 16-bit stereo, align is 4 and 4003 bytes become 4000.
    out->size = out_len - out_len % align;
    out->channels = want_ch;
    out->rate = static_cast<uint32_t>(spec.freq);
    out->bits = bits;
    return 0;
}
