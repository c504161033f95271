// A benchmark aid, not a feature: with KAVRIN_STARTUP_STAMPS set in its environment the
// program writes "kavrin-stamp NAME NANOSECONDS" lines to standard error, the time taken
// from the system's monotonic clock (the one a parent process reads before it starts the
// program), so a start-up benchmark can time the moments it names. Without the variable
// nothing is written and nothing else changes.
#pragma once

bool plat_stamps_enabled();
void plat_stamp(const char* name);
