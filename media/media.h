// Sound: the channel record every sound-tree node carries, the request ring that
// the script side posts into, and the sound thread that alone drives the sound
// device. Every channel field is read and written under lock 0.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sound_device.h"

struct ObjNode;

constexpr int SND_RING_SIZE = 1024;
constexpr int SND_NAME_MAX = 256;       // ring name buffer, terminator included
constexpr int SND_CHANNEL_NAME = 261;
constexpr int64_t SND_SILENCE_KEY = 999999999;  // node priority of the keep-alive channel
constexpr uint32_t SND_SPILL_BYTES = 4096;

enum SndState : uint8_t {
    SND_STATE_IDLE = 0,
    SND_STATE_LOADED = 1,
    SND_STATE_RAMPING = 2,
    SND_STATE_PLAYING = 3,
    SND_STATE_FADE_OUT = 4,
};

enum SndKind : uint8_t { SND_KIND_NONE = 0, SND_KIND_OGG = 1, SND_KIND_WAV = 2 };
enum SndPcmForm : uint8_t { SND_PCM_IN_PLACE = 0, SND_PCM_OGG = 1, SND_PCM_CONVERTED = 2 };

enum SndOp : uint8_t {
    SND_OP_LOAD = 1,
    SND_OP_PLAY = 2,
    SND_OP_PAUSE = 3,
    SND_OP_FADE_STOP = 4,
    SND_OP_VOLUME = 5,
    SND_OP_TARGET_VOLUME = 6,
    SND_OP_LOOP_COUNT = 7,
    SND_OP_LOOP_END = 8,
    SND_OP_START_POS = 9,
    SND_OP_LOOP_START = 10,
    SND_OP_PAN = 11,
    SND_OP_FREQUENCY = 12,
    SND_OP_EXISTS = 13,
    SND_OP_UNLOAD = 14,
    SND_OP_COUNT = 15,
};

struct SoundChannel {
    char name[SND_CHANNEL_NAME];  // resource name as located; " " for the keep-alive channel
    uint8_t kind;                 // SndKind
    uint8_t enabled;              // 1 on; any other value silences this node and below
    uint8_t pcm_form;             // SndPcmForm
    uint8_t state;                // SndState
    uint8_t paused;               // paused by the script
    int32_t loop_target;          // passes after which the tracker stops the sound; 0 endless
    int32_t loops_done;
    int32_t loop_count;  // decoder passes: 0 endless, 1 or negative = last pass, n > 1 counts down
    int64_t played_bytes;
    int64_t length_ms;
    int32_t start_ms;  // negative = leading silence
    int32_t loop_start_ms;
    uint32_t pause_time;  // tick when suspended, moved on while suspended; 0 = not suspended
    int32_t loop_end_ms;
    int32_t wrap_start_ms;  // loop of the pass the decoder just wrapped, for the tracker
    int32_t wrap_end_ms;    // 0 = no wrap pending
    int32_t pan;            // 0..512, 256 centre
    int32_t frequency;      // 0..512, 256 the file's own rate
    int32_t volume;         // 0..256
    int32_t fade_from;
    int32_t fade_to;
    int32_t ref_volume;  // the previous target
    int32_t fade_ms;
    int32_t fade_rate;  // volume units per 1024 ms
    uint32_t fade_t0;
    uint32_t fade_done;
    uint8_t* data;   // the whole file (or the converted PCM, form 2), malloc'd
    uint8_t* stage;  // half the buffer + SND_SPILL_BYTES
    uint8_t* spill;  // bytes decoded past a half
    uint32_t write_offset;
    uint32_t last_cursor;
    int64_t pos_base;  // stream byte position of what was queued since the last seek
    uint8_t last_half;  // 1 first, 2 second
    int64_t src_pos;    // Ogg PCM sample position, or WAV byte offset into the PCM
    int32_t spill_len;
    int64_t silence_bytes;
    int64_t bytes_per_sec;
    SndBuffer* dsbuf;  // null when unloaded or suspended
    int64_t read_pos;  // Ogg memory callbacks
    uint32_t data_size;
    uint8_t* pcm;
    uint32_t pcm_size;
    uint32_t buf_size;  // two halves of whole blocks, about one second
    SndFormat wfx;
};

