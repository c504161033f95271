// The running program file.
#pragma once
#include <string>

// Real path of the running program (UTF-8, symbolic links resolved); empty on failure.
std::string plat_exe_path();
// The absolute, resolved form of a folder path (UTF-8); empty when it does not exist.
std::string plat_real_path(const std::string& path);
