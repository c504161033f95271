/*
 * Builds pack archives in memory and writes them alone or behind a program. A first pass checks
 * and, if asked, compresses the entries, which fixes the size of the index; the second writes the
 * index with the final data positions, and the third the data with its repair records. The three
 * must go through the entries in the same order and agree on each size. Appending cuts a program
 * to its plain part, records that length inside it and adds a trailer and the pack. The collecting
 * functions turn files on disk into the entries the builder takes.
 */
#include "tools/packer/kvpack.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "core/hash.h"
#include "core/pack.h"
#include "core/res.h"
#include "core/scramble.h"
#include "core/sjis.h"
#include "platform/bytes.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// File type codes by suffix: the engine's own file-type list.
uint8_t type_code(std::string_view name) { return res_type_from_ext(std::string(name).c_str()); }

// Folds ASCII letters only, so that names differing just in case count as duplicates.
std::string lower_key(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

void put32(std::vector<uint8_t>* v, uint32_t x) {
    uint8_t b[4];
    le_store32(b, x);
    v->insert(v->end(), b, b + 4);
}

// Writes the record that follows an entry's data: block size, block count, the low 16 bits of a
// CRC-32 for each block, and one parity block. The parity is the XOR of all blocks, with a short
// last block counted as zero-filled, so one damaged block can be rebuilt from the others. Without
// repair the record is a single zero word. Empty data gives a count of 0 and a parity block of
// zeros.
void put_repair(std::vector<uint8_t>* v, std::span<const uint8_t> covered, bool repair) {
    if (!repair) {
        put32(v, 0);
        return;
    }
    uint64_t blocks = (covered.size() + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE;
    put32(v, PACK_BLOCK_SIZE);
    put32(v, static_cast<uint32_t>(blocks));
    uint8_t parity[PACK_BLOCK_SIZE] = {};
    for (uint64_t j = 0; j < blocks; ++j) {
        size_t at = size_t(j * PACK_BLOCK_SIZE);
        size_t len = std::min<size_t>(PACK_BLOCK_SIZE, covered.size() - at);
        uint8_t c[2];
        le_store16(c, static_cast<uint16_t>(hash_crc32(covered.data() + at, len)));
        v->insert(v->end(), c, c + 2);
        for (size_t k = 0; k < len; ++k) parity[k] ^= covered[at + k];
    }
    v->insert(v->end(), parity, parity + PACK_BLOCK_SIZE);
}

}  // namespace

int kvpack_build(std::span<const KvPackFile> files, const KvPackOptions& opt, std::vector<uint8_t>* out,
                 std::vector<KvPackEntryLayout>* layout, std::string* err) {
    app_make_scramble_tables();
    std::unordered_set<std::string> seen;
    // Filled only when compressing; otherwise the later passes read the caller's data directly.
    std::vector<std::vector<uint8_t>> stored(files.size());
    uint64_t index_size = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const KvPackFile& f = files[i];
        // The index keeps the name's length in one byte.
        if (f.name.empty() || f.name.size() > 255) {
            *err = "entry name must be 1 to 255 bytes: " + f.name;
            return -1;
        }
        if (!seen.insert(lower_key(f.name)).second) {
            *err = "duplicate entry name: " + f.name;
            return -1;
        }
        if (f.data.size() > UINT32_MAX) {
            *err = "entry larger than 4 GB: " + f.name;
            return -1;
        }
        if (opt.compress) {
            // Goes in as the worst-case size and comes back as the real one, to which the buffer
            // is then cut.
            uLongf room = compressBound(static_cast<uLong>(f.data.size()));
            stored[i].resize(room);
            if (compress2(stored[i].data(), &room, f.data.data(), static_cast<uLong>(f.data.size()), 9) != Z_OK) {
                *err = "compression failed: " + f.name;
                return -1;
            }
            stored[i].resize(room);
        }
        index_size += PACK_ENTRY_FIXED + f.name.size();
    }
    if (files.size() > UINT32_MAX || index_size > UINT32_MAX) {
        *err = "too many entries";
        return -1;
    }

    // Nothing can fail from here on, so after an error the caller's output and layout are as they
    // were.
    out->clear();
    layout->clear();
    out->resize(PACK_HEADER_SIZE);
    std::memcpy(out->data(), "KPF\0", 4);
    le_store32(out->data() + 4, opt.version);
    le_store32(out->data() + 8, static_cast<uint32_t>(files.size()));
    le_store32(out->data() + 12, static_cast<uint32_t>(index_size));

    // Data starts right after the index, which is why the index size had to be known first.
    uint64_t data_pos = PACK_HEADER_SIZE + index_size;
    for (size_t i = 0; i < files.size(); ++i) {
        const KvPackFile& f = files[i];
        std::span<const uint8_t> covered = opt.compress ? std::span<const uint8_t>(stored[i]) : f.data;
        KvPackEntryLayout l{};
        l.record_pos = out->size();
        // The length byte follows the four-byte name hash.
        l.length_pos = l.record_pos + 4;
        l.data_pos = data_pos;
        l.stored_size = covered.size();
        l.repair_pos = data_pos + covered.size();
        uint64_t blocks = (covered.size() + PACK_BLOCK_SIZE - 1) / PACK_BLOCK_SIZE;
        // Has to match what put_repair writes, or all later positions are wrong: 4 bytes without
        // repair; for three blocks 8 + 6 bytes plus one parity block.
        data_pos = l.repair_pos + (opt.repair ? 8 + blocks * 2 + PACK_BLOCK_SIZE : 4);
        layout->push_back(l);

        // The hash is taken over the plain name, before its bytes are masked.
        put32(out, hash_murmur2(f.name.data(), f.name.size()));
        out->push_back(scramble_name_len_byte(static_cast<uint8_t>(f.name.size())));
        for (char c : f.name) out->push_back(static_cast<uint8_t>(~static_cast<uint8_t>(c) ^ PACK_NAME_KEY));
        out->push_back(type_code(f.name));
        out->push_back(opt.compress ? PACK_COMP_ZLIB : PACK_COMP_STORED);
        // Original size first, then stored size; the two are equal when nothing is compressed.
        put32(out, static_cast<uint32_t>(f.data.size()));
        put32(out, static_cast<uint32_t>(covered.size()));
        uint8_t p[8];
        le_store64(p, l.data_pos);
        out->insert(out->end(), p, p + 8);
        // Covers the bytes as stored, so it can be checked without decompressing.
        put32(out, hash_murmur2(covered.data(), covered.size()));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        std::span<const uint8_t> covered = opt.compress ? std::span<const uint8_t>(stored[i]) : files[i].data;
        out->insert(out->end(), covered.begin(), covered.end());
        put_repair(out, covered, opt.repair);
    }
    return 0;
}

