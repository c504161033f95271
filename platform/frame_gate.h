// The frame gate: in frame-thread mode the frame thread holds it while it runs
// engine work and lets go only while it sleeps in its pacing; the main thread handles
// window messages only while it holds it. Claiming is one test-and-set under the
// gate's own mutex, so there is no moment in which both sides believe they may run.
//
// A main thread that finds the gate taken leaves a request; the frame thread, coming
// out of its pacing, then lets the main thread have its turn first, so messages are
// not starved by frames that are always late. The request only orders the two sides:
// the gate alone keeps them apart.
#pragma once

// Frame thread: takes the gate (waits while the main thread holds it or asked for it).
void plat_gate_frame_enter();
void plat_gate_frame_leave();
// True when the calling thread holds the gate on the frame side.
bool plat_gate_frame_holds();

// Main thread: claims the gate when it is free, else leaves a request; never waits.
bool plat_gate_main_try_enter();
void plat_gate_main_leave();
// Main thread: withdraws a pending request (its loop has ended).
void plat_gate_main_withdraw();
