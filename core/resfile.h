// What a file lookup and read yields, shared by resource lookup, packs and readers.
#pragma once
#include <cstdint>

enum ResSource : int8_t {
    RES_SRC_NONE = 0,
    RES_SRC_DISK = 1,
    RES_SRC_PACK = 2,
    RES_SRC_LINKED = 3,
    RES_SRC_PRELOADED = 4,
};

enum FileType : uint8_t {
    FT_NONE = 0,
    FT_BMP = 1,
    FT_PNG = 2,
    FT_JPG = 3,
    FT_GIF = 4,
    FT_WAV = 5,
    FT_OGG = 6,
    FT_PSD = 7,
    FT_KCG = 8,
    FT_PSB = 9,
    FT_WEBP = 10,
};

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
