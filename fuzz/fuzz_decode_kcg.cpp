// Arbitrary bytes through the KCG decoder, alternating one worker and the pool (the
// parts then run on two workers at once).
#include "fuzz/fuzz_decode_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool pool = [] {
        kcg_register_jobs();
        if (app_start_workers() != 0) return false;
        // Workers must be gone before the statics they wait on are destroyed.
        std::atexit(app_stop_workers);
        return true;
    }();
    g_worker_count = (pool && (size & 1)) ? 2 : 1;
    return fuzz_decode::run(FT_KCG, data, size);
}
