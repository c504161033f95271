// System variables: ids below 1000, whose values the engine computes when a script
// reads them; a few can be assigned. The record of each (type, dimensions) comes from
// the variable definitions like any other.
#pragma once
#include <cstdint>

#include "platform/sysinfo.h"

constexpr int SYSVAR_KEY_SLOTS = 1024;
constexpr int SYSVAR_JOY_BASE = 384;  // joystick j owns slots 384 + 36j + k
constexpr int SYSVAR_JOY_KEYS = 36;
constexpr int SYSVAR_JOY_COUNT = 16;
constexpr int SYSVAR_ARGV_SLOTS = 9;
constexpr int SYSVAR_TIMER_COUNT = 4;

// What the system variables read from modules outside the script system. The
// defaults read the input and window modules, the machine's time and memory, and the
// documented start values of what no module feeds yet (operating-system and desktop
// facts, the message text buffer); tests install doubles.
struct SysvarHost {
    // Key counters: hold counter and press count of each of the 1024 key slots, and
    // the key's logical state (0 up, nonzero down), which decides the sign rule.
    int64_t* key_hold;
    int64_t* key_press;
    const uint8_t* key_down;
    void (*local_time)(PlatLocalTime* out);
    void (*start_time)(PlatLocalTime* out);
    void (*memory)(PlatMemory* out);
    int64_t (*os_code)();
    int64_t (*dx_version)();
    int64_t (*desktop)(int which);  // 0 colour depth, 1 width, 2 height
    // Window events 117-120, the menu event 132, the key 145 and button 146.
    int64_t (*event)(int id);
    void (*set_event)(int id, int64_t value);
    // The dropped files: the count, which a script may lower but never raise past the
    // real list; names are read from the real list only (false outside it).
    int32_t (*drop_count)();
    void (*set_drop_count)(int32_t value);
    bool (*drop_name)(int32_t e, char* out, int32_t out_size);
    // The two texts of the message text buffer (which 0 or 1).
    void (*text)(int which, char* out, int32_t out_size);
    void (*set_text)(int which, const char* text);
};
const SysvarHost* sysvar_host();
// nullptr restores the defaults.
void sysvar_set_host(const SysvarHost* host);

// Script timers 1-4 (running flags and paused totals live with the scheduler): the
// tick at which each stopped.
extern uint32_t g_timer_stopped_at[SYSVAR_TIMER_COUNT];

int64_t sysvar_read_int(int id, int64_t element);
double sysvar_read_fp(int id, int64_t element);
// `buffer` holds 4096 bytes; it first becomes empty. 0.
int sysvar_read_string(int id, char* buffer, int64_t element);
// Stores a key counter with the sign rule: a key that is down keeps only a positive
// value, a key that is up only a negative one; anything else stores 0.
void sysvar_store(int64_t slot, int64_t value);
int64_t sysvar_value_143();

// Writes of the assignment statement (value already evaluated by the variable's type;
// `op` counts only where the variable uses it). 0, or -1 after reporting.
int sysvar_write_int(int id, int64_t element, int op, int64_t value);
int sysvar_write_fp(int id, int64_t element, int op, double value);
int sysvar_write_string(int id, int64_t element, const char* text);

// Every default source and timer back to its start value, and the default host.
void sysvar_reset_defaults();
