// The position masks of animation sequence parts: byte j of a part is stored XORed with
// k_anim_mask[j & 15]. One table for the engine, the sequence writer and the tests.
//
// Stand-in values: the masks the original sequence files were made with are not known,
// so only sequences written with this table (the writer's, the demo's) can be read.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t k_anim_mask[16] = {0x5A, 0x3C, 0xA7, 0x19, 0xE2, 0x6D, 0x84, 0xF1,
                                            0x2B, 0x90, 0x4E, 0xC8, 0x77, 0x0D, 0xB3, 0x66};

// XORs n bytes of a part with the masks, position 0 at p[0]: scrambles and unscrambles.
inline void anim_scramble(uint8_t* p, size_t n) {
    for (size_t j = 0; j < n; ++j) p[j] ^= k_anim_mask[j & 15];
}
