// The variable table and the few element accessors that loading and argument
// decoding need; the full store (operators, resize, re-initialisation, system
// variables) builds on these records.
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "platform/arith.h"
#include "script/vars.h"
#include "script/vm.h"

// Keeps the script variables as an array of separately allocated records, indexed by id.
// var_table_make builds zeroed records; the var_alloc functions size a record's value array from
// its dims and give it a type, and the getters and setters then reach single elements. Ids go
// through var_at and element indexes through in_range before memory is touched, so a bad id or
// index gives 0, null or -1. The records own their arrays and strings until var_table_free.
ScriptVar** g_vars;
int32_t g_var_count;

namespace {
constexpr uint32_t k_err_too_many = 101100;
constexpr uint32_t k_err_no_elements = 101110;
constexpr uint32_t k_err_wrong_type = 101140;

ScriptVar* var_at(int id) { return (g_vars && id >= 0 && id < g_var_count) ? g_vars[id] : nullptr; }
// Takes the result of var_at directly: a null record is simply out of range, so callers need no
// null test of their own.
bool in_range(const ScriptVar* v, int32_t e) { return v && e >= 0 && e < v->count; }

// Loops over v->count, so it must run while count still describes the old strs array, before a new
// count is stored. The pointers are cleared so that a second call does nothing.
void free_strings(ScriptVar* v) {
    if (v->strs)
        for (int64_t i = 0; i < v->count; ++i) std::free(v->strs[i]);
    std::free(v->strs);
    std::free(v->caps);
    v->strs = nullptr;
    v->caps = nullptr;
}

// The element count of the record's shape, checked after every multiplication;
// 0 when refused (reported).
int64_t shape_count(const ScriptVar* v) {
    // Starts at 1, so a record with no dimensions counts as one element. Dims 3 and 4 give 12; a
    // zero or negative dimension ends the loop and is reported as having no elements.
    int64_t count = 1;
    for (int k = 0; k < v->dim_count && k < VAR_DIM_CAP; ++k) {
        count *= v->dims[k];
        if (count > VAR_ELEMENT_CAP) {
            vm_report_at(k_err_too_many, int32_t(VAR_ELEMENT_CAP));
            return 0;
        }
        if (count <= 0) break;
    }
    if (count <= 0) {
        vm_report_at(k_err_no_elements);
        return 0;
    }
    return count;
}
}  // namespace

