// The sound device the engine's sound thread drives: streaming buffers with a PCM
// format, lock/unlock of a region (two parts when it wraps), looping play, stop that
// keeps the position, play and write cursors, volume in hundredths of dB, pan and
// frequency. Underneath, a plain mixer renders every playing buffer into 48 kHz
// stereo 16-bit; the SDL audio callback (or a test) pulls from it.
#pragma once
#include <cstdint>

constexpr int32_t SND_OK = 0;
constexpr int32_t SND_ERR_INVALIDPARAM = static_cast<int32_t>(0x80070057u);
constexpr int32_t SND_ERR_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t SND_ERR_NODRIVER = static_cast<int32_t>(0x88780078u);
constexpr int32_t SND_ERR_INVALIDCALL = static_cast<int32_t>(0x88780032u);

constexpr uint32_t SND_MIX_RATE = 48000;
constexpr int32_t SND_VOLUME_MIN = -10000;  // silent
constexpr int32_t SND_VOLUME_MAX = 0;
constexpr int32_t SND_PAN_LEFT = -10000;
constexpr int32_t SND_PAN_RIGHT = 10000;
constexpr uint32_t SND_FREQ_MIN = 100;
constexpr uint32_t SND_FREQ_MAX = 200000;
constexpr uint32_t SND_STATUS_PLAYING = 1;
constexpr uint32_t SND_STATUS_LOOPING = 4;

struct SndFormat {
    uint16_t format_tag;  // 1 = PCM, the only one accepted
    uint16_t channels;    // 1 or 2
    uint32_t rate;        // samples per second per channel
    uint32_t bytes_per_sec;
    uint16_t block_align;
    uint16_t bits;  // 8 (unsigned) or 16 (signed little-endian)
};

struct SndBuffer;

// Output: opens the SDL audio device at 48 kHz stereo (SND_ERR_NODRIVER when it fails).
int32_t snddev_open();
void snddev_close();
bool snddev_is_open();
// Opens the output only when it is closed: true when this call opened it (its caller
// closes it again), false when it was open already or cannot open.
bool snddev_open_unless_open();
// Frames SDL asks for on each call of the output, from the next open on (1024; tests
// choose other sizes to check that no refill depends on one block size).
void snddev_set_block_frames(uint32_t frames);
// Frees what the output layer kept for the calling thread (call as a thread that
// opened or closed the output ends).
void snddev_thread_exit();

int32_t snddev_buffer_create(const SndFormat* fmt, uint32_t bytes, SndBuffer** out);
void snddev_buffer_release(SndBuffer* buf);
// Region [offset, offset + bytes) of the ring; the second part is non-null when it wraps.
int32_t snddev_buffer_lock(SndBuffer* buf, uint32_t offset, uint32_t bytes, void** p1, uint32_t* n1, void** p2,
                           uint32_t* n2);
int32_t snddev_buffer_unlock(SndBuffer* buf);
int32_t snddev_buffer_play(SndBuffer* buf, bool looping);
int32_t snddev_buffer_stop(SndBuffer* buf);  // keeps the position
// The play cursor is the next frame the mixer takes; the write cursor equals it, since
// everything before it has been consumed.
int32_t snddev_buffer_get_position(SndBuffer* buf, uint32_t* play, uint32_t* write);
int32_t snddev_buffer_set_position(SndBuffer* buf, uint32_t play);
int32_t snddev_buffer_set_volume(SndBuffer* buf, int32_t hundredths_db);
int32_t snddev_buffer_set_pan(SndBuffer* buf, int32_t pan);
int32_t snddev_buffer_set_frequency(SndBuffer* buf, uint32_t hz);  // 0 restores the format's rate
int32_t snddev_buffer_get_status(SndBuffer* buf, uint32_t* status);

// The mixer, free of SDL: renders `frames` stereo frames of every playing buffer
// into `out` (interleaved L, R) and advances their play cursors.
void snddev_render(int16_t* out, uint32_t frames);
// A tap sees every block the output renders (tests listen to the real output with it).
void snddev_set_tap(void (*tap)(const int16_t* frames, uint32_t count, void* user), void* user);
