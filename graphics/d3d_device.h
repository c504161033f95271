// The texture renderer: the drawing device with its targets and effect, texture
// layers cut into tiles, and the device frame of window 0 that is read back into the
// capture layer. The frame is never presented: the CPU presentation shows it.
#pragma once
#include <atomic>
#include <cstdint>

#include "graphics/attr.h"
#include "platform/d3d.h"

struct ObjNode;

// One owner of one device object: reset() releases what it held, so an object can be
// released only once whichever paths reach it.
template <class T>
struct D3dHandle {
    T* p = nullptr;
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    void reset(T* next = nullptr) {
        if (p) plat_d3d_release(p);
        p = next;
    }
    // For calls that fill a pointer: releases the old object first.
    T** put() {
        reset();
        return &p;
    }
};

// Device objects.
extern D3dHandle<D3d9> g_d3d;
extern D3dHandle<D3dDevice> g_d3d_device;
extern D3dPresentParams g_d3d_present_params;
extern D3dHandle<D3dSurface> g_d3d_backbuffer;
extern D3dHandle<D3dSurface> g_d3d_readback_surface;
extern D3dHandle<D3dTexture> g_d3d_render_tex;
extern D3dHandle<D3dSurface> g_d3d_render_surface;  // level 0 of the render texture
extern D3dHandle<D3dTexture> g_d3d_capture_tex;
extern D3dHandle<D3dTexture> g_d3d_white_tex;
extern D3dHandle<D3dTexture> g_d3d_black_tex;
extern D3dHandle<D3dVertexDecl> g_d3d_vertex_decl;
extern D3dHandle<D3dEffect> g_d3d_effect;
extern uintptr_t g_d3d_technique;
extern int32_t g_d3d_frame_w, g_d3d_frame_h;  // window 0's logical size at the last start
extern int32_t g_tex_max_w, g_tex_max_h;      // the device's largest texture (256 before the first query)
// Set by display-mode and window-size changes: the next device frame rebuilds.
extern std::atomic<uint8_t> g_d3d_reset_request;

// What the renderer needs of the character runtime (media/ fills it).
struct D3dEmoteHooks {
    int (*init_driver)(D3dDevice* device);  // 0, or 1 without an instance
    void (*release_all)();                   // every player, then the instance
    void (*setup_view)(float width, float height, float x, float y, float angle);
    // Places, scales, rotates, advances and draws the layer's player into the current
    // target (its frame-size tile).
    void (*draw_layer)(ObjAttr* image);
};
extern D3dEmoteHooks g_d3d_emote_hooks;
extern const D3dEmoteHooks g_d3d_emote_hook_defaults;

// ---- The device ----
// 0 ready, 1 the device cannot be used (CPU drawing follows), or -1 when the frame-size
// targets cannot be made (start-up stops).
int d3d_init();
int d3d_create();
int d3d_create_device(uint32_t adapter);
void d3d_fill_present_params();
int d3d_read_caps();
int d3d_setup_states();
int d3d_create_vertex_decl();
int d3d_create_effect();
// A 32-bit BMP file image of width x height in one colour (0xAARRGGBB); null when out of
// memory. The caller frees it with std::free.
uint8_t* d3d_make_bmp(int32_t width, int32_t height, uint32_t colour, uint32_t* size);
// Rebuilds the device and every texture layer of window 0; 0, or -1 after switching to
// CPU drawing.
int d3d_device_reset();
void d3d_release_all();
void d3d_release_layer_textures();
void d3d_release_effect();
void d3d_emote_reset_matrices();
// A display or window change asks for a rebuild (on 1; only while the device draws or
// presents) or takes the request back (on 0).
void d3d_request_reset(uint8_t on);
// The start-up and shutdown steps: d3d_init, and the frame-size targets then every object.
int d3d_start();
void d3d_shutdown();
// Device loss and requested rebuilds, at the start of every device frame: false when
// the frame must be skipped.
bool d3d_check_device();
// Tests: the next d3d_read_caps queries the device again (a process asks once).
void d3d_caps_forget();

// ---- Texture layers ----
int d3d_tex_update(ObjAttr* image, uint8_t option, int32_t limit_a, int32_t limit_b);
int d3d_tex_build(int mode);
void d3d_tex_release(ObjAttr* image);
int d3d_tree_textures(ObjNode* node, int mode);
// The tile sizes of one axis for `size` pixels (first_min: the first tile is at least
// 512); the count, or -1 with `rest` the pixels still uncovered when 32 would be needed.
int d3d_tile_sizes(int32_t size, int32_t device_max, int32_t configured, int32_t limit, bool first_min,
                   int32_t out[32], int32_t* rest);
// Every texture layer below window 0's root back to a plain layer (after CPU drawing
// took over): the compositor draws kind 0 only.
void d3d_layers_to_plain(ObjNode* node);

// ---- Drawing ----
// The layer that receives the device frame (null: none); forgotten when its node goes.
extern ObjNode* g_capture_layer;
// The layer the device frame is drawn into (null: none).
void d3d_capture_layer_set(ObjNode* node);
void d3d_render_frame();
int d3d_draw_tree(ObjNode* node);
int d3d_draw_layer(ObjAttr* image, ObjAttr* mask, ObjAttr* second, int draw, uint8_t blend_mode);
void d3d_clear();
void d3d_effect_end();
// Reads a frame-size target into `pixels` (stride width * 4); 0, or -1 when any step
// failed (the pixels are then left as they were).
int d3d_readback(D3dSurface* surface, uint8_t* pixels, int32_t width, int32_t height);
// The destination's tiles show the source's pixels; 0, or -1.
int d3d_paste_sprite(ObjNode* src, ObjNode* dst);
// The source layer alone, drawn into a new window-size image of the destination.
int d3d_capture_layer(ObjNode* src, ObjNode* dst);
void d3d_capture_end();
void d3d_build_vertices(void* vertex, float x, float y, uint32_t colour, float u, float v);
void d3d_build_matrix(void* vertices, float tx, float ty, float tz);
