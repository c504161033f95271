// A Flash movie in a child window over window 0 (slots 22-24) and the desktop
// composition switch. The host (platform/flash_host.h) makes the window and the control;
// on Linux the window is an empty rectangle and no control can be made.
#pragma once
#include <cstdint>

struct PlatFlashWindow;
struct PlatFlashControl;

constexpr int FLASH_FILE_MAX = 261;

struct FlashRect {
    int32_t x, y, width, height;  // game pixels (window 0's logical size)
};

extern PlatFlashWindow* g_flash_window;
extern FlashRect g_flash_rect;
extern char g_flash_file[FLASH_FILE_MAX];
extern uint8_t g_flash_open;
extern int32_t g_flash_frames;
extern int32_t g_flash_user;
extern PlatFlashControl* g_flash;
extern int32_t g_flash_count;
extern uint8_t g_atl_loaded;

// Total frames of the movie, or 0 when the control cannot be hosted.
int32_t flash_create(PlatFlashWindow* window, const char* path);
// Releases the control (when one exists) and forgets it.
void flash_release();
int32_t flash_current_frame();
int32_t flash_is_playing();
int64_t flash_get_variable(const char* name);
// 0, the switch's own result, or -1 when the composition library is missing.
int32_t sys_dwm_off();
// Window 0's view changed: the window is placed again, its position scaled by (sx, sy)
// and moved by half the room around the view, its size scaled like the view.
void flash_relayout(double sx, double sy);

int32_t cmd_flash_open();   // slot 22
int32_t cmd_flash_close();  // slot 23
int32_t cmd_flash_query();  // slot 24

// Shutdown's release: the control and its window.
void flash_close_window();
