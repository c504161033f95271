// Reading files for the engine: whole files and files read piece by piece. Engine code
// never calls the C library's file functions itself (platform/forbidden.h refuses them);
// paths here are real (native UTF-8) paths, mapped by the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PlatFile;

// Opens `path` for reading; null when it cannot be opened or is not a regular file (a
// folder, a pipe, a device).
PlatFile* plat_file_open(const std::string& path);
void plat_file_close(PlatFile* f);
// The file's length in bytes, or -1 when it cannot be told.
int64_t plat_file_size(PlatFile* f);
// Moves to byte `pos`; 0 or -1.
int plat_file_seek(PlatFile* f, uint64_t pos);
// The current position, or -1.
int64_t plat_file_tell(PlatFile* f);
// Reads up to n bytes at the current position; how many were read (fewer at the end or
// on an error).
size_t plat_file_read(PlatFile* f, void* buffer, size_t n);

enum PlatReadResult : int {
    PLAT_READ_OK = 0,
    PLAT_READ_MISSING = -1,    // the file cannot be opened
    PLAT_READ_FAILED = -2,     // its length is unknown or over the limit, or reading fell short
    PLAT_READ_NO_MEMORY = -3,
};
// Reads the whole file at `path` (at most max_size bytes) into a buffer from malloc that
// the caller frees; an empty file gives size 0 and a 1-byte buffer, never null. A name
// that is not a regular file cannot be opened (PLAT_READ_MISSING). On failure *data is
// null and *size 0, and *error_number (when given) holds the C library's error number:
// ENOENT when nothing is there, EISDIR for a folder, EINVAL for another kind of file,
// EFBIG over the limit, ENOMEM, or EIO when reading fell short without one.
PlatReadResult plat_file_read_all(const std::string& path, uint64_t max_size, uint8_t** data, uint32_t* size,
                                  int* error_number = nullptr);

// Writing a file from the start, piece by piece (image writers): creates or empties
// `path`; null when it cannot be created.
PlatFile* plat_file_create(const std::string& path);
// Writes n bytes at the current position; false when not all of them were written.
bool plat_file_put(PlatFile* f, const void* bytes, size_t n);
// Reserves room for a file of `size` bytes that is about to be written whole, before the
// first byte: the file system lays it out at once instead of growing it write by write,
// and a disk too full for it answers false now. Where the file system cannot reserve,
// nothing happens (true).
bool plat_file_reserve(PlatFile* f, uint64_t size);
// Closes a file opened by plat_file_create: false when its data could not all be written.
bool plat_file_finish(PlatFile* f);

// Copies the file `from` to `to`, replacing an existing `to`; 0 or -1.
int plat_file_copy(const std::string& from, const std::string& to);
// The size of the file at `path` in bytes (any size the file system holds); -1 when
// nothing or a folder is there.
int64_t plat_file_size_at(const std::string& path);
// Removes an empty folder; 0 or -1.
int plat_remove_folder(const std::string& path);
// Removes a file; 0 or -1 (a missing file is -1).
int plat_file_remove(const std::string& path);
// Makes `path` the process's current folder; 0 or -1.
int plat_set_current_folder(const std::string& path);

struct PlatDirEntry {
    std::string name;  // the native (UTF-8) name
    bool is_folder;
};
// The entries of folder `path` ("." and ".." left out) in name order with letter case
// ignored, the order in which the system the games were written for lists a folder; -1
// when it cannot be listed.
int plat_list_folder(const std::string& path, std::vector<PlatDirEntry>* out);
