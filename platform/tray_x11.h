// What the SDL window table asks of the X11 tray icon (platform/ only).
#pragma once
#include <cstdint>

// The engine shows or hides game window `number`: the tray keeps track of a window hidden
// to its icon.
void plat_tray_x11_visibility(int32_t number, bool visible);
// The video system goes down: the tray's own connection to the X server is closed,
// which takes the icon out of any host.
void plat_tray_x11_close();
