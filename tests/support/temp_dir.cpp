#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavrin-test-XXXXXX").string();
    if (char* p = ::mkdtemp(tmpl.data())) path = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string TempDir::write(std::string_view rel, std::string_view bytes) const {
    std::filesystem::path full = std::filesystem::path(path) / std::string(rel);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream f(full, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full.string();
}

std::string read_file_bytes(const std::string& path) {
    // One read where the size is known: byte by byte, a large file takes long in an
    // instrumented build. Files that tell no size (under /proc) are read to their end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    const std::streamoff size = f.seekg(0, std::ios::end) ? std::streamoff(f.tellg()) : -1;
    f.clear();
    f.seekg(0);
    if (size > 0) {
        std::string bytes(size_t(size), '\0');
        f.read(bytes.data(), size);
        bytes.resize(size_t(f.gcount()));
        return bytes;
    }
    f.clear();
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
