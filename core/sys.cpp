// The system query: operating-system code, processors and workers, desktop metrics.
#include "core/sys.h"

#include <cstdio>
#include <ctime>

#include "core/cfg.h"
#include "platform/system.h"

// Gathers facts about the machine into globals that start with usable defaults. sys_query asks the
// platform layer for the build number, the processors and the desktop, and turns the answers into
// a code and bounded values. The worker count also depends on g_worker_cap, which therefore has to
// be set before the query. The start time and the work text are filled by calls of their own, and
// sys_reset_state restores the defaults of everything but the work text.
uint8_t g_os_code = SYS_OS_NEWER;
int32_t g_desktop_w, g_desktop_h;
void sys_desktop_size_set(int32_t width, int32_t height) {
    g_desktop_w = width;
    g_desktop_h = height;
}
int32_t g_desktop_bpp;
int32_t g_desktop_hz = -1;
int32_t g_dx_version;
char g_work_text[SYS_WORK_TEXT_SIZE];
int32_t g_client_size[2];
int32_t g_fullscreen_bpp;
SysTime g_start_time;

namespace {

struct OsBuild {
    uint16_t build;
    uint8_t code;
};

// Build numbers of the systems the engine knows, with their codes.
constexpr OsBuild k_os_builds[] = {
    {950, 1},   {1111, 2},  {1212, 3},  {1214, 4},  {1057, 12}, {1381, 13}, {1998, 20},
    {2222, 21}, {3000, 30}, {2195, 40}, {2211, 45}, {2223, 45}, {2239, 45}, {2247, 45},
    {2250, 45}, {2257, 45}, {2600, 50}, {3790, 60}, {5219, 65}, {5260, 65}, {5270, 65},
    {5381, 65}, {5384, 65}, {5536, 65}, {5568, 65}, {5600, 65}, {5743, 65}, {6000, 70},
    {6001, 70}, {6002, 70}, {6801, 80}, {7000, 80}, {7100, 80}, {7600, 80}, {8158, 90},
    {8250, 90}, {8375, 90}, {9200, 90}, {9374, 91}, {9600, 91},
};

}  // namespace

uint8_t sys_os_code_for_build(int64_t build) {
    // Tested before the mask, since a negative number could land on a row: -62936 has the low 16
    // bits 2600, which would give code 50.
    if (build < 0) return SYS_OS_NEWER;
    const auto low = static_cast<uint16_t>(build & 0xFFFF);
    // Rows match exactly, not as ranges: 7600 gives 80, but 7601 is in no row and gives
    // SYS_OS_NEWER.
    for (const OsBuild& row : k_os_builds)
        if (row.build == low) return row.code;
    return SYS_OS_NEWER;
}

uint8_t g_worker_count = 1;
uint8_t g_cpu_count = 1;

void sys_workers_plan(uint32_t processors) {
    // Without the upper bound, 256 processors would become 0 in the byte; 300 is kept as 255.
    g_cpu_count = static_cast<uint8_t>(processors > 255 ? 255 : (processors < 1 ? 1 : processors));
    g_worker_count = sys_choose_worker_count(g_worker_cap, g_cpu_count);
}

void sys_workers_single() { g_worker_count = 1; }

void sys_reset_state() {
    g_os_code = SYS_OS_NEWER;
    g_desktop_w = g_desktop_h = 0;
    g_desktop_bpp = 0;
    g_desktop_hz = -1;
    g_dx_version = 0;
    g_client_size[0] = g_client_size[1] = 0;
    g_fullscreen_bpp = 0;
    g_start_time = SysTime{};
    g_worker_count = 1;
    g_cpu_count = 1;
}

uint8_t sys_choose_worker_count(int32_t cap, uint32_t processors) {
    int64_t n = processors < 1 ? 1 : processors;
    // The cap is forced into 1 to 4 before the minimum is taken: 8 processors give 4 workers with
    // a cap of 9, and 1 with a cap of 0.
    if (cap < 1) cap = 1;
    if (cap > JOB_MAX_WORKERS) cap = JOB_MAX_WORKERS;
    return static_cast<uint8_t>(n < cap ? n : cap);
}

uint8_t sys_os_version_code() { return sys_os_code_for_build(plat_system()->os_build()); }

int sys_query() {
    const PlatSystemApi* sys = plat_system();
    g_os_code = sys_os_version_code();
    const int32_t cpus = sys->cpu_count();
    g_cpu_count = static_cast<uint8_t>(cpus > 255 ? 255 : (cpus < 1 ? 1 : cpus));
    g_worker_count = sys_choose_worker_count(g_worker_cap, static_cast<uint32_t>(cpus < 1 ? 1 : cpus));
    PlatDesktop d{};
    // A failed query may have filled some fields, so all of them return to zero.
    if (sys->desktop(&d) != 0) d = PlatDesktop{};
    // Negative answers mean nothing; every user of these survives 0.
    g_desktop_w = d.width > 0 ? d.width : 0;
    g_desktop_h = d.height > 0 ? d.height : 0;
    g_desktop_bpp = d.bits_per_pixel > 0 ? d.bits_per_pixel : 0;
    g_desktop_hz = d.refresh_hz < 60 ? -1 : d.refresh_hz;
    return 0;
}

int sys_dx_version(int32_t* major, int32_t* minor, char* letter) {
    if (major) *major = 0;
    if (minor) *minor = 0;
    if (letter) *letter = ' ';
    return -1;
}

void sys_work_text_init() { std::snprintf(g_work_text, sizeof g_work_text, "%s", "revnirak"); }

void sys_dx_version_find() {
    int32_t major = 0, minor = 0;
    char letter = ' ';
    g_dx_version = sys_dx_version(&major, &minor, &letter) < 0 ? 0 : major;
}

void sys_mark_start_time() {
    std::timespec ts{};
    // timespec_get returns 0 on failure; the fallback supplies whole seconds only.
    if (std::timespec_get(&ts, TIME_UTC) == 0) ts.tv_sec = std::time(nullptr);
    std::tm local{};
    // localtime points into shared storage, so the result is copied at once. On null the fields
    // stay zero, which is stored as year 1900, month 1, day 0.
    if (const std::tm* t = std::localtime(&ts.tv_sec)) local = *t;
    g_start_time.year = static_cast<uint16_t>(local.tm_year + 1900);
    g_start_time.month = static_cast<uint16_t>(local.tm_mon + 1);
    g_start_time.day_of_week = static_cast<uint16_t>(local.tm_wday);
    g_start_time.day = static_cast<uint16_t>(local.tm_mday);
    g_start_time.hour = static_cast<uint16_t>(local.tm_hour);
    g_start_time.minute = static_cast<uint16_t>(local.tm_min);
    g_start_time.second = static_cast<uint16_t>(local.tm_sec);
    g_start_time.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}
