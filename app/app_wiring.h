// Connects the subsystems to the hook tables of the layers below them: each subsystem
// hands over one const table of what it offers (core_exports.h, graphics_exports.h,
// script_exports.h, imaging_exports.h, media_exports.h) and this file alone installs
// them. The program calls app_wire_subsystems once before the engine starts; tests that
// want the bare core simply do not, and tests of one subsystem install its part alone.
#pragma once
#include <cstdint>

struct WindowRec;

void app_wire_subsystems();

// The parts, each installing one subsystem's entries into the tables it serves.
void app_wire_layer_payloads();  // graphics: the layer tree's payloads
void app_wire_graphics_frame();  // graphics: compose, present and the workers
void app_wire_graphics();        // both above and graphics' own registrations
void app_wire_task_payloads();   // script: the task tree's payloads
void app_wire_script_pause();    // script: the window procedure's pause of the scripts
void app_wire_script();          // both above, project settings, script start, the script pass
void app_wire_sound_payloads();  // media: the sound tree's payloads
void app_wire_movie();           // media: drawing while a movie plays, its events, relayout, closing
void app_wire_ogv();             // media: the OGV clock in the frame step, its target layer
void app_wire_flash();           // media: the absent Flash host, the composition switch, relayout

// The start-up benchmark's stamps (platform/startup_stamp.h): when they are switched on,
// a wrapper that stamps the first run of the frame's script pass or paint; otherwise the
// function itself.
using AppPassFn = int64_t (*)();
using AppRedrawFn = void (*)(WindowRec* w);
AppPassFn app_stamp_pass(AppPassFn pass);
AppRedrawFn app_stamp_redraw(AppRedrawFn redraw);
