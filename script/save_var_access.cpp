// What the save code needs of the variable store beyond its element accessors: the
// payload of a whole variable in one pass, and a string store for a checked element.
#include <cstdlib>

#include "script/save_internal.h"

ScriptVar* save_var(int64_t id) { return (g_vars && id >= 0 && id < g_var_count) ? g_vars[id] : nullptr; }

bool save_var_payload(std::vector<uint8_t>* out, int id, int64_t index, bool whole) {
    out->clear();
    const ScriptVar* v = save_var(id);
    if (!v) return false;
    SaveOut o(out);
    o.u32(v->type);
    int dims = whole ? (v->dim_count <= VAR_DIM_CAP ? v->dim_count : VAR_DIM_CAP) : 0;
    o.u32(uint32_t(dims));
    for (int k = 0; k < dims; ++k) o.u32(uint32_t(v->dims[k]));
    const size_t size_at = o.size();
    o.u32(0);  // data size, patched below
    int64_t first = whole ? 0 : index;
    int64_t count = whole ? v->count : 1;
    for (int64_t i = first; o.ok && i < first + count; ++i) {
        // Elements outside the variable read as the getters answer them: 0, 0.0, "".
        const int32_t e = (i >= 0 && i <= INT32_MAX) ? int32_t(i) : -1;
        if (v->type == VAR_STR) {
            const char* s = var_get_string(id, e);
            size_t n = s ? std::strlen(s) : 0;
            o.u32(uint32_t(n));
            o.bytes(s, n);
        } else if (v->type == VAR_REAL) {
            double d = var_get_fp(id, e);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            o.u64(bits);
        } else {
            o.u64(uint64_t(var_get_int(id, e)));
        }
    }
    // The codecs take 32-bit signed lengths.
    if (!o.ok || out->size() > size_t(INT32_MAX)) return false;
    const uint32_t data = uint32_t(out->size() - size_at - 4);
    for (int b = 0; b < 4; ++b) (*out)[size_at + b] = uint8_t(data >> (8 * b));
    return true;
}

int save_var_store_string(int id, int64_t element, const uint8_t* bytes, uint32_t n) {
    ScriptVar* v = save_var(id);
    if (!v || element < 0 || element >= v->count) return -1;
    if (v->type != VAR_STR || !v->strs || !v->caps) {
        save_report(ERR_VAR_WRONG_TYPE);
        return -1;
    }
    // Element counts stay under VAR_ELEMENT_CAP and lengths under SAVE_STRING_MAX, so
    // both fit the store's 32-bit arguments; with the checks above only memory can fail.
    if (n > uint32_t(INT32_MAX) ||
        var_set_string_n(id, int32_t(element), reinterpret_cast<const char*>(bytes), int32_t(n)) != 0) {
        g_save_last_error = ERR_OUT_OF_MEMORY;
        return -1;
    }
    return 0;
}
