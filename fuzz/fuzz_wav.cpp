// WAV chunk walk, open (PCM in place or converted) and streaming of arbitrary bytes.
#include "fuzz/fuzz_sound_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_sound_source(data, size, SND_KIND_WAV);
    return 0;
}
