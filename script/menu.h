// The notification-area icon's state: whether the icon is shown, its tip, its image
// (empty: the program's icon) and its menu (set 2). The platform's tray shows it where
// the desktop has a notification area; scripts see their settings kept either way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum TrayOp : uint8_t { TRAY_NONE, TRAY_ADDED, TRAY_MODIFIED, TRAY_REMOVED };

struct TrayState {
    uint8_t shown;
    std::string tip;            // kept between calls
    std::vector<uint8_t> icon;  // 16 x 16 B, G, R, A pixels; empty: the program's icon
    TrayOp last_op;             // what the last show or removal did
};
extern TrayState g_tray;

// Removes the icon (window 0's destruction does too); nothing when it is not shown.
void tray_remove();

struct WindowRec;
// Window `w` is about to be hidden (main thread). When it is window 0, the icon is
// shown and nothing on this desktop holds it, hiding would leave the player no way back:
// the window is minimised instead and stays drawn (`shown` 1), and true is returned.
bool tray_hide_refused(WindowRec* w);