// ---- ring (sound_ring.cpp) ----
extern ObjNode* g_snd_ring_node[SND_RING_SIZE];
extern uint8_t g_snd_ring_op[SND_RING_SIZE];
extern char g_snd_ring_name[SND_RING_SIZE][SND_NAME_MAX];
extern int32_t g_snd_ring_value[SND_RING_SIZE];
extern std::atomic<int32_t> g_snd_ring_done[SND_RING_SIZE];
extern int32_t g_snd_ring_read;
extern int32_t g_snd_ring_write;
using SndOpHandler = int (*)(int index);
extern SndOpHandler g_snd_op_table[SND_OP_COUNT];

// ---- engine state (sound_thread.cpp) ----
extern uint8_t g_snd_mode;  // 0 sound off, 1 or 2 on (1 once the device runs)
// The project settings' sound mode, handed over once they are read.
void snd_set_mode(uint8_t mode);
extern std::atomic<uint8_t> g_snd_init_done;
extern std::atomic<uint8_t> g_snd_thread_state;  // 255 not started, 0 running, 1 ended
extern uint8_t g_snd_all_paused;

// What the pause rule reads from the script and window modules; the defaults keep
// every sound running until start-up points these at the real state.
struct SndHostState {
    uint8_t (*run_in_background)();
    uint8_t (*script_paused)();
    uint8_t (*window0_active)();
};
extern SndHostState g_snd_host;

// How the sound loader reads a file whole (the engine's resource reader). 0 with a
// malloc'd buffer the channel then owns, negative when the file cannot be read.
using SndReadFile = int (*)(const char* name, uint8_t** data, uint32_t* size);
extern SndReadFile g_snd_read_file;
// The engine's reader (resource lookup, silent when missing), the default above.
SndReadFile snd_engine_reader();

// Tests only: called by every wait instead of sleeping, so a test can run the
// sound thread's pass in the waiting thread.
extern void (*g_snd_wait_pump)();

// The sound system as the process starts (tests that start it more than once, with no
// sound thread running): mode on, no thread, nothing paused, the pause rule's default
// reads, files read through the engine's reader, no wait pump. The request ring is made
// by snd_ring_init at every start.
void snd_reset_state();

// The pause rule's inputs: the scripts' pause state, background running and window 0's
// activity.
void snd_bind_host();
// The thread state for shutdown; joins the thread once it has finished.
uint8_t snd_shutdown_state();
// A channel with its defaults, not yet any node's payload (null after reporting, so
// it is made before lock 0 is taken); snd_channel_new makes one a node's payload.
SoundChannel* snd_channel_make();
SoundChannel* snd_channel_new(ObjNode* node);
SoundChannel* snd_channel(const ObjNode* node);

int snd_start();
void snd_ring_init();
int snd_thread_start();
void snd_thread_main(void*);
void snd_thread_loop();
// One pass of the sound thread under lock 0: pause rule, requests, ramps, positions,
// refills. Negative results only end the pass early.
int snd_thread_pass();
// Waits until the started sound thread has ended (shutdown, after g_quit).
void snd_thread_join();
int snd_root_keepalive();
int snd_dsound_create();
void snd_dsound_release();
void snd_unload_all();
void snd_unload_tree(ObjNode* first);