int kvpack_write_file(const std::string& path, std::span<const KvPackFile> files, const KvPackOptions& opt,
                      std::string* err) {
    std::vector<uint8_t> bytes;
    std::vector<KvPackEntryLayout> layout;
    if (kvpack_build(files, opt, &bytes, &layout, err) != 0) return -1;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so the stream is tested only afterwards.
    f.close();
    if (!f) {
        *err = "cannot write " + path;
        return -1;
    }
    return 0;
}

namespace {
// One read of the whole file: a program is tens of megabytes, and a byte-by-byte read of
// it takes minutes in an instrumented build.
int read_whole(const fs::path& p, std::vector<uint8_t>* out, std::string* err) {
    // Only a regular file tells its size: a folder's end lies anywhere.
    std::error_code ec;
    std::ifstream f;
    if (fs::is_regular_file(p, ec)) f.open(p, std::ios::binary | std::ios::ate);
    // Opened at the end, the stream's position is the file's size; a stream that did not open
    // gives -1 and fails below.
    const std::streamoff size = f ? std::streamoff(f.tellg()) : -1;
    if (size < 0 || !f.seekg(0)) {
        *err = "cannot read " + p.string();
        return -1;
    }
    out->resize(size_t(size));
    if (!f.read(reinterpret_cast<char*>(out->data()), size)) {
        *err = "cannot read " + p.string();
        return -1;
    }
    return 0;
}

// Where `needle` first lies in `hay` at or after `from`, or hay.size().
size_t find_bytes(std::span<const uint8_t> hay, std::span<const uint8_t> needle, size_t from) {
    const std::string_view h(reinterpret_cast<const char*>(hay.data()), hay.size());
    const size_t at = h.find(std::string_view(reinterpret_cast<const char*>(needle.data()), needle.size()), from);
    return at == std::string_view::npos ? hay.size() : at;
}
}  // namespace

