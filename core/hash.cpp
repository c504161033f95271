/*
 * Turns byte ranges into 32-bit hashes, MurmurHash2 by four-byte words with a mixed-in tail and
 * CRC-32 byte by byte through a table built at compile time.
 */
#include "core/hash.h"

#include <array>

#include "platform/bytes.h"

uint32_t hash_murmur2(const void* data, size_t len) {
    constexpr uint32_t m = 0x5bd1e995;
    constexpr int r = 24;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t h = static_cast<uint32_t>(len);  // seed 0 xor length
    while (len >= 4) {
        uint32_t k = le_load32(p);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    // With len 7 the loop takes four bytes and case 3 folds in the other three; with nothing left
    // over, h skips this multiply.
    switch (len) {
        case 3: h ^= uint32_t(p[2]) << 16; [[fallthrough]];
        case 2: h ^= uint32_t(p[1]) << 8; [[fallthrough]];
        case 1:
            h ^= p[0];
            h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

namespace {
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto k_crc_table = make_crc_table();
}  // namespace

uint32_t hash_crc32(const void* data, size_t len, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Undoes the inversion of the previous call's result, so chunks can be chained; a start of 0
    // becomes 0xFFFFFFFF.
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) crc = k_crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
