// The system query and the state that start-up sets up once for the whole run: the
// operating-system code, processors, desktop metrics, the shared work text, window 0's
// requested size, the start time, and the run's tables.
#pragma once
#include <cstdint>

// Operating-system codes by what they allow.
constexpr uint8_t SYS_OS_REFUSED_LAST = 19;   // 1..19 cannot run the engine
constexpr uint8_t SYS_OS_COMPOSITION = 65;    // and above: composition switch, character runtime
// What a system that is not in the table counts as, Linux included: a newer system
// with every feature.
constexpr uint8_t SYS_OS_NEWER = 255;

extern uint8_t g_os_code;
// Desktop display mode of the screen (0 when unknown, as under a headless display):
// the whole screen, panels included. The usable area without panels only places
// windows; it is asked for where a window is placed and kept nowhere.
extern int32_t g_desktop_w, g_desktop_h;
// What the display device tells of the desktop's size.
void sys_desktop_size_set(int32_t width, int32_t height);
extern int32_t g_desktop_bpp;
extern int32_t g_desktop_hz;  // -1 below 60 (and when unknown)
extern int32_t g_dx_version;  // major DirectX version: always 0 here
// Finds the major DirectX version into g_dx_version (0 when none is found).
void sys_dx_version_find();
constexpr int SYS_WORK_TEXT_SIZE = 261;
// A work text other modules format messages into; "revnirak" from the start.
extern char g_work_text[SYS_WORK_TEXT_SIZE];
// Puts "revnirak" back into the work text (the start-up table builder).
void sys_work_text_init();
extern int32_t g_client_size[2];  // requested client width and height of window 0
extern int32_t g_fullscreen_bpp;  // colour depth for full-screen modes

// The worker pool's size, chosen once from the processors and the settings' cap.
constexpr int JOB_MAX_WORKERS = 4;
extern uint8_t g_worker_count;  // 1 until the pool starts; never changed after
extern uint8_t g_cpu_count;     // processors, as a byte
// min(cap, max(1, processors)), cap 4 or 1 with multi-threaded drawing off.
uint8_t sys_choose_worker_count(int32_t cap, uint32_t processors);
// The pool's size from the processors (kept as a byte) and the settings' cap.
void sys_workers_plan(uint32_t processors);
// The pool could not be started: one worker, the caller's own thread.
void sys_workers_single();

// What start-up found of the system as the process starts (nothing queried yet): a newer
// system, no desktop, no DirectX, no requested size, no start time, one processor and one
// worker. The work text is the run's table builder's (sys_work_text_init).
void sys_reset_state();

// The local time at which the run began (system variables read it).
struct SysTime {
    uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
extern SysTime g_start_time;

// Fills the results above, the processor count and the worker count; 0.
int sys_query();
// The code of the running system (through the platform's build number).
uint8_t sys_os_version_code();
// The code for a build number (only its low 16 bits count); a negative build means
// the version query failed.
uint8_t sys_os_code_for_build(int64_t build);
// DirectX version: there is no DirectX system folder here, so -1 with 0, 0 and ' '.
int sys_dx_version(int32_t* major, int32_t* minor, char* letter);
// Keeps the current local time in g_start_time.
void sys_mark_start_time();

