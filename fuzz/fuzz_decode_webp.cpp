// Arbitrary bytes through the engine's own WebP decode entry: the decoder's size checks,
// its buffer and its failure paths, not only the library underneath.
#include "fuzz/fuzz_decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_decode::run(FT_WEBP, data, size); }
