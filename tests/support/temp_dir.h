// A scratch folder removed with everything in it when the scope ends.
#pragma once
#include <string>
#include <string_view>

struct TempDir {
    std::string path;  // no trailing "/"
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Writes a file (creating its folders) under the folder; returns its full path.
    std::string write(std::string_view rel, std::string_view bytes) const;
    std::string join(std::string_view rel) const { return path + "/" + std::string(rel); }
};

std::string read_file_bytes(const std::string& path);
