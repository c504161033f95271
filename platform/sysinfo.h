// Facts about the machine that scripts can read: the local time and the memory status.
#pragma once
#include <cstdint>

struct PlatLocalTime {
    int32_t year, month, day, day_of_week, hour, minute, second, millisecond;
};
void plat_local_time(PlatLocalTime* out);

struct PlatMemory {
    uint64_t total;      // physical memory in bytes
    uint64_t available;  // available physical memory in bytes
    uint32_t load;       // percent in use
};
void plat_memory_status(PlatMemory* out);
