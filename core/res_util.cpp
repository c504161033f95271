// Name helpers shared across the engine: type by suffix, case-insensitive suffix test,
// lower-casing of paths.
#include <cstring>

#include "core/res.h"
#include "core/sjis.h"
#include "platform/folders.h"
#include "platform/ascii.h"
#include "platform/path.h"

uint8_t res_type_from_ext(const char* name) {
    if (!name) return FT_NONE;
    // The first matching row wins: BG.PNG fails .bmp, matches .png and gives 2.
    for (const FileTypeRow& t : k_file_types)
        if (util_ends_with_nocase(name, t.suffix)) return t.code;
    return FT_NONE;
}

int util_ends_with_nocase(const char* text, const char* suffix) {
    if (!text || !suffix) return 0;
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    // Without this test the unsigned n - m would wrap around; an empty suffix passes and matches.
    if (n < m) return 0;
    for (size_t i = 0; i < m; ++i)
        if (plat_ascii_lower(text[n - m + i]) != plat_ascii_lower(suffix[i])) return 0;
    return 1;
}

void util_path_lower(char* path) {
    if (!path) return;
    for (char* p = path; *p;) {
        const int n = sjis_char_len(p);
        // The second byte of a double-byte character can equal an ASCII capital, so lowering it
        // would change the character.
        if (n == 1) *p = plat_ascii_lower(*p);
        p += n;
    }
}

int util_is_directory(const char* path) {
    if (!path || !*path) return 0;
    return plat_path_kind(plat_map_path(path)) == PLAT_PATH_DIR ? 1 : 0;
}

// A folder of this name gives 0, so lookup goes on to any source left.
int res_file_exists(const char* name) {
    if (!name || !*name) return 0;
    return plat_path_kind(plat_map_path(name)) == PLAT_PATH_FILE ? 1 : 0;
}
