// The engine's two hashes: MurmurHash2 (seed 0) for tree keys, labels and pack
// entries, and the standard reflected CRC-32.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t hash_murmur2(const void* data, size_t len);
// Continues from `crc` (0 to start): hash_crc32("123456789", 9) == 0xCBF43926.
uint32_t hash_crc32(const void* data, size_t len, uint32_t crc = 0);
