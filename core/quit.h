// The quit byte every thread loop tests: set by a close request, a fatal error
// report or the end command. Read across threads without a lock, hence atomic.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> g_quit;
