// Character players of the outside animation runtime: binding its entries, the one
// driver instance on the drawing device, the table of 128 players, the per-frame work
// of a character layer, and the command that drives a layer's player (slot 12).
//
// No such runtime exists on this platform: binding finds neither of its libraries, the
// runtime stays absent, character images load as plain 2 x 2 images and every path
// here does nothing. Tests install a double of the runtime with emote_runtime_install.
#pragma once
#include <cstdint>

struct D3dEmoteHooks;
struct ImgEmoteOps;
struct ObjAttr;
struct D3dDevice;

// What the driver instance is made with: the device, then two words, both 0.
struct EmoteDriverDesc {
    D3dDevice* device;
    uint32_t reserved[2];
};

// The runtime's entries the engine calls, by the ordinal each is bound to.
struct EmoteRuntime {
    void* (*create)(const EmoteDriverDesc* desc);                   // 2: the instance, null on failure
    void (*instance_init)(void* instance, int32_t flag);            // 110
    void (*instance_release)(void* instance);                       // 102
    void (*load)(void* instance, const uint8_t* data, uint32_t size, void** player);  // 119
    void (*player_release)(void* player);                           // 202
    void (*start)(void* player);                                    // 205
    void (*value214)(void* player, float v);                        // 214
    void (*value216)(void* player, float v);                        // 216
    void (*value218)(void* player, float v);                        // 218
    void (*set_position)(void* player, float x, float y, float a, float b);  // 220
    void (*set_scale)(void* player, float scale, float a, float b);          // 222
    void (*set_rotation)(void* player, float radians, float a, float b);     // 224
    void (*set_variable)(void* player, const char* name, float value, float frames, float b);  // 233
    void (*values235)(void* player, float a, float b, float c, float d, float e);  // 235
    void (*call236)(void* player);                                  // 236
    void (*label245)(void* player, const char* utf8_name, int32_t flag);  // 245
    uint8_t (*animating246)(void* player, const char* text);        // 246: 1 active
    void (*label247)(void* player, const char* utf8_name);          // 247
    void (*call253)(void* player);                                  // 253
    void (*progress)(void* player, float frames);                   // 254: 1/60-second frames
    uint8_t (*animating255)(void* player);                          // 255: 1 active
    void (*draw)(void* player);                                     // 256: into the current target
};

constexpr int EMOTE_PLAYER_SLOTS = 128;
constexpr int EMOTE_PAIR_CAP = 256;

extern EmoteRuntime g_emote_drv;
extern void* g_emote_manager;

// Tests: the runtime emote_load_dlls binds instead of looking for the libraries (null:
// the libraries again).
void emote_runtime_install(const EmoteRuntime* runtime);

// Start-up: 1 when the runtime was bound (silent when it is missing).
uint8_t emote_load_dlls();
// Shutdown: the bound entries and libraries go.
void emote_unload();
// 0, or 1 when no instance could be made.
int emote_init_driver(D3dDevice* device);
void emote_release_all();
void emote_release_player(ObjAttr* image);
// 0 loaded, 1 refused (its box shown).
int emote_load_player(ObjAttr* image, const uint8_t* data, uint32_t size);
void emote_set_position(ObjAttr* image, float x, float y);
void emote_set_scale(ObjAttr* image, float scale);
void emote_set_rotation(ObjAttr* image, float angle);
void emote_progress(ObjAttr* image, float ms);
void emote_draw(ObjAttr* image);
void emote_setup_view(float width, float height, float x, float y, float angle);
int emote_any_animating();
// The drawing of one character layer into the current target (its frame-size tile).
void emote_draw_layer(ObjAttr* image);
// Frame pacing: players advance by what they gathered, then gather `elapsed_ms`.
void emote_frame_progress(uint32_t elapsed_ms);
// Frame step: an animating player asks for the next device frame.
void emote_redraw_check();
// The copy effect hands a character's player to another image.
void emote_handover(ObjAttr* src, ObjAttr* dst);
// The slot of an image in the player table, -1 when it has none.
int emote_slot_of(const ObjAttr* image);
// The time a slot's player still has to advance (tests).
float emote_elapsed(int slot);
// A new NUL-terminated UTF-8 copy of `n` bytes of CP932 text, freed by the caller
// with std::free; null when out of memory.
char* emote_utf8_from_cp932(const char* text, int32_t n);
// The players' entries for the image decoder and the device, which the program installs
// once the runtime is loaded.
extern const ImgEmoteOps g_emote_image_ops;
extern const D3dEmoteHooks g_emote_device_hooks;

int32_t cmd_emote();
