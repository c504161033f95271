// Connects the subsystems to the core's start-up, frame and shutdown hooks. The
// program calls it once before the engine starts; tests that want the bare core
// simply do not.
#pragma once

void app_wire_subsystems();

// With the start-up benchmark's stamps switched on (platform/startup_stamp.h), wraps the
// frame's script pass and paint to stamp their first runs; otherwise does nothing.
void app_wire_startup_stamps();
