/*
 * Resolves paths through the system, turning every failure into an empty string.
 */
#include "platform/exe.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

std::string plat_exe_path() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating zero, so the length comes from its result.
    return std::string(buf, size_t(n));
}

std::string plat_real_path(const std::string& path) {
    if (path.empty()) return std::string();
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::string();
    std::string out(r);
    // realpath allocated this buffer because it was given null.
    std::free(r);
    return out;
}
