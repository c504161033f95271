// What a file lookup and read yields, shared by resource lookup, packs and readers.
#pragma once
#include <cstdint>
#include <iterator>

enum ResSource : int8_t {
    RES_SRC_NONE = 0,
    RES_SRC_DISK = 1,
    RES_SRC_PACK = 2,
    RES_SRC_LINKED = 3,
    RES_SRC_PRELOADED = 4,
};

// The file types in code order, one row each:
//     X(code, ID, suffix, image order, sound order, names an image, layer)
// code          the type code FT_<ID>; packs store it, so a code never changes
// image order   the code by which the project settings' image extension order picks
//               this suffix when a script names an image without one (0: never tried)
// sound order   the same for sounds; a sound name with any such suffix is taken as it stands
// names image   1: an image name with this suffix is taken as it stands (.psd and .kcg
//               are not: their names still get the order's suffixes appended)
// layer         1: the layer command accepts a file of this type
// Graphics binds each image type's decoder in the same order (graphics/img_decode.cpp).
// A new format is one row here plus its decoder there.
// clang-format off
#define KV_FILE_TYPES(X) \
    X(1,  BMP,  ".bmp",  2, 0, 1, 1) \
    X(2,  PNG,  ".png",  1, 0, 1, 1) \
    X(3,  JPG,  ".jpg",  3, 0, 1, 1) \
    X(4,  GIF,  ".gif",  4, 0, 1, 1) \
    X(5,  WAV,  ".wav",  0, 2, 0, 0) \
    X(6,  OGG,  ".ogg",  0, 1, 0, 0) \
    X(7,  PSD,  ".psd",  0, 0, 0, 1) \
    X(8,  KCG,  ".kcg",  0, 0, 0, 1) \
    X(9,  PSB,  ".psb",  5, 0, 1, 1) \
    X(10, WEBP, ".webp", 6, 0, 1, 1)
// clang-format on

enum FileType : uint8_t {
    FT_NONE = 0,
#define KV_FILE_TYPE_ENUM(code, id, suffix, image_order, sound_order, names_image, layer) FT_##id = code,
    KV_FILE_TYPES(KV_FILE_TYPE_ENUM)
#undef KV_FILE_TYPE_ENUM
};

struct FileTypeRow {
    uint8_t code;
    const char* suffix;
    uint8_t image_order;
    uint8_t sound_order;
    bool names_image;
    bool layer;
};

inline constexpr FileTypeRow k_file_types[] = {
#define KV_FILE_TYPE_ROW(code, id, suffix, image_order, sound_order, names_image, layer) \
    {code, suffix, image_order, sound_order, names_image != 0, layer != 0},
    KV_FILE_TYPES(KV_FILE_TYPE_ROW)
#undef KV_FILE_TYPE_ROW
};
constexpr int FILE_TYPE_COUNT = static_cast<int>(std::size(k_file_types));

consteval bool file_types_in_code_order() {
    for (int k = 0; k < FILE_TYPE_COUNT; ++k)
        if (k_file_types[k].code != k + 1) return false;
    return true;
}
static_assert(file_types_in_code_order(), "row k of the file types has code k + 1");

// The row of a type code, null for FT_NONE and unknown codes.
constexpr const FileTypeRow* file_type_row(uint8_t code) {
    return code >= 1 && code <= FILE_TYPE_COUNT ? &k_file_types[code - 1] : nullptr;
}


struct ResFile {
    uint32_t size;
    uint8_t* data;  // from malloc; the caller frees it after a successful read
    int8_t source;
    uint8_t type;
    int32_t entry_index;
    int32_t pack_number;
    uint64_t entry_pos;
    int32_t linked_index;
    int32_t preload_bank;
    int32_t preload_index;
};
