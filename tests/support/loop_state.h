// Puts the main loop's engine state back to its start values between tests that
// run frames or the whole process entry.
#pragma once

void loop_state_reset();
