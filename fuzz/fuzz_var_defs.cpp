// The variable definition file comes from the game: any bytes must be read record by
// record, or refused, without reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "script/var_defs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VarDefReader reader = var_defs_open(data, size);
    VarDefRec d;
    uint64_t sum = 0;
    while (var_defs_next(&reader, &d) == VAR_DEF_RECORD) {
        if (d.dims > VAR_DIM_CAP) std::abort();
        for (int k = 0; k < d.dims; ++k) sum += uint32_t(d.dim[k]);
        if (d.type == 3) {
            if (d.expr_len && (d.expr < data || d.expr + d.expr_len > data + size)) std::abort();
            for (uint16_t i = 0; i < d.expr_len; ++i) sum += d.expr[i];
        }
    }
    return sum == 1 ? 0 : 0;
}