// Places a pack behind a program and leaves both inputs unchanged. The program must hold the
// marker exactly once, with four bytes after it for the length of its plain part.
int kvpack_append_to_program(std::span<const uint8_t> program, std::span<const uint8_t> pack,
                             std::vector<uint8_t>* out, std::string* err) {
    // The program's "KS_RES" 201 bytes: the marker, then S as a little-endian u32.
    static constexpr uint8_t k_marker[8] = {'K', 'S', 'R', 'E', 'S', '2', '0', '1'};
    constexpr size_t k_trailer = 16;
    const size_t at = find_bytes(program, k_marker, 0);
    if (at == program.size() || program.size() - at < sizeof k_marker + 4) {
        *err = "the program holds no size marker";
        return -1;
    }
    // With two markers it would be unclear which word to patch.
    if (find_bytes(program, k_marker, at + 1) != program.size()) {
        *err = "the program holds the size marker more than once";
        return -1;
    }
    const size_t s_at = at + sizeof k_marker;
    // A program that already carries a game keeps only its plain part.
    uint64_t plain = le_load32(program.data() + s_at);
    // The word is trusted only if it lies past itself and within the file; otherwise the whole
    // file is the plain part. A program of 1000 bytes whose word says 700 is cut to 700, so a new
    // game replaces the old one.
    if (plain == 0 || plain > program.size() || plain <= s_at + 4) plain = program.size();
    if (plain + k_trailer + pack.size() > uint64_t(UINT32_MAX)) {
        *err = "the program and its game must stay below 4 GiB";
        return -1;
    }
    out->assign(program.begin(), program.begin() + ptrdiff_t(plain));
    le_store32(out->data() + s_at, uint32_t(plain));
    uint8_t trailer[k_trailer] = {'K', 'S', 'E', 'R'};
    // The remaining eight bytes of the trailer stay zero.
    le_store32(trailer + 4, uint32_t(k_trailer));  // the pack starts right after the trailer
    out->insert(out->end(), std::begin(trailer), std::end(trailer));
    out->insert(out->end(), pack.begin(), pack.end());
    return 0;
}

// Everything is read and built before the output is opened, so a failed build leaves an existing
// file alone, and both paths may name the same file.
int kvpack_write_program(const std::string& program_path, const std::string& out_path,
                         std::span<const KvPackFile> files, const KvPackOptions& opt, std::string* err) {
    std::vector<uint8_t> program;
    if (read_whole(program_path, &program, err) != 0) return -1;
    if (program.empty()) {
        *err = "cannot read " + program_path;
        return -1;
    }
    std::vector<uint8_t> pack, bytes;
    std::vector<KvPackEntryLayout> layout;
    if (kvpack_build(files, opt, &pack, &layout, err) != 0) return -1;
    if (kvpack_append_to_program(program, pack, &bytes, err) != 0) return -1;
    std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    std::error_code ec;
    // A file created through a stream is not executable, so the mode is set to 755; failing to set
    // it counts as a failed write.
    fs::permissions(out_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec, ec);
    if (!f || ec) {
        *err = "cannot write " + out_path;
        return -1;
    }
    return 0;
}

// Turns a relative path into the form used for entry names: CP932, lower-case ASCII and
// backslashes, so Image/BG.png becomes image\bg.png.
std::string kvpack_engine_name(std::string_view relative_utf8) {
    std::string name = plat_utf8_to_cp932(relative_utf8);
    for (size_t i = 0; i < name.size();) {
        char& c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c == '/') c = '\\';
        // Steps by whole characters, because the second byte of a double-byte character can have
        // the value of an ASCII capital and must not be changed.
        i += static_cast<size_t>(sjis_char_len(name.c_str() + i));
    }
    return name;
}

int kvpack_collect_folder(const std::string& folder, std::vector<KvPackFile>* files, std::string* err) {
    std::error_code ec;
    std::vector<std::string> rel;
    // An error ends the walk and is reported after it, so a partial listing is not packed.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) rel.push_back(fs::relative(it->path(), folder, ec).generic_string());
    }
    if (ec) {
        *err = "cannot list " + folder + ": " + ec.message();
        return -1;
    }
    // Directory order is unspecified; sorting gives the same folder the same entry order each
    // time.
    std::sort(rel.begin(), rel.end());
    return kvpack_collect_list(folder, rel, files, err);
}

int kvpack_collect_list(const std::string& base, std::span<const std::string> relative, std::vector<KvPackFile>* files,
                        std::string* err) {
    // Entries are added in list order behind those already there; if a read fails, the ones added
    // before it remain.
    for (const std::string& r : relative) {
        KvPackFile f;
        f.name = kvpack_engine_name(r);
        if (read_whole(fs::path(base) / r, &f.data, err) != 0) return -1;
        files->push_back(std::move(f));
    }
    return 0;
}
