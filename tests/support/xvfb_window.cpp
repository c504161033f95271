/*
 * Brings up a real SDL window on the given X display and takes it down in reverse order.
 */
#include "tests/support/xvfb_window.h"

#include <cstdlib>

#include "platform/main_queue.h"

bool XvfbWindow::open(const char* display, const PlatWindowDesc& desc) {
    setenv("DISPLAY", display, 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    plat_main_queue_open();
    if (plat_window_sdl()->video_init() != 0) return false;
    // Set only once video_init has succeeded, so the destructor skips video_quit otherwise.
    api = plat_window_sdl();
    window = api->create(&desc);
    return window != nullptr;
}

XvfbWindow::~XvfbWindow() {
    if (window) api->destroy(window);
    if (api) api->video_quit();
    plat_main_queue_close();
}
