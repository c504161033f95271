// What the graphics core offers the program for the core's hook tables (and for the
// tables of the layers above that it serves): one record, installed once by
// app/app_wiring.cpp. graphics_init registers what stays inside graphics.
#pragma once
#include <cstdint>

struct ObjAttr;
struct ObjNode;
struct ResFile;
struct WindowRec;

struct GraphicsExports {
    // The layer tree's payloads.
    void* (*layer_root)(int32_t width, int32_t height);
    void* (*layer_new)(ObjNode* node);
    int (*layer_canvas)(ObjNode* node, int32_t width, int32_t height, uint8_t pixels);
    void (*layer_swap)(void* a, void* b, int mode);
    void (*layer_mark_dirty)(ObjNode* node);
    uint8_t (*layer_hit)(const ObjNode* layer, const ObjNode* root, int64_t area_w, int64_t area_h, int32_t gx,
                         int32_t gy);
    void (*layer_free_tree)(ObjNode* root);  // the tree's teardown
    // The frame step: compose, present, dirty reset; the paint.
    void (*commit_pending)();
    int32_t (*compose_window)(WindowRec* w);
    int32_t (*present_gdi)(WindowRec* w);
    void (*dirty_reset)();
    void (*redraw)(WindowRec* w);
    // Start-up and shutdown.
    void (*kern_select)();
    int (*start_workers)();
    void (*stop_workers)();
    void (*start_preload)();
    uint8_t (*preload_state)();
    // The window procedure: a new window's canvas, a whole picture drawn again.
    int (*canvas_alloc)(WindowRec* w);
    void (*mark_full_redraw)(WindowRec* w);
    // Preloaded images as a resource source.
    int (*find_preloaded)(ResFile* rec, const char* name);
    // The texture renderer, used only once the character runtime turned device drawing on.
    int (*d3d_start)();
    void (*d3d_release)();
    void (*d3d_reset_request)(uint8_t on);
    void (*d3d_emote_matrices)();
    void (*d3d_render_frame)();
    void (*tex_release)(ObjAttr* attr);
    int (*paste_sprite)(ObjNode* src, ObjNode* dst);
    int (*capture)(ObjNode* src, ObjNode* dst);
};
extern const GraphicsExports g_graphics_exports;

// Graphics' own registrations: the scaling jobs.
void graphics_init();
