// Arbitrary bytes through the JPEG decoder.
#include "fuzz/fuzz_decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_decode::run(FT_JPG, data, size); }
