// The notification-area icon's state. This system has no notification area the engine
// can use, so nothing is shown, but scripts see their settings kept: whether the icon
// is "shown", its tip, its image (empty: the program's icon) and its menu (set 2).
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
