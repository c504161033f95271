// What sound and media offer the program for the hook tables of the layers below them:
// one record, installed once by app/app_wiring.cpp.
#pragma once
#include <cstdint>

struct D3dEmoteHooks;
struct ImgEmoteOps;
struct ObjAttr;
struct ObjNode;

struct MediaExports {
    // The sound tree's payloads.
    void* (*sound_root)();
    void* (*sound_new)(ObjNode* node);
    void (*sound_free_tree)(ObjNode* root);  // the tree's teardown
    // The sound thread at start-up and shutdown; the project's sound mode for the scripts.
    int (*snd_start)();
    uint8_t (*sound_state)();
    void (*set_sound_mode)(uint8_t mode);
    uint8_t (*sound_mode)();
    // Movies: drawing held while one covers the windows, the player's events, the child
    // windows placed for the view's scale, closing at shutdown (movie and OGV).
    uint8_t (*movie_blocks_drawing)();
    void (*movie_events)();
    void (*relayout_movie)(double sx, double sy);
    void (*movies_close)();
    void (*ogv_timing)();  // a movie playing into a layer advances to its frame
    // The absent Flash host and the desktop-composition switch.
    void (*flash_release)();
    void (*dwm_off)();
    void (*relayout_flash)(double sx, double sy);
    // The character runtime and its players.
    uint8_t (*emote_load)();  // 1 when present
    void (*emote_release)();
    void (*emote_unload)();
    void (*emote_progress)(uint32_t elapsed_ms);
    void (*emote_redraw_check)();
    void (*emote_handover)(ObjAttr* src, ObjAttr* dst);
    // What the image decoder and the device call on the players, once the runtime is loaded.
    const ImgEmoteOps* emote_image_ops;
    const D3dEmoteHooks* emote_device_hooks;
};
extern const MediaExports g_media_exports;
