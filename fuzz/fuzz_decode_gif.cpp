// Arbitrary bytes through the GIF decoder.
#include "fuzz/fuzz_decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_decode::run(FT_GIF, data, size); }
