// The data trailer of the program file, its own resources and the screen-saver command
// line.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/err.h"
#include "core/shell.h"
#include "core/shell_internal.h"
#include "platform/file.h"
#include "platform/bytes.h"
#include "platform/path.h"
#include "platform/resources.h"

namespace {

// Finds the data appended to the program file and decides from it whether the game runs in release
// mode with embedded data. The plain size S comes from a resource; the 16 bytes at S hold a base
// and a bitmap size, and the bitmap starts at S + 16. The trailer check sets S, so it has to run
// before the bitmap is loaded, and both need the program path. The screen-saver switches are
// judged separately, from the game arguments.
constexpr size_t TRAILER_BYTES = 16;
constexpr size_t BMP_FILE_HEADER = 14;
constexpr size_t BMP_INFO_HEADER = 40;
constexpr size_t BMP_PIXELS_AT = BMP_FILE_HEADER + BMP_INFO_HEADER;

bool g_trailer_magic;

// Reads up to n bytes at pos of the program file; the count read, or -1.
long long read_exe_at(uint64_t pos, void* buf, size_t n, uint64_t* file_size) {
    // The file is opened anew for each call. A position at or past the end gives 0 bytes, not -1,
    // and still reports the file size.
    PlatFile* f = plat_file_open(plat_map_path(g_exe_path));
    if (!f) return -1;
    long long got = -1;
    const int64_t end = plat_file_size(f);
    if (end >= 0) {
        if (file_size) *file_size = uint64_t(end);
        got = 0;
        if (pos < uint64_t(end) && plat_file_seek(f, pos) == 0) got = (long long)plat_file_read(f, buf, n);
    }
    plat_file_close(f);
    return got;
}

void about_box() {
    err_msgbox("情報", "スクリーンセーバー\n\nVersion 1.00");
    app_release_mutexes();
}

bool is_switch(const char* a, char lower) {
    // Only the first two characters count, so "/c:12" matches 'c' too; lower - 32 is the ASCII
    // capital.
    return std::strlen(a) >= 2 && (a[0] == '/' || a[0] == '-') && (a[1] == lower || a[1] == lower - 32);
}

}  // namespace

int app_parse_trailer(const uint8_t* data, size_t size, uint32_t* base, uint32_t* saver_size) {
    *base = 0;
    *saver_size = 0;
    // A short read at S is no trailer.
    if (size < TRAILER_BYTES || std::memcmp(data, "KSER", 4) != 0) return 0;
    ByteReader r(data + 4, size - 4);
    *base = r.u32();
    *saver_size = r.u32();
    return 1;
}

uint32_t app_read_exe_size() {
    bool found = false;
    std::span<const uint8_t> res = plat_resource("KS_RES", 201, &found);
    if (!found || res.size() < 4) return 0;
    return le_load32(res.data());
}

uint64_t app_read_trailer() {
    g_trailer_magic = false;
    g_data_base = 0;
    uint64_t total = 0;
    uint8_t buf[TRAILER_BYTES] = {};
    long long got = read_exe_at(g_exe_plain_size, buf, sizeof buf, &total);
    // With S at 0 the bytes just read are the start of the program, not a trailer, so they are
    // dropped, but the file size is still returned.
    if (g_exe_plain_size == 0 || got < 0) return total;
    uint32_t base = 0, saver = 0;
    if (app_parse_trailer(buf, size_t(got), &base, &saver) == 1) {
        g_trailer_magic = true;
        g_data_base = base;
        if (saver) g_saver_build = 1;
    }
    return total;
}

int app_trailer_present() { return g_trailer_magic ? 1 : 0; }

int app_check_exe_trailer() {
    g_exe_plain_size = app_read_exe_size();
    g_exe_total_size = app_read_trailer();
    const uint64_t s = g_exe_plain_size, t = g_exe_total_size;
    // S is written by a post-link step; a build that appended nothing leaves it 0.
    if (s == 0 || s == 4 || t == 0 || t == s) return 0;
    // A file shorter than S yields no trailer, so past this point t is greater than s and t - s
    // cannot wrap. With s 1000 and t 1500, a base of 499 passes and 500 is refused.
    if (!app_trailer_present()) return 0;
    // The appended pack must start inside the file.
    if (uint64_t(g_data_base) >= t - s) {
        g_data_base = 0;
        return 0;
    }
    g_release_mode = 1;
    g_embedded_data = 1;
    return 1;
}

int app_saver_parse_preview(const uint8_t* data, size_t size, SaverPreview* out) {
    out->width = out->height = 0;
    out->pixels.clear();
    ByteReader r(data, size);
    if (!r.seek(BMP_FILE_HEADER) || !r.read(out->info, BMP_INFO_HEADER)) return -1;
    ByteReader info(out->info, BMP_INFO_HEADER);
    info.skip(4);
    const int32_t w = info.i32();
    const int32_t h = info.i32();
    // A negative height means rows stored top down and is kept with its sign in the result; only
    // the row count drops it.
    if (w <= 0 || h == 0 || h == INT32_MIN) return -1;
    const uint64_t rows = uint64_t(h < 0 ? -int64_t(h) : int64_t(h));
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15, adding 3 gives 18, and the
    // mask leaves 16.
    const uint64_t stride = (uint64_t(w) * 3 + 3) & ~uint64_t(3);
    const uint64_t need = stride * rows;
    if (need > size - BMP_PIXELS_AT) return -1;
    out->width = w;
    out->height = h;
    out->pixels.assign(data + BMP_PIXELS_AT, data + BMP_PIXELS_AT + need);
    return 0;
}

int app_saver_load_bitmap(SaverPreview* out) {
    uint8_t size_bytes[4];
    uint64_t total = 0;
    if (read_exe_at(uint64_t(g_exe_plain_size) + 8, size_bytes, 4, &total) != 4) return -1;
    const uint64_t n = le_load32(size_bytes);
    const uint64_t at = uint64_t(g_exe_plain_size) + TRAILER_BYTES;
    // Testing the start first keeps total - at from wrapping, and the limit on n bounds the
    // allocation by the file's size.
    if (at > total || n > total - at) return -1;
    std::string bytes(size_t(n), '\0');
    if (n && read_exe_at(at, bytes.data(), size_t(n), nullptr) != (long long)n) return -1;
    return app_saver_parse_preview(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

int app_saver_cmdline() {
    // The count includes the program name but not a GAME_DIR argument, so "/p 1234" makes 3 with
    // or without a folder before it.
    const int argc = shell_game_arg_count();
    const char* a1 = shell_game_arg(1);
    if (argc == 3 && is_switch(a1, 'p')) {
        // A preview lives inside a host window of the screen-saver settings, which does
        // not exist here: the preview window cannot be made, so its loop ends at once.
        app_release_mutexes();
        return -1;
    }
    if (argc == 3 && is_switch(a1, 'a')) {
        app_release_mutexes();
        return -1;
    }
    if (argc == 2 && is_switch(a1, 'c')) {
        about_box();
        return -1;
    }
    if (argc <= 1) {
        about_box();
        return -1;
    }
    return 0;
}

int app_check_bin_resource() {
    bool found = false;
    std::span<const uint8_t> res = plat_resource("KS_BIN", 148, &found);
    // An empty resource gives 0, which stays distinct from the -1 of a missing one.
    return found ? int(res.size()) : -1;
}
