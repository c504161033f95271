/*
 * Binds codec functions that are linked into the program as if they came from separate DLLs. A
 * static table pairs each library name with its entries, and loading a library only allocates a
 * small handle pointing at its row in that table. Entry lookups scan that row, first match wins,
 * and consult the hide list on every call. The hide list is shared by all threads under a mutex,
 * while the last error is kept per thread, so a failure must be read on the thread that met it.
 */
#include "platform/codec_libs.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/theora_lib.h"

// Entries of each library live in their own files.
int codec_zlib_uncompress(uint8_t*, int32_t*, const uint8_t*, int32_t);
int codec_zlib_compress(uint8_t*, int32_t*, const uint8_t*, int32_t, int);
int32_t codec_snappy_max_length(int32_t);
int codec_snappy_compress(const uint8_t*, int32_t, uint8_t*, int32_t*);
int codec_snappy_uncompressed_length(const uint8_t*, int32_t, int32_t*);
int codec_snappy_uncompress(const uint8_t*, int32_t, uint8_t*, int32_t*);
int codec_png_preload(const char*, const uint8_t*, int32_t, int32_t*, int32_t*, uint8_t*);
int codec_png_load(uint8_t*, int32_t, int32_t);
int codec_png_save(const char*, const uint8_t*, int32_t, int32_t, uint8_t, int);
void codec_png_end();
int codec_webp_info(const uint8_t*, int32_t, int32_t*, int32_t*);
int codec_webp_decode(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
int32_t codec_webp_encode(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int, int);

namespace {
// An entry is reached by ordinal or by name, not both: ordinal 0 marks one found only by name, a
// null name one found only by ordinal. The function's type is lost in fn, so the caller must cast
// it back to the exact signature before calling.
struct Entry {
    int ordinal;
    const char* name;
    void* fn;
};
struct LibDef {
    const char* name;
    std::vector<Entry> entries;
};

// Takes up ordinal 1 of DIDEZ.DLL, so a lookup of that ordinal yields a callable function that
// does nothing and returns 0.
int webp_unused() { return 0; }

const std::vector<LibDef>& library_defs() {
    // Built on the first call and never changed afterwards. Handles keep pointers to these
    // elements, so the vector must not grow or be reordered at run time.
    static const std::vector<LibDef> defs = {
        {"ROVUV.DLL",
         {{1, nullptr, reinterpret_cast<void*>(&codec_zlib_uncompress)},
          {2, nullptr, reinterpret_cast<void*>(&codec_zlib_compress)}}},
        {"RUVED.DLL",
         {{0, "RUVed_CompressedLength", reinterpret_cast<void*>(&codec_snappy_max_length)},
          {0, "RUVed_Compress", reinterpret_cast<void*>(&codec_snappy_compress)},
          {0, "RUVed_UncompressedLength", reinterpret_cast<void*>(&codec_snappy_uncompressed_length)},
          {0, "RUVed_Uncompress", reinterpret_cast<void*>(&codec_snappy_uncompress)}}},
        {"ROZED.DLL",
         {{1, nullptr, reinterpret_cast<void*>(&codec_png_preload)},
          {2, nullptr, reinterpret_cast<void*>(&codec_png_load)},
          {3, nullptr, reinterpret_cast<void*>(&codec_png_save)},
          {4, nullptr, reinterpret_cast<void*>(&codec_png_end)}}},
        {"DIDEZ.DLL",
         {{1, nullptr, reinterpret_cast<void*>(&webp_unused)},
          {2, nullptr, reinterpret_cast<void*>(&codec_webp_info)},
          {3, nullptr, reinterpret_cast<void*>(&codec_webp_decode)},
          {4, nullptr, reinterpret_cast<void*>(&codec_webp_encode)}}},
        {"TheoraLib.dll",
         {{0, "theoralib_m_create", reinterpret_cast<void*>(&theoralib_m_create)},
          {0, "theoralib_m_free", reinterpret_cast<void*>(&theoralib_m_free)},
          {0, "theoralib_m_init", reinterpret_cast<void*>(&theoralib_m_init)},
          {0, "theoralib_m_load", reinterpret_cast<void*>(&theoralib_m_load)},
          {0, "theoralib_m_exists", reinterpret_cast<void*>(&theoralib_m_exists)},
          {0, "theoralib_m_decodeframe", reinterpret_cast<void*>(&theoralib_m_decodeframe)},
          {0, "theoralib_m_setvrevers", reinterpret_cast<void*>(&theoralib_m_setvrevers)},
          {0, "theoralib_m_setdecodemode", reinterpret_cast<void*>(&theoralib_m_setdecodemode)},
          {0, "theoralib_m_nowframe", reinterpret_cast<void*>(&theoralib_m_nowframe)},
          {0, "theoralib_m_totalframe", reinterpret_cast<void*>(&theoralib_m_totalframe)},
          {0, "theoralib_m_totaltime", reinterpret_cast<void*>(&theoralib_m_totaltime)},
          {0, "theoralib_m_info", reinterpret_cast<void*>(&theoralib_m_info)},
          {0, "theoralib_m_comment", reinterpret_cast<void*>(&theoralib_m_comment)},
          {0, "theoralib_w_create", reinterpret_cast<void*>(&theoralib_w_create)},
          {0, "theoralib_w_free", reinterpret_cast<void*>(&theoralib_w_free)},
          {0, "theoralib_w_init", reinterpret_cast<void*>(&theoralib_w_init)},
          {0, "theoralib_w_load", reinterpret_cast<void*>(&theoralib_w_load)},
          {0, "theoralib_w_exists", reinterpret_cast<void*>(&theoralib_w_exists)},
          {0, "theoralib_w_decodesample", reinterpret_cast<void*>(&theoralib_w_decodesample)},
          {0, "theoralib_w_nowsample", reinterpret_cast<void*>(&theoralib_w_nowsample)},
          {0, "theoralib_w_totalsample", reinterpret_cast<void*>(&theoralib_w_totalsample)},
          {0, "theoralib_w_totaltime", reinterpret_cast<void*>(&theoralib_w_totaltime)},
          {0, "theoralib_w_info", reinterpret_cast<void*>(&theoralib_w_info)},
          {0, "theoralib_w_comment", reinterpret_cast<void*>(&theoralib_w_comment)}}},
    };
    return defs;
}

// One hide request. The library name is matched without regard to case, the entry name exactly.
struct Hidden {
    std::string lib;
    int ordinal;
    std::string name;
};
// Guards g_hidden; take it for each read or change of the list.
std::mutex g_lib_mutex;
std::vector<Hidden> g_hidden;
// Set to 0 only by a successful load. A successful entry lookup leaves an older code in place, so
// look at the returned pointer first and at this value only after a null.
thread_local int g_last_error = 0;

// Same numbers as the Windows system error codes of these names.
constexpr int ERROR_MOD_NOT_FOUND = 126;
constexpr int ERROR_PROC_NOT_FOUND = 127;

bool iequal(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Asking with ordinal 0 and a null name matches only whole-library requests, which is how
// plat_lib_load asks. After hiding ordinal 2 of ROZED.DLL, for instance, the library still loads
// and only the lookup of ordinal 2 fails.
bool hidden(const char* lib, int ordinal, const char* name) {
    std::lock_guard<std::mutex> g(g_lib_mutex);
    for (const Hidden& h : g_hidden) {
        if (!iequal(h.lib.c_str(), lib)) continue;
        if (h.ordinal == 0 && h.name.empty()) return true;  // the whole library
        if (ordinal != 0 && h.ordinal == ordinal) return true;
        if (name && !h.name.empty() && h.name == name) return true;
    }
    return false;
}
}  // namespace

struct PlatLibrary {
    const LibDef* def;
};

// The name must not be null, since it goes straight to strcasecmp. The caller owns the returned
// handle and gives it back through plat_lib_free.
PlatLibrary* plat_lib_load(const char* name) {
    for (const LibDef& d : library_defs()) {
        if (!iequal(d.name, name)) continue;
        // Leaving the loop here makes a hidden library fail exactly like an unknown one, with
        // error 126.
        if (hidden(d.name, 0, nullptr)) break;
        g_last_error = 0;
        return new PlatLibrary{&d};
    }
    g_last_error = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

// A null handle gives null without touching the last error. Ordinal 0 never matches, because it
// marks the entries that have only a name.
void* plat_lib_entry(PlatLibrary* lib, int ordinal) {
    if (!lib) return nullptr;
    for (const Entry& e : lib->def->entries)
        if (e.ordinal == ordinal && e.ordinal != 0 && !hidden(lib->def->name, ordinal, nullptr)) return e.fn;
    g_last_error = ERROR_PROC_NOT_FOUND;
    return nullptr;
}

void* plat_lib_entry_named(PlatLibrary* lib, const char* name) {
    if (!lib || !name) return nullptr;
    for (const Entry& e : lib->def->entries)
        if (e.name && std::strcmp(e.name, name) == 0 && !hidden(lib->def->name, 0, name)) return e.fn;
    g_last_error = ERROR_PROC_NOT_FOUND;
    return nullptr;
}

// Frees only the handle. Entry pointers already fetched stay usable, as they point at functions
// linked into the program.
void plat_lib_free(PlatLibrary* lib) { delete lib; }

int plat_lib_last_error() { return g_last_error; }

const char* plat_lib_error_text(int code) {
    switch (code) {
        case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
        case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
        default: return "";
    }
}

// The library name must not be null, as it is copied into a string. Hiding affects later loads and
// lookups, including lookups through handles already open, but not function pointers already
// handed out.
void plat_lib_hide(const char* lib, int ordinal, const char* name) {
    std::lock_guard<std::mutex> g(g_lib_mutex);
    g_hidden.push_back(Hidden{lib, ordinal, name ? name : ""});
}

void plat_lib_unhide_all() {
    std::lock_guard<std::mutex> g(g_lib_mutex);
    g_hidden.clear();
}