int var_table_make(int32_t count) {
    var_table_free();
    // Asks for at least one entry, because calloc of zero bytes may return null and would look
    // like a memory failure.
    g_vars = static_cast<ScriptVar**>(std::calloc(count > 0 ? count : 1, sizeof(ScriptVar*)));
    if (!g_vars) {
        vm_report(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Set before the records are made: if one allocation fails, var_table_free walks the whole
    // table, and the entries not yet reached are null from calloc.
    g_var_count = count;
    for (int32_t i = 0; i < count; ++i)
        if (!(g_vars[i] = static_cast<ScriptVar*>(std::calloc(1, sizeof(ScriptVar))))) {
            var_table_free();
            vm_report(ERR_OUT_OF_MEMORY);
            return -1;
        }
    return 0;
}

void var_table_free() {
    for (int32_t i = 0; g_vars && i < g_var_count; ++i) {
        ScriptVar* v = g_vars[i];
        if (!v) continue;
        std::free(v->ints);
        std::free(v->reals);
        free_strings(v);
        std::free(v);
    }
    std::free(g_vars);
    g_vars = nullptr;
    g_var_count = 0;
}

int var_count_elements(int id) {
    ScriptVar* v = var_at(id);
    if (!v) return -1;
    int64_t n = shape_count(v);
    if (n == 0) return -1;
    v->count = n;
    return 0;
}

int var_alloc_int(int id, int64_t value) {
    ScriptVar* v = var_at(id);
    if (!v) return -1;
    int64_t n = shape_count(v);
    if (n == 0) return -1;
    auto* a = static_cast<int64_t*>(std::malloc(size_t(n) * sizeof(int64_t)));
    if (!a) {
        vm_report(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The new array is filled before anything old is released, so a failed allocation leaves the
    // variable as it was.
    for (int64_t i = 0; i < n; ++i) a[i] = value;
    // Must come before count and type change, since free_strings needs the old count to find the
    // old strings.
    if (v->type == VAR_STR) free_strings(v);
    std::free(v->ints);
    v->ints = a;
    v->count = n;
    v->type = VAR_INT;
    return 0;
}

int var_alloc_fp(int id, double value) {
    ScriptVar* v = var_at(id);
    if (!v) return -1;
    int64_t n = shape_count(v);
    if (n == 0) return -1;
    auto* a = static_cast<double*>(std::malloc(size_t(n) * sizeof(double)));
    if (!a) {
        vm_report(ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int64_t i = 0; i < n; ++i) a[i] = value;
    if (v->type == VAR_STR) free_strings(v);
    std::free(v->reals);
    v->reals = a;
    v->count = n;
    v->type = VAR_REAL;
    return 0;
}

int var_alloc_string(int id, const char* text, int32_t length) {
    ScriptVar* v = var_at(id);
    if (!v || length < 0) return -1;
    int64_t n = shape_count(v);
    if (n == 0) return -1;
    // Zeroed, so that when a copy fails partway the cleanup below can free all n entries, the
    // unfilled ones being null.
    auto** strs = static_cast<char**>(std::calloc(size_t(n), sizeof(char*)));
    auto* caps = static_cast<uint16_t*>(std::calloc(size_t(n), sizeof(uint16_t)));
    bool ok = strs && caps;
    for (int64_t i = 0; ok && i < n; ++i) {
        strs[i] = static_cast<char*>(std::malloc(size_t(length) + 1));
        ok = strs[i] != nullptr;
        if (ok) {
            // Copies exactly length bytes and adds the NUL itself, so text need not be terminated
            // but must hold that many bytes.
            std::memcpy(strs[i], text, size_t(length));
            strs[i][length] = '\0';
            // Capacity includes the NUL and is held in 16 bits, so it saturates: length 5 stores
            // 6, length 70000 stores 65535.
            caps[i] = static_cast<uint16_t>(length + 1 > 0xFFFF ? 0xFFFF : length + 1);
        }
    }
    if (!ok) {
        for (int64_t i = 0; strs && i < n; ++i) std::free(strs[i]);
        std::free(strs);
        std::free(caps);
        vm_report(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The old strings go only after the copies are made, so text may point into this variable's
    // own old value.
    if (v->type == VAR_STR) free_strings(v);
    v->strs = strs;
    v->caps = caps;
    v->count = n;
    v->type = VAR_STR;
    return 0;
}

int64_t var_get_int(int id, int32_t element) {
    ScriptVar* v = var_at(id);
    return in_range(v, element) && v->ints ? v->ints[element] : 0;
}

double var_get_fp(int id, int32_t element) {
    ScriptVar* v = var_at(id);
    return in_range(v, element) && v->reals ? v->reals[element] : 0.0;
}

// The pointer still belongs to the variable; a later var_set_string on the element may move or
// overwrite it.
const char* var_get_string(int id, int32_t element) {
    ScriptVar* v = var_at(id);
    return in_range(v, element) && v->type == VAR_STR && v->strs ? v->strs[element] : nullptr;
}

int var_set_int(int id, int32_t element, int64_t value) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return -1;
    if (v->type == VAR_INT && v->ints) {
        v->ints[element] = value;
    } else if (v->type == VAR_REAL && v->reals) {
        v->reals[element] = static_cast<double>(value);
    } else {
        vm_report_at(k_err_wrong_type);
    }
    return 0;
}

int var_set_fp(int id, int32_t element, double value) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return -1;
    if (v->type == VAR_INT && v->ints) {
        // An integer variable keeps its type; the real value is converted to fit it.
        v->ints[element] = arith_f2i(value);
    } else if (v->type == VAR_REAL && v->reals) {
        v->reals[element] = value;
    } else {
        vm_report_at(k_err_wrong_type);
    }
    return 0;
}

int var_set_string(int id, int32_t element, const char* text) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return -1;
    if (v->type != VAR_STR || !v->strs) {
        vm_report_at(k_err_wrong_type);
        return -1;
    }
    size_t n = std::strlen(text);
    // Buffers grow but are not shrunk to a shorter text: with capacity 4, "hello" needs 6 and
    // reallocates, and a later "hi" reuses those 6 bytes. Texts beyond the saturated 65535
    // reallocate on each set, so the stored capacity never claims more than the buffer has.
    if (n + 1 > v->caps[element] || !v->strs[element]) {
        char* p = static_cast<char*>(std::realloc(v->strs[element], n + 1));
        // A failed realloc leaves the old block valid, so the element keeps its former text.
        if (!p) {
            vm_report(ERR_OUT_OF_MEMORY);
            return -1;
        }
        v->strs[element] = p;
        v->caps[element] = static_cast<uint16_t>(n + 1 > 0xFFFF ? 0xFFFF : n + 1);
    }
    std::memcpy(v->strs[element], text, n + 1);
    return 0;
}
