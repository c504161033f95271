// The open-pack primitives shared by every pack reader, the pack path forms and the
// decompression seam.
#include <cstring>

#include "core/pack.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "core/codecs.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/path.h"

uint32_t g_pack_last_report = 0;
PackInflateFn g_pack_inflate = pack_inflate_codec;

// Restores the inflate function as well, so a replacement set by a test does not outlive the
// reset.
void pack_reset_state() {
    pack_registry_reset();
    g_pack_last_report = 0;
    g_pack_inflate = pack_inflate_codec;
}

int pack_inflate_codec(uint8_t* dst, uint64_t* dst_len, const uint8_t* src, uint64_t src_len) {
    // The bound entry counts in int32: anything larger cannot be inflated in one call.
    if (*dst_len > INT32_MAX || src_len > INT32_MAX) return -4;
    // Carries the room in and the byte count out, like dst_len itself but in the width the codec
    // takes.
    int32_t out = static_cast<int32_t>(*dst_len);
    int r = g_zlib_uncompress(dst, &out, src, static_cast<int32_t>(src_len));
    *dst_len = out < 0 ? 0 : uint64_t(out);
    return r;
}

PackHandle::~PackHandle() { pack_file_close(this); }

int pack_file_open(PackHandle* h, const char* path) {
    // Lets one handle be reused for pack after pack, as res_find_in_pack does. The fields are set
    // only once every check has passed, so a failed open leaves the handle closed.
    pack_file_close(h);
    const char* engine_path = g_embedded_data == 1 ? g_exe_path : path;
    std::string real = plat_map_path(engine_path);
    PlatFile* f = plat_file_open(real);
    if (!f) return -1;
    const int64_t size = plat_file_size(f);
    // Widened to 64 bits before the addition. A base beyond the file's end is refused below, which
    // keeps end - base from wrapping in the other functions.
    uint64_t base = g_embedded_data == 1 ? uint64_t(g_exe_plain_size) + g_data_base : 0;
    if (size < 0 || base > uint64_t(size) || plat_file_seek(f, base) != 0) {
        plat_file_close(f);
        return -1;
    }
    h->file = f;
    h->base = base;
    h->end = uint64_t(size);
    h->open = 1;
    return 0;
}

int pack_file_seek(PackHandle* h, uint64_t pos) {
    // The end itself is a valid position. With base 1000 and end 5000, pos 4000 is accepted and
    // 4001 refused.
    if (!h->open || pos > h->end - h->base) return -1;
    return plat_file_seek(h->file, h->base + pos);
}

uint64_t pack_file_tell(PackHandle* h) {
    if (!h->open) return 0;
    const int64_t p = plat_file_tell(h->file);
    return p < 0 || uint64_t(p) < h->base ? 0 : uint64_t(p) - h->base;
}

uint64_t pack_file_size(const PackHandle* h) { return h->open ? h->end - h->base : 0; }

bool pack_file_read(PackHandle* h, void* buffer, size_t n) {
    if (!h->open) return false;
    // Zero bytes succeed without calling the platform, so the buffer may be null, as with the data
    // of an empty vector.
    return n == 0 || plat_file_read(h->file, buffer, n) == n;
}

bool pack_file_read_u8(PackHandle* h, uint8_t* out) { return pack_file_read(h, out, 1); }

bool fio_read_i32(PackHandle* h, int32_t* out) {
    uint8_t b[4];
    if (!pack_file_read(h, b, 4)) return false;
    *out = static_cast<int32_t>(le_load32(b));
    return true;
}

bool fio_read_u64(PackHandle* h, uint64_t* out) {
    uint8_t b[8];
    if (!pack_file_read(h, b, 8)) return false;
    *out = le_load64(b);
    return true;
}

void pack_file_close(PackHandle* h) {
    plat_file_close(h->file);
    // Clearing the fields keeps the destructor from closing the same file again after an explicit
    // close.
    h->file = nullptr;
    h->open = 0;
    h->base = 0;
    h->end = 0;
}

std::string pack_path(int32_t n) {
    if (n < 0 || n >= PACK_MAX_PACKS) return std::string();
    return pack_path_of(g_pack_names[n]);
}

std::string pack_path_of(std::string_view registered) {
    // Returned unjoined, since pack_file_open uses the program's own path in that mode.
    if (registered == PACK_EMBEDDED_NAME) return std::string(registered);
    // Registered paths are relative to the game folder: the working folder of a Linux
    // run need not be the game folder, so every mode joins them to it.
    std::string out = g_game_dir;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '\\';
    // With the game folder C:\game, ".\pac\x.kpf" becomes C:\game\pac\x.kpf.
    if (registered.starts_with(".\\")) registered.remove_prefix(2);
    out += registered;
    return out;
}

void pack_path_lower(std::string* path) {
    for (size_t i = 0; i < path->size();) {
        char& c = (*path)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c == '/') c = '\\';
        // Steps by whole characters because the second byte of a Shift-JIS character can equal an
        // ASCII letter: in the pair 0x83 0x41 the 0x41 is not an "A", and lowering it would change
        // the name.
        i += static_cast<size_t>(sjis_char_len(path->c_str() + i));
    }
}
