// A whole pack file from the fuzzer in a game folder: the registry reads its header and
// index, then every entry it registered is looked up by its own name and read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/pack.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "fuzz/fuzz_pack_common.h"
#include "core/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzz_pack_game_dir();
    std::string path = dir + "/data.kpf";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    g_release_mode = 0;
    if (pack_registry_build() == 0) {
        // Read back each entry's name from the registry's own offsets, as lookups do.
        for (size_t i = 0; i < g_pack_hashes.size() && i < 64; ++i) {
            PackHandle h;
            if (pack_file_open(&h, pack_path(g_pack_numbers[i]).c_str()) != 0) continue;
            uint8_t len_byte = 0;
            if (pack_file_seek(&h, uint32_t(g_pack_offsets[i])) != 0 || !pack_file_read_u8(&h, &len_byte)) continue;
            uint8_t len = g_name_len_table[255 - len_byte];
            char name[256];
            if (!pack_file_read(&h, name, len)) continue;
            for (int c = 0; c < len; ++c) name[c] = char(~uint8_t(name[c]) ^ PACK_NAME_KEY);
            name[len] = 0;
            ResFile rec{};
            if (res_find_in_pack(name, &rec) == RES_SRC_PACK && fio_read_pack_entry(name, &rec) == 0) std::free(rec.data);
        }
    }
    pack_registry_reset();
    g_quit.store(0);
    return 0;
}
