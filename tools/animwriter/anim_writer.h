// Animation sequence files: frames encoded by the JPEG library, an optional grey alpha
// part per frame, the word tables and every part scrambled with the mask table the
// engine reads with.
#pragma once
#include <cstdint>
#include <vector>

using AnimBytes = std::vector<uint8_t>;

// A JPEG of w x h from rows of `comps` bytes a pixel (3: R, G, B; 1: grey), top-down.
AnimBytes anim_jpeg_of(const uint8_t* pixels, int w, int h, int comps, int quality = 90);
// A JPEG of w x h whose every pixel is `value` (comps 3: R, G, B; comps 1: grey).
AnimBytes anim_test_jpeg(int w, int h, int comps, const uint8_t* value, int quality = 95);

struct AnimFrame {
    AnimBytes jpeg;
    AnimBytes alpha;  // empty: none
};
// The whole file: words 0-7 (count, alpha word, three information words), the offset,
// JPEG length and alpha length tables, then each frame's scrambled parts.
AnimBytes anim_test_sequence(const std::vector<AnimFrame>& frames, uint32_t alpha_word, uint32_t info1 = 0,
                             uint32_t info2 = 0, uint32_t info3 = 0);
