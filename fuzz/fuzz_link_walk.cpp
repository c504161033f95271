// The files the compiler front-end sends come from another process: any bytes and any
// announced count must walk without reading past the copy, and every name kept must end
// inside it. The first four input bytes are the count (little-endian), the rest the
// second mapping's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dev_link.h"
#include "core/resfile.h"
#include "platform/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t count = le_load32(data);
    // An exact-size heap copy, as the engine keeps: a read past it is caught.
    const size_t n = size - 4;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (n) std::memcpy(copy, data + 4, n);
    const uint32_t cap = dev_link_capacity(n, count);
    std::vector<LinkedFile> files(cap);
    const uint32_t got = dev_link_walk(copy, n, cap, files.data());
    if (got > cap) std::abort();
    for (uint32_t i = 0; i < got; ++i) {
        const LinkedFile& f = files[i];
        const size_t len = std::strlen(f.name);
        if (reinterpret_cast<const uint8_t*>(f.name) + len >= copy + n) std::abort();
        if (f.data < copy || f.data + f.size > copy + n) std::abort();
    }
    // Lookups and reads over what was kept.
    g_linked_files = files.data();
    g_linked_count = got;
    ResFile rec{};
    if (got && dev_find_linked(&rec, files[got - 1].name) == 3 && dev_read_linked(&rec) == 0) std::free(rec.data);
    g_linked_files = nullptr;
    g_linked_count = 0;
    std::free(copy);
    return 0;
}
