// Connects the subsystems to the core's start-up, frame and shutdown hooks. The
// program calls it once before the engine starts; tests that want the bare core
// simply do not.
#pragma once

void app_wire_subsystems();
