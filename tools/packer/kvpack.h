// Writes ".kpf" packs the engine reads: names scrambled with the engine's own length
// table, entries stored or deflated, each followed by its repair record (or none).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct KvPackFile {
    std::string name;  // as the engine looks it up: CP932, lower-case, "\" separators
    std::vector<uint8_t> data;
};

struct KvPackOptions {
    bool compress = false;  // zlib every entry
    bool repair = true;     // write parity records (else P = 0)
    uint32_t version = 555;
};

// Where each entry landed, for tools and tests that inspect or patch a pack.
struct KvPackEntryLayout {
    uint64_t record_pos;  // its index record (the name hash)
    uint64_t length_pos;  // its scrambled length byte
    uint64_t data_pos;    // its stored bytes
    uint64_t stored_size;
    uint64_t repair_pos;  // its repair record
};

// Builds a pack in memory; 0, or -1 with a message in *err (duplicate or bad name).
int kvpack_build(std::span<const KvPackFile> files, const KvPackOptions& opt, std::vector<uint8_t>* out,
                 std::vector<KvPackEntryLayout>* layout, std::string* err);
// Writes a pack file; 0 or -1 with a message.
int kvpack_write_file(const std::string& path, std::span<const KvPackFile> files, const KvPackOptions& opt,
                      std::string* err);
// A game shipped as one program file: the plain program (its first S bytes when it already
// carries a game), then the data trailer ("KSER", data base 16, no preview) and the pack.
// S, the plain size, is written where the program reads it (the "KS_RES" 201 marker).
// 0, or -1 with a message (no marker, or more than one; a program of 4 GiB or more).
int kvpack_append_to_program(std::span<const uint8_t> program, std::span<const uint8_t> pack,
                             std::vector<uint8_t>* out, std::string* err);
// Packs files and writes them appended to a copy of the program at out_path, executable.
int kvpack_write_program(const std::string& program_path, const std::string& out_path,
                         std::span<const KvPackFile> files, const KvPackOptions& opt, std::string* err);
// The engine name of a path relative to the game folder (UTF-8 on disk).
std::string kvpack_engine_name(std::string_view relative_utf8);
// Every file under a folder (sorted by name), named relative to it; 0 or -1.
int kvpack_collect_folder(const std::string& folder, std::vector<KvPackFile>* files, std::string* err);
// The named files (paths relative to base), in the order given; 0 or -1.
int kvpack_collect_list(const std::string& base, std::span<const std::string> relative, std::vector<KvPackFile>* files,
                        std::string* err);
