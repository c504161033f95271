/*
 * Fills the caller's structs from the Linux clock and sysinfo calls.
 */
#include "platform/sysinfo.h"

#include <sys/sysinfo.h>
#include <time.h>

void plat_local_time(PlatLocalTime* out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    *out = PlatLocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour,
                         t.tm_min,         t.tm_sec,     static_cast<int32_t>(ts.tv_nsec / 1000000)};
}

void plat_memory_status(PlatMemory* out) {
    *out = PlatMemory{};
    struct sysinfo si{};
    // A failed call leaves every field zero.
    if (sysinfo(&si) != 0) return;
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    out->total = uint64_t(si.totalram) * unit;
    out->available = (uint64_t(si.freeram) + uint64_t(si.bufferram)) * unit;
    // With 8000 bytes in total and 2000 available, load is 100 - 25 = 75; a zero total skips the
    // division.
    if (out->total > 0) out->load = static_cast<uint32_t>(100 - out->available * 100 / out->total);
}
