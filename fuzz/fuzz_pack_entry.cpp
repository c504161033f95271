// One entry with a fixed name whose index fields, stored bytes and repair record come from
// the fuzzer: input = the 21 record bytes after the type byte, then everything from the
// first data position on. Exercises the hash check, the repair and inflating.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/pack.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "fuzz/fuzz_pack_common.h"
#include "core/codecs.h"
#include "platform/bytes.h"

namespace {
constexpr char k_name[] = "a.bin";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzz_pack_game_dir();
    if (size < PACK_ENTRY_TAIL) return 0;
    const uint32_t name_len = sizeof k_name - 1;
    const uint32_t index_size = PACK_ENTRY_FIXED + name_len;
    std::vector<uint8_t> pack(PACK_HEADER_SIZE);
    std::memcpy(pack.data(), "KPF\0", 4);
    le_store32(pack.data() + 4, PACK_VERSION_WRITTEN);
    le_store32(pack.data() + 8, 1);
    le_store32(pack.data() + 12, index_size);
    uint8_t h[4];
    le_store32(h, hash_murmur2(k_name, name_len));
    pack.insert(pack.end(), h, h + 4);
    pack.push_back(scramble_name_len_byte(uint8_t(name_len)));
    for (uint32_t i = 0; i < name_len; ++i) pack.push_back(uint8_t(~uint8_t(k_name[i]) ^ PACK_NAME_KEY));
    pack.push_back(0);  // type
    pack.insert(pack.end(), data, data + size);

    std::string path = dir + "/data.kpf";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(pack.data(), 1, pack.size(), f);
        std::fclose(f);
    }
    if (pack_registry_build() == 0) {
        ResFile rec{};
        if (res_find_in_pack(k_name, &rec) == RES_SRC_PACK && fio_read_pack_entry(k_name, &rec) == 0) std::free(rec.data);
    }
    pack_registry_reset();
    g_quit.store(0);
    return 0;
}