// Posting: the entry index, or -1 when refused (ring full, or the engine quits).
int snd_post(ObjNode* node, uint8_t op, int32_t value);
int snd_post_name(ObjNode* node, uint8_t op, const char* name);
// 0 once the sound thread marked the entry done; -1 when the wait gave up (quit, or
// no sound thread runs).
int snd_wait_done(int index);
// 0 once the channel is idle; -1 when the wait gave up.
int snd_wait_idle(ObjNode* node);
void snd_drain_requests();
// Unlinks a node under lock 0 and frees it with its channel once every request
// posted so far has drained.
void snd_node_retire(ObjNode* node);
void snd_free_retired(bool all);
// Frees a whole sound tree, each channel with what it holds; no sound thread may run.
void snd_free_tree(ObjNode* root);

// ---- sources and streaming (sound_source.cpp, sound_stream.cpp) ----
int snd_load_data(SoundChannel* ch, int64_t priority);
int snd_open_source(SoundChannel* ch);
int snd_ogg_open(SoundChannel* ch);
int snd_wav_open(SoundChannel* ch);
int snd_riff_find(const uint8_t* image, uint32_t size, const uint8_t** fmt, uint32_t* fmt_size,
                  const uint8_t** pcm, uint32_t* pcm_size);
int snd_create_buffer(SoundChannel* ch, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                      uint16_t block_align, uint16_t bits);
int snd_seek(SoundChannel* ch, int32_t ms);
int snd_wav_seek(SoundChannel* ch, int32_t ms);
int snd_fill_half(SoundChannel* ch);
int snd_refill_streams(ObjNode* first);
int snd_track_positions(ObjNode* first);
int snd_suspend_channel(ObjNode* node);
int snd_resume_channel(ObjNode* node);
void snd_release_buffer(SoundChannel* ch);
void snd_unload_channel(SoundChannel* ch);
// Builds the keep-alive sound: a silent 8-bit WAV of half a second.
uint8_t* snd_make_silent_wav(uint32_t* size);

// ---- handlers, ramps, laws, pause (sound_ops.cpp) ----
int snd_op_load(int i);
int snd_op_play(int i);
int snd_op_pause(int i);
int snd_op_fade_stop(int i);
int snd_op_volume(int i);
int snd_op_target_volume(int i);
int snd_op_loop_count(int i);
int snd_op_loop_end(int i);
int snd_op_start_pos(int i);
int snd_op_loop_start(int i);
int snd_op_pan(int i);
int snd_op_frequency(int i);
int snd_op_exists(int i);
int snd_op_unload(int i);

// The sound law: 0..256 to hundredths of a dB, truncated. The movie law rounds.
int32_t snd_volume_law(int64_t v);
int32_t snd_movie_volume_law(int64_t v);
int32_t snd_pan_law(int32_t p);
uint32_t snd_frequency_law(int32_t f, uint32_t rate);

void snd_update_ramps(ObjNode* first);
void snd_apply_volume(ObjNode* node, int64_t v);
void snd_apply_volume_tree(ObjNode* first);
int64_t snd_group_volume(const ObjNode* node);
void snd_set_buffer_volume(ObjNode* node, int64_t v);
void snd_apply_pan(SoundChannel* ch, int32_t p);
void snd_apply_frequency(SoundChannel* ch, int32_t f);
void snd_mute(ObjNode* node);
void snd_near_silent(ObjNode* node);
int snd_pause_tree(ObjNode* first, int p);
int snd_pause_subtree(ObjNode* node, int p);
int snd_pause_node(ObjNode* node, int p);
uint8_t snd_tree_enabled(const ObjNode* node);
uint8_t snd_tree_paused(const ObjNode* node);

// ---- the level under the play cursor (sound_level.cpp): 0..32768, or -1 ----
int snd_level_left(SoundChannel* ch);
int snd_level_right(SoundChannel* ch);

// ---- commands (sound_script.cpp) ----
int32_t cmd_sound();         // slot 89
int32_t cmd_sound_delete();  // slot 90
int32_t cmd_sound_query();   // slot 91
// Registers media's rows of the command list (the sound commands); 0, or -1 when a
// slot was refused.
int snd_register_commands();
