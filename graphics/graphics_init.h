// The graphics core's registrations: the layer tree's payload makers, the frame
// step's compose and present entries, the pool's start and stop, the scaling jobs.
#pragma once

void graphics_register_tree_ops();
void graphics_register_frame_hooks();
// Both of the above and the scaling jobs.
void graphics_init();
