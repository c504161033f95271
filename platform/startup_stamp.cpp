/*
 * Writes named monotonic timestamps to standard error when the environment asks for them.
 */
#include "platform/startup_stamp.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

bool plat_stamps_enabled() {
    // Looked up once, at the first call; later environment changes go unseen.
    static const bool on = std::getenv("KAVRIN_STARTUP_STAMPS") != nullptr;
    return on;
}

void plat_stamp(const char* name) {
    if (!plat_stamps_enabled()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(stderr, "kavrin-stamp %s %lld\n", name,
                 static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec));
    std::fflush(stderr);
}
