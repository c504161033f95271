// What the image and text commands offer the program for the hook tables of the layers
// below them: one record, installed once by app/app_wiring.cpp.
#pragma once
#include <cstdint>

struct ObjAttr;
struct ObjNode;
struct PlatBoxView;
struct PlatMsg;

struct ImagingExports {
    // The drawing command's operations that live in their own modules.
    int (*resize)(ObjNode* src, ObjNode* dst, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t width,
                  int64_t height, uint8_t dst_given, int32_t mode);
    int (*rotate)(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t dst_given, int32_t variant);
    int (*rotate_smooth)(ObjNode* src, ObjNode* dst, int64_t angle, uint8_t dst_given);
    int (*effect)(int32_t mode, ObjNode* src, ObjNode* dst, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                  int64_t value, int64_t value2, uint8_t dst_given, uint8_t fill_kind);
    // A released layer takes its animation sequence along.
    void (*free_anim)(ObjAttr* attr);
    // Start-up and shutdown: the message text buffer, the fonts' surfaces.
    void (*text_buf_create)();
    void (*free_text_surfaces)();
    // The message text for the scheduler and system variables 122 and 123.
    void (*text_buf_reset)();
    void (*text_read)(int which, char* out, int32_t out_size);
    void (*text_write)(int which, const char* text);
    // The engine's own menus and the game's edit box, drawn over a window's picture.
    int32_t (*popup_track)(int32_t set, int32_t x, int32_t y);
    int (*menubar_click)(int32_t number, int32_t x, int32_t y);
    void (*present_overlay)(int32_t number);
    // The game's edit box on window 0 sees the window's input first.
    int (*edit_input)(const PlatMsg* msg);
    // Message boxes the desktop cannot show.
    int (*box_paint)(PlatBoxView* view);
};
extern const ImagingExports g_imaging_exports;
