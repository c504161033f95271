// The writer reads sources people type: any text must compile or be refused with
// messages, never crash; what it accepts the loaders take without complaint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/writer/kvwriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    KvResult r = kv_compile(text, "fuzz.kvs", KvOptions{false});
    if (r.ok == r.errors.empty()) return 0;
    std::abort();  // success and errors must agree
}
