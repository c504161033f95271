// The run's tables, built once before any engine thread starts (start-up's
// build_tables step).
#pragma once

// Builds the run's tables once; a second call does nothing.
void app_build_tables();
// Lets the next app_build_tables build again (tests; an in-process restart).
void app_tables_forget();
