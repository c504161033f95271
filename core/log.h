// The debug log: lines that scripts append to a text file in the game folder, with a
// banner before the first line of each run.
#pragma once
#include <cstdint>

constexpr int LOG_LINE_CAP = 2048;  // a formatted line, its LF and the terminator
constexpr int64_t LOG_BUDGET = 10485760;

extern uint8_t g_log_first_write;

// Appends the formatted line (cut on a character boundary to fit) to `name` in the game
// folder; on the run's first write deletes the old file when remove_old is set and
// writes the banner. A budget of 0 or less appends and shows the size warning too.
// Returns the bytes appended (banner and line).
int64_t log_write(const char* name, int remove_old, int64_t budget, const char* format, ...);
// Appends text and an LF to the engine path under lock 0; a file that cannot be opened
// is skipped. Returns the bytes appended.
int64_t log_append(const char* path, const char* text);
// Deletes "debuglog.txt" in the game folder under lock 0.
void log_delete();
