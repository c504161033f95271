// Pack files: the registry of ".kpf" packs, lookups by name, entry reads with their
// check and repair, and the open-pack primitives the other pack readers share.
//
// Layout (little-endian; positions relative to the pack's base offset):
//   header 32 bytes: "KPF\0", u32 version, u32 entry count, u32 index size, 16 reserved
//   index from 32: per entry u32 name hash, u8 scrambled length, L name bytes (NOT, XOR 0x6D),
//     u8 type, u8 compression (0 stored, 1 zlib), u32 size, u32 stored size, u64 position,
//     u32 murmur2 of the stored bytes
//   entry data at its position, then its repair record: u32 P (0 or 1024), u32 N blocks,
//     N x u16 low CRC-32 bits per 1 KB block, P parity bytes (XOR of all blocks)
#pragma once
#include <array>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/resfile.h"

constexpr uint32_t PACK_VERSION_WRITTEN = 555;
constexpr uint32_t PACK_VERSION_MIN = 234;
constexpr int PACK_MAX_PACKS = 100;
constexpr uint64_t PACK_MAX_ENTRIES = 200000;
constexpr uint32_t PACK_HEADER_SIZE = 32;
constexpr uint32_t PACK_ENTRY_FIXED = 27;   // index record bytes besides the name
constexpr uint32_t PACK_ENTRY_TAIL = 21;    // compression .. data hash: what entry_pos points at
constexpr uint32_t PACK_BLOCK_SIZE = 1024;  // repair block and parity size
constexpr uint8_t PACK_NAME_KEY = 0x6D;
constexpr uint8_t PACK_COMP_STORED = 0;
constexpr uint8_t PACK_COMP_ZLIB = 1;
// Registered name of the pack appended to the program file (never used as a path).
inline constexpr char PACK_EMBEDDED_NAME[] = "\x01";
// Deflate cannot expand more than about 1032:1; a larger claimed size is damage, and
// refusing it keeps a forged size from asking for gigabytes.
constexpr uint64_t PACK_MAX_INFLATE_RATIO = 1032;

// Registry: filled once by pack_registry_build, read-only afterwards.
extern std::array<std::string, PACK_MAX_PACKS> g_pack_names;  // ".\data.kpf", ".\pac\x.kpf", or PACK_EMBEDDED_NAME
extern int32_t g_pack_count;
extern uint32_t g_pack_entry_count;
// Three parallel arrays sorted together by hash (unsigned ascending).
extern std::vector<uint32_t> g_pack_hashes;
extern std::vector<int32_t> g_pack_numbers;
extern std::vector<int32_t> g_pack_offsets;  // position of the entry's scrambled length byte
// Slots 1..9: the update pack "updateN.kpf" found by the folder walk, or empty.
extern std::array<std::string, 10> g_update_pack_paths;

// Size of the plain program file in front of appended data; the trailer check sets it
// (defined with the other start-up paths in shell_paths.cpp).
extern uint32_t g_exe_plain_size;

// Test hook: the code of the last failure this module reported (0 none). The plain box
// for an index that does not fit has no code: it records PACK_REPORT_INDEX_BOX.
constexpr uint32_t PACK_REPORT_INDEX_BOX = 1;
extern uint32_t g_pack_last_report;

// Decompression seam: the zlib entry of the codec table (bound at start-up before the
// registry); tests replace it. dst_len is the room on entry and the bytes written on return;
// results as zlib's (0, -3 bad data, -5 no room, others).
using PackInflateFn = int (*)(uint8_t* dst, uint64_t* dst_len, const uint8_t* src, uint64_t src_len);
extern PackInflateFn g_pack_inflate;
int pack_inflate_codec(uint8_t* dst, uint64_t* dst_len, const uint8_t* src, uint64_t src_len);

struct PlatFile;

// An open pack: each reader opens and closes its own, so no file position is shared.
struct PackHandle {
    PlatFile* file = nullptr;
    uint8_t open = 0;
    uint64_t base = 0;  // where the pack starts in the file
    uint64_t end = 0;   // file size
    PackHandle() = default;
    PackHandle(const PackHandle&) = delete;
    PackHandle& operator=(const PackHandle&) = delete;
    ~PackHandle();
};

// Opens a pack (engine path; with data appended to the program, the program file itself
// at its data base) and stands at its start; 0 or -1.
int pack_file_open(PackHandle* h, const char* path);
int pack_file_seek(PackHandle* h, uint64_t pos);  // 0, or -1 past the end of the file
uint64_t pack_file_tell(PackHandle* h);
uint64_t pack_file_size(const PackHandle* h);  // bytes from the base to the end of the file
// Reads exactly n bytes; false on a short read (the bytes are then unspecified).
bool pack_file_read(PackHandle* h, void* buffer, size_t n);
bool pack_file_read_u8(PackHandle* h, uint8_t* out);
bool fio_read_i32(PackHandle* h, int32_t* out);
bool fio_read_u64(PackHandle* h, uint64_t* out);
void pack_file_close(PackHandle* h);

// The engine path of pack n as readers open it: the game folder followed by the registered
// path (the appended pack keeps its one-byte name: pack_file_open ignores it).
std::string pack_path(int32_t n);
std::string pack_path_of(std::string_view registered);
// The registered form of a found pack path: lower-cased, "\" separators.
void pack_path_lower(std::string* path);

// Reads registered pack n's index (bounded by its header and file) and calls `visit` with
// each entry's hash, unscrambled name and offset in the index; 0, or -1 reported.
using PackIndexVisit = std::function<void(uint32_t hash, std::string_view name, uint64_t at)>;
int pack_index_walk(int32_t n, const PackIndexVisit& visit);

// Builds the registry from the game folder and its "pac" folder, or from the pack appended
// to the program; 0, or -1 after a message (start-up stops).
int pack_registry_build();
// Breadth-first walk from `start` (relative to the game folder) into sub-folders named
// "pac" up to max_depth; registers plain packs, keeps update packs; 0 or -1.
int pack_scan_folders(int max_depth, const char* start);
// 0 registered or ignored (wrong magic), -1 refused, -2 cannot be opened.
int pack_register(const char* path);
// Forgets every pack (start-up builds once; tests build many times).
void pack_registry_reset();
// The pack reader as the process starts: no pack registered, no failure kept, entries
// inflated through the codec table.
void pack_reset_state();

// Looks `name` (lower-case, "\" separators) up: 2 found (fills source, entry_index,
// pack_number, type, entry_pos of out), 0 not found, -2 the pack could not be opened
// (out->pack_number names it).
int res_find_in_pack(const char* name, ResFile* out);
// On the file reader thread: reads the entry located in target into target->data/size.
// 0, -2 corrupt or undecodable, -3 cannot open, out of memory or unknown compression.
int fio_read_pack_entry(const char* name, ResFile* target);
// Checks `count` bytes against their hash and rebuilds one damaged block from the repair
// record the handle stands at: 0 intact, 1 repaired, -1 damaged beyond repair.
int pack_entry_verify_repair(PackHandle* h, uint8_t* data, uint64_t count, uint32_t expected_hash,
                             const char* name);
