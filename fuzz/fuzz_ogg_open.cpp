// Ogg Vorbis open through the memory callbacks, seeking and streaming of arbitrary bytes.
#include "fuzz/fuzz_sound_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_sound_source(data, size, SND_KIND_OGG);
    return 0;
}
