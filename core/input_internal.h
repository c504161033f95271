// The snapshot that carries the main thread's poll to the frame's input update.
#pragma once
#include <cstdint>

#include "core/window.h"
#include "platform/input.h"

struct InputSnapshotCopy {
    int32_t focus;        // first active window, -1 none (the keys are then all up)
    uint8_t keys[256];
    uint8_t touch_press;  // a touch became a left click; kept until an update took it
    struct {
        int32_t x, y;
        uint8_t far_outside;
    } mouse[WINDOW_COUNT];
    PlatJoyState joy[PLAT_JOY_MAX];
    uint8_t joy_ok[PLAT_JOY_MAX];
};

// The frame side: copies the latest poll and takes the touch press.
void input_take_snapshot(InputSnapshotCopy* out);
void input_snapshot_reset();
