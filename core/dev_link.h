// Development mode: the script compiler front-end is started at start-up and hands the
// compiled files over through two shared mappings; the engine keeps them in memory and
// the resource lookup searches them before packs and loose files.
#pragma once
#include <cstddef>
#include <cstdint>

struct ResFile;

// One received file: its name and bytes point into the engine's copy of the second
// mapping, which lives until the process ends.
struct LinkedFile {
    const char* name;
    uint32_t size;
    const uint8_t* data;
};
extern LinkedFile* g_linked_files;  // g_linked_count records, in the order received
extern uint32_t g_linked_count;

// The first mapping's layout.
constexpr size_t DEV_LINK_HEADER_SIZE = 512;
constexpr size_t DEV_LINK_READY = 0;     // u32, compiler: the files are ready to be sent
constexpr size_t DEV_LINK_CLEARED = 4;   // u32, engine: the second mapping exists, cleared
constexpr size_t DEV_LINK_RESULT = 12;   // byte, compiler: 1 goes on
constexpr size_t DEV_LINK_COUNT = 16;    // u32, compiler: files in the second mapping
constexpr size_t DEV_LINK_SIZE = 20;     // u32, compiler: its byte size (0 means 16)
constexpr size_t DEV_LINK_VERSION = 128; // u32, engine: 555
constexpr size_t DEV_LINK_PATH = 132;    // folder text, at most 261 bytes with its NUL
constexpr size_t DEV_LINK_PATH_CAP = 261;
constexpr uint32_t DEV_LINK_ENGINE_VERSION = 555;
// The shared objects' names before the per-user part (platform/shm.h).
extern const char* const DEV_LINK_MAP_NAME;
extern const char* const DEV_LINK_MAP2_NAME;
// The per-user lock held around a whole hand-shake, of the same reach as the names.
extern const char* const DEV_LINK_LOCK_NAME;
// The front-end, relative to the game folder, and the argument it is started with.
extern const char* const DEV_COMPILER_PATH;

// 0 linked (the working folder is now g_project_dir); any other value stops start-up.
int dev_compiler_link();
// 0 when the front-end can be opened for reading; else the notices dialog is reported
// as fatal and the result is 1.
int dev_compiler_exists();

// The most records `size` bytes can hold (each needs its two lengths and a NUL), and
// never more than the `count` the compiler announced.
uint32_t dev_link_capacity(size_t size, uint32_t count);
// Walks the records at data (size bytes) into out (room for `capacity` records): a
// record whose name does not end inside it, or that runs past the end, ends the walk.
// The number read.
uint32_t dev_link_walk(const uint8_t* data, size_t size, uint32_t capacity, LinkedFile* out);

// The resource lookup's source for received files: 3 found (linked_index set), or 0;
// names compare without regard to letter case.
int dev_find_linked(ResFile* rec, const char* name);
// A copy of the found file's bytes into rec; 0, or -3 (reported) without memory.
int dev_read_linked(ResFile* rec);
// Forgets every received file (tests; a run keeps them to its end).
void dev_link_reset();
