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
    if (pack_registry_build() == 0) fuzz_pack_read_entries();
    pack_registry_reset();
    g_quit.store(0);
    return 0;
}
