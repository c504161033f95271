// Arbitrary bytes through the KCG decoder, alternating one worker and two (the parts
// then run on two threads at once).
#include <thread>

#include "fuzz/fuzz_decode_common.h"

namespace {
void post_two(KcgJob* job) {
    std::thread t(kcg_run_part, job, 1);
    kcg_run_part(job, 0);
    t.join();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_kcg_post = post_two;
    g_kcg_workers = (size & 1) ? 2 : 1;
    return fuzz_decode::run(FT_KCG, data, size);
}
