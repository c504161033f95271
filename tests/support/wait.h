// Waiting for what a test needs: the state it checks, a file, a message. The wait ends on
// that event; its deadline only guards against a hang, and lies well inside ctest's limit
// for one test so that a test that hangs fails with its own words instead of being killed.
#pragma once
#include <functional>
#include <string>

// Seconds a wait may last before the test calls it a hang: half of ctest's limit (60 s
// plain, 180 s under the sanitizers).
int hang_guard_seconds();

// Polls `done` every `every_us` until it holds (true) or the guard runs out (false);
// `seconds` 0 takes hang_guard_seconds().
bool wait_until(const std::function<bool()>& done, int seconds = 0, int every_us = 200);
