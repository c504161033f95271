// Sound sources: the file read whole into memory, opened as Ogg Vorbis (decoded per
// half from memory) or RIFF WAVE (PCM in place, other codecs converted once), the
// one-second device buffer, and seeking.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/res.h"
#include "media/media.h"
#include "media/sound_internal.h"
#include "platform/bytes.h"
#include "platform/wav_convert.h"

namespace {
// The engine's resource reader, silent: a missing sound is the command's business.
int read_resource(const char* name, uint8_t** data, uint32_t* size) {
    ResFile rec{};
    // On failure the outputs are left untouched. On success the buffer passes to the caller.
    if (res_open(&rec, name, 0, 1) != 0) return -1;
    *data = rec.data;
    *size = rec.size;
    return 0;
}

// Both sides must have four readable bytes; the comparison does not stop at a zero.
bool same_id(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The pointers lead into the walked image and own nothing, so they die with it.
struct RiffChunks {
    const uint8_t* fmt = nullptr;
    uint32_t fmt_size = 0;
    const uint8_t* pcm = nullptr;
    uint32_t pcm_size = 0;
};

// Walks the chunks of a RIFF WAVE image, every size checked against the image: a
// chunk that runs past the end stops the walk, except "data", whose size is cut to
// what the file holds.
int riff_walk(const uint8_t* image, uint32_t size, RiffChunks* out) {
    // Twelve bytes hold the RIFF id, the size and the WAVE form; anything shorter has no room for
    // chunks.
    if (!image || size < 12) return -10030;
    ByteReader r(image, size);
    const uint8_t* id = r.take(4);
    const uint64_t riff_size = r.u32();
    if (!id || !same_id(id, "RIFF")) return -10040;
    const uint8_t* form = r.take(4);
    if (!form || !same_id(form, "WAVE")) return -10050;
    // The declared size leaves out the first 8 bytes, so 4036 means an end at 4044. The sum is
    // made in 64 bits, where a size near the 32-bit limit cannot wrap to a small end.
    const uint64_t end = std::min<uint64_t>(size, riff_size + 8);
    uint64_t pos = 12;
    // The 8-byte chunk header has to fit before it is read, which also keeps avail from going
    // below zero.
    while (pos + 8 <= end) {
        const uint8_t* cid = image + pos;
        const uint64_t csize = le_load32(image + pos + 4);
        const uint64_t body = pos + 8;
        const uint64_t avail = end - body;
        if (same_id(cid, "data")) {
            // The first data chunk counts and later ones are ignored, as with the format chunk
            // below.
            if (!out->pcm) {
                out->pcm = image + body;
                out->pcm_size = static_cast<uint32_t>(std::min(csize, avail));
            }
        } else if (same_id(cid, "fmt ")) {
            if (csize > avail) break;
            // Fourteen bytes reach up to the block align; a shorter format chunk is passed over as
            // if it were absent.
            if (!out->fmt && csize >= 14) {
                out->fmt = image + body;
                out->fmt_size = static_cast<uint32_t>(csize);
            }
        } else if (csize > avail) {
            break;
        }
        // Chunks start on even offsets: a body of 5 bytes moves the walk on by 8 + 5 + 1 = 14. A
        // data chunk whose size was cut puts pos past the end, which finishes the loop.
        pos = body + csize + (csize & 1);
    }
    // Tested after the walk, so the format chunk may stand before or after the data.
    if (!out->fmt) return -10060;
    if (!out->pcm) return -10080;
    return 0;
}

struct WavFmt {
    uint16_t tag, channels;
    uint32_t rate, bytes_per_sec;
    uint16_t align, bits;
};

// Reads the little-endian fields by offset. A 14-byte chunk gives 0 bits, which snd_create_buffer
// refuses for PCM.
WavFmt read_fmt(const uint8_t* p, uint32_t n) {
    // At least 18 bytes are kept; the bytes a short chunk lacks read as zero.
    uint8_t buf[18] = {};
    std::memcpy(buf, p, std::min<uint32_t>(n, sizeof buf));
    return WavFmt{le_load16(buf), le_load16(buf + 2), le_load32(buf + 4), le_load32(buf + 8),
                  le_load16(buf + 12), le_load16(buf + 14)};
}

// Also resets the loop end to the whole sound. 4000 bytes at a rate of 8000 and an align of 1 give
// 500 ms; a zero rate or align gives 0 instead of a division by zero.
void set_length(SoundChannel* ch, uint32_t pcm_size, uint32_t rate, uint16_t align) {
    const double per_sec = static_cast<double>(rate) * align;
    ch->length_ms = per_sec > 0 ? static_cast<int64_t>(pcm_size / per_sec * 1000.0) : 0;
    ch->loop_end_ms = static_cast<int32_t>(ch->length_ms);
}

// Ogg memory callbacks over the channel's file image.
size_t snd_ogg_read_cb(void* ptr, size_t size, size_t count, void* src) {
    auto* ch = static_cast<SoundChannel*>(src);
    // Returning 0 tells the decoder that the data has ended; a zero size is caught here because
    // the count at the end is divided by it.
    if (ch->read_pos < 0 || ch->read_pos >= static_cast<int64_t>(ch->data_size) || size == 0) return 0;
    const uint64_t left = ch->data_size - static_cast<uint64_t>(ch->read_pos);
    const uint64_t want = static_cast<uint64_t>(size) * count;
    const size_t n = static_cast<size_t>(std::min(want, left));
    std::memcpy(ptr, ch->data + ch->read_pos, n);
    ch->read_pos += static_cast<int64_t>(n);
    return n / size;
}

int snd_ogg_seek_cb(void* src, ogg_int64_t offset, int whence) {
    auto* ch = static_cast<SoundChannel*>(src);
    int64_t to;
    if (whence == SEEK_SET)
        to = offset;
    else if (whence == SEEK_CUR)
        to = ch->read_pos + offset;
    else if (whence == SEEK_END)
        to = static_cast<int64_t>(ch->data_size) + offset;
    else
        return -1;
    // A position outside the image is refused, so no read can start before or after it.
    if (to < 0 || to > static_cast<int64_t>(ch->data_size)) return -1;
    // Moved only once the target is accepted, so a refused seek leaves the position as it was. The
    // image size itself is allowed, and a read from there returns 0.
    ch->read_pos = to;
    return 0;
}

// ov_clear calls this, but the image belongs to the channel and outlives the decoder, so there is
// nothing to release.
int ogg_close_cb(void*) { return 1; }
long snd_ogg_tell_cb(void* src) { return static_cast<long>(static_cast<SoundChannel*>(src)->read_pos); }

// The field order of ov_callbacks is read, seek, close, tell. Seek and tell must both be given, as
// snd_ogg_open refuses a stream that cannot seek.
const ov_callbacks k_ogg_callbacks = {snd_ogg_read_cb, snd_ogg_seek_cb, ogg_close_cb, snd_ogg_tell_cb};

// The pointers are cleared as well as freed, since snd_create_buffer refuses a channel where
// either is still set.
void free_stage(SoundChannel* ch) {
    std::free(ch->stage);
    std::free(ch->spill);
    ch->stage = nullptr;
    ch->spill = nullptr;
}
}  // namespace

// A replaceable reader. It returns 0 on success and must hand out memory that std::free can
// release, because snd_wav_open frees the image that way after a conversion. A null reader makes
// the load fail with -1020.
SndReadFile g_snd_read_file = read_resource;
SndReadFile snd_engine_reader() { return read_resource; }

// The read position lives in the channel, not in the decoder, so two decoders open on one channel
// would move each other's position. After a failure vf needs no ov_clear.
int snd_ogg_stream_open(SoundChannel* ch, OggVorbis_File* vf) {
    ch->read_pos = 0;
    return ov_open_callbacks(ch, vf, nullptr, 0, k_ogg_callbacks) == 0 ? 0 : -1;
}

// Builds half a second of silence as a complete WAV image, a 44-byte header and 4000 samples. The
// caller owns the memory.
uint8_t* snd_make_silent_wav(uint32_t* size) {
    constexpr uint32_t n = 44 + 4000;
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    if (!p) return nullptr;
    std::memcpy(p, "RIFF", 4);
    // The 4000 data bytes plus the 36 header bytes that follow this field.
    le_store32(p + 4, 4036);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    le_store32(p + 16, 16);
    le_store16(p + 20, 1);     // PCM
    le_store16(p + 22, 1);     // mono
    le_store32(p + 24, 8000);  // rate
    le_store32(p + 28, 8000);  // bytes per second
    le_store16(p + 32, 1);     // block align
    le_store16(p + 34, 8);     // bits
    std::memcpy(p + 36, "data", 4);
    le_store32(p + 40, 4000);
    // 8-bit PCM is unsigned, so silence is the midpoint 0x80 and not 0.
    std::memset(p + 44, 0x80, 4000);
    *size = n;
    return p;
}

int snd_load_data(SoundChannel* ch, int64_t priority) {
    // The channel must be unloaded first; taking a new image over the old one would leak it.
    if (ch->data) return -1010;
    // The made image is a WAV, yet the opener is still chosen by ch->kind, so the kind must be WAV
    // for silence to open.
    if (priority == SND_SILENCE_KEY) {
        ch->data = snd_make_silent_wav(&ch->data_size);
        if (!ch->data) return -1020;
    } else {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        // Read into locals, so a failed read leaves the channel without data and ready for another
        // try.
        if (!g_snd_read_file || g_snd_read_file(ch->name, &data, &size) != 0) return -1020;
        ch->data = data;
        ch->data_size = size;
    }
    ch->pcm_form = SND_PCM_IN_PLACE;
    const int r = snd_open_source(ch);
    // A file that cannot be opened must not stay loaded: the next load would refuse.
    if (r != 0) snd_unload_channel(ch);
    return r;
}

int snd_open_source(SoundChannel* ch) {
    // With sound switched off the image stays loaded and this counts as success, but no device
    // buffer is made.
    if (g_snd_mode == 0) return 0;
    if (ch->kind == SND_KIND_OGG) return snd_ogg_open(ch);
    if (ch->kind == SND_KIND_WAV) return snd_wav_open(ch);
    return -10030;
}

// The decoder here lives only long enough to learn the format and length; nothing of it is kept
// for playing.
int snd_ogg_open(SoundChannel* ch) {
    OggVorbis_File vf;
    if (snd_ogg_stream_open(ch, &vf) != 0) return -1030;
    int r = 0;
    const vorbis_info* info = nullptr;
    double total = 0;
    if (!ov_seekable(&vf))
        r = -1040;
    else if (ov_streams(&vf) != 1)
        r = -1045;
    else if (!(info = ov_info(&vf, -1)) || (total = ov_time_total(&vf, -1)) < 0)
        r = -1050;
    // From here on the decoder is open, so the error path has to clear it too.
    if (r != 0) {
        ov_clear(&vf);
        return r;
    }
    // Copied out now because info points into vf and is gone after ov_clear.
    const int channels = info->channels;
    const long rate = info->rate;
    ch->length_ms = static_cast<int64_t>(total * 1000.0);
    ch->loop_end_ms = static_cast<int32_t>(ch->length_ms);
    ch->pcm_form = SND_PCM_OGG;
    ov_clear(&vf);
    if (channels < 1 || channels > 2 || rate <= 0 || rate > static_cast<long>(SND_FREQ_MAX)) return -1120;
    const uint32_t urate = static_cast<uint32_t>(rate);
    const uint16_t uch = static_cast<uint16_t>(channels);
    // Decoded sound is 16-bit, two bytes per sample: stereo at 44100 gives an align of 4 and
    // 176400 bytes per second.
    return snd_create_buffer(ch, uch, urate, uch * urate * 2, static_cast<uint16_t>(uch * 2), 16);
}

// Answers 1 when both chunks are found and 0 otherwise, the reverse of riff_walk's codes. Outputs
// passed as null are skipped, and on failure none is written. The pointers lead into the caller's
// image.
int snd_riff_find(const uint8_t* image, uint32_t size, const uint8_t** fmt, uint32_t* fmt_size,
                  const uint8_t** pcm, uint32_t* pcm_size) {
    RiffChunks c;
    if (riff_walk(image, size, &c) != 0) return 0;
    if (fmt) *fmt = c.fmt;
    if (fmt_size) *fmt_size = c.fmt_size;
    if (pcm) *pcm = c.pcm;
    if (pcm_size) *pcm_size = c.pcm_size;
    return 1;
}

int snd_wav_open(SoundChannel* ch) {
    RiffChunks c;
    const int r = riff_walk(ch->data, ch->data_size, &c);
    if (r != 0) return r;
    const WavFmt f = read_fmt(c.fmt, c.fmt_size);
    if (f.tag == 1) {
        // Points into ch->data, so the image must stay loaded as long as the samples are in use.
        ch->pcm = const_cast<uint8_t*>(c.pcm);
        // Drops an incomplete last frame: 1003 bytes with an align of 4 become 1000. An align of 0
        // skips the division here and is refused by snd_create_buffer.
        ch->pcm_size = f.align ? c.pcm_size - c.pcm_size % f.align : c.pcm_size;
        ch->pcm_form = SND_PCM_IN_PLACE;
        set_length(ch, ch->pcm_size, f.rate, f.align);
        return snd_create_buffer(ch, f.channels, f.rate, f.bytes_per_sec, f.align, f.bits);
    }
    WavPcm w;
    const int cr = plat_wav_convert(ch->data, ch->data_size, &w);
    if (cr != 0) return cr;
    // The old image goes only after the conversion has succeeded. The pointers in c are dead from
    // here on; the channel owns the converted data instead.
    std::free(ch->data);
    ch->data = w.data;
    ch->data_size = w.size;
    ch->pcm = w.data;
    ch->pcm_size = w.size;
    ch->pcm_form = SND_PCM_CONVERTED;
    const uint16_t align = static_cast<uint16_t>(w.channels * (w.bits / 8));
    set_length(ch, ch->pcm_size, w.rate, align);
    return snd_create_buffer(ch, w.channels, w.rate, w.rate * align, align, w.bits);
}

int snd_create_buffer(SoundChannel* ch, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                      uint16_t block_align, uint16_t bits) {
    // A spill or stage left from an earlier buffer means the channel was not unloaded; replacing
    // it would leak the memory.
    if (ch->spill) return -1060;
    if (ch->stage) return -1080;
    const SndFormat f{1, channels, rate, bytes_per_second, block_align, bits};
    // Refused before any size is derived from it: an align of 0 must not divide.
    const bool sane = (channels == 1 || channels == 2) && (bits == 8 || bits == 16) &&
                      block_align == channels * bits / 8 && rate >= SND_FREQ_MIN && rate <= SND_FREQ_MAX &&
                      static_cast<uint64_t>(bytes_per_second) == static_cast<uint64_t>(rate) * block_align;
    if (!sane) return -1120;
    ch->wfx = f;
    ch->bytes_per_sec = static_cast<int64_t>(rate) * block_align;
    // Both halves hold whole sample frames, or the second would start mid-frame.
    const uint32_t half = bytes_per_second / 2 / block_align * block_align;
    ch->buf_size = half * 2;
    ch->spill = static_cast<uint8_t*>(std::malloc(SND_SPILL_BYTES));
    if (!ch->spill) return -1070;
    ch->stage = static_cast<uint8_t*>(std::calloc(half + SND_SPILL_BYTES, 1));
    if (!ch->stage) {
        free_stage(ch);
        return -1090;
    }
    SndBuffer* buf = nullptr;
    // On failure the stage and spill are given back, so a later attempt is not refused by the
    // checks at the top.
    if (snddev_buffer_create(&f, ch->buf_size, &buf) != SND_OK) {
        free_stage(ch);
        return -1120;
    }
    ch->dsbuf = buf;
    return 0;
}

namespace {
// Steps shared by both kinds: clamp, leading silence, position base. Answers the
// source position in ms (never negative).
int32_t seek_common(SoundChannel* ch, int32_t ms) {
    int64_t t = ms;
    // A target at or past the end is moved to 10 ms before it: 600 in a sound of 500 ms becomes
    // 490.
    if (t >= ch->length_ms) t = ch->length_ms - 10;
    const int64_t bps = ch->bytes_per_sec;
    const int64_t align = ch->wfx.block_align ? ch->wfx.block_align : 1;
    if (t < 0) {
        // A negative start means silence before the sound: -250 ms at 176400 bytes per second adds
        // 44100 bytes, then cut to whole frames. It is added to silence already pending, not set.
        ch->silence_bytes += -t * bps / 1000;
        ch->silence_bytes -= ch->silence_bytes % align;
    }
    // Keeps the sign, so with leading silence the base lies below zero while the returned source
    // position is 0.
    ch->pos_base = t * bps / 1000;
    return static_cast<int32_t>(t < 0 ? 0 : t);
}
}  // namespace

int snd_ogg_seek(SoundChannel* ch, int32_t ms, OggVorbis_File* vf) {
    if (ch->bytes_per_sec <= 0) return -2020;
    const int32_t t = seek_common(ch, ms);
    if (ov_time_seek(vf, t / 1000.0) != 0) return -2020;
    // Counted in PCM samples for Ogg, whereas snd_wav_seek stores a byte offset in the same field.
    ch->src_pos = ov_pcm_tell(vf);
    return 0;
}

// Seeks with a decoder of its own that is closed again; what remains is the position noted in the
// channel.
int snd_ogg_seek_open(SoundChannel* ch, int32_t ms) {
    OggVorbis_File vf;
    if (snd_ogg_stream_open(ch, &vf) != 0) return -2010;
    const int r = snd_ogg_seek(ch, ms, &vf);
    ov_clear(&vf);
    return r;
}

int snd_wav_seek(SoundChannel* ch, int32_t ms) {
    if (ch->bytes_per_sec <= 0) return -1;
    const int32_t t = seek_common(ch, ms);
    const int64_t align = ch->wfx.block_align;
    int64_t pos = static_cast<int64_t>(t) * ch->bytes_per_sec / 1000;
    // Playback must start on a frame boundary, or the bytes and channels of a sample would be
    // mixed up. The rate check above also rules out a zero align, as the rate is a product with
    // it.
    pos -= pos % align;
    const int64_t last = static_cast<int64_t>(ch->pcm_size) - align;
    if (pos > last) pos = last;
    // Sample data shorter than one frame makes last negative, so the position is brought back to
    // the start.
    if (pos < 0) pos = 0;
    ch->src_pos = pos;
    return 0;
}

// A kind other than Ogg takes the WAV path, which refuses a channel whose buffer was not set up.
int snd_seek(SoundChannel* ch, int32_t ms) {
    if (ch->kind == SND_KIND_OGG) return snd_ogg_seek_open(ch, ms);
    return snd_wav_seek(ch, ms);
}
