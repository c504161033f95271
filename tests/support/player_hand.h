// The wired program run in the test's own process, as the player plays it: the system's
// window table with a pump that, after the system's events, lets the test's hand act
// (post keys and clicks, look at the screen).
#pragma once
#include <string>

// Runs the program on the game folder `game` (inside run_in_child: once per process, as
// the program runs), calling `hand` after every pump of the system's events; returns
// app_main's code.
int run_program_with_hand(std::string game, void (*hand)());
