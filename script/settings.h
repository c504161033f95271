// The engine-wide switches scripts set: frame rate, input switches, the display
// settings and the four script timers' running state.
#pragma once
#include <cstdint>

// Timer k (0-3) started (1) or stopped (0), under lock 0; any other combination of
// request and state changes nothing. A stopped timer reads the value it had when it
// stopped and continues from it when started again.
void timer_switch(int k, int8_t request);
// Start-up: every timer counts from now (a base of the current tick).
void timers_set_bases();
