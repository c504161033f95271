// The variable table, element accessors, allocation with fill and the 1-D resize.
//
// Invariant: the arrays that exist are those of the variable's current type, and
// they hold exactly `count` elements. Every change builds its new arrays first and
// swaps them in, so a refused or failed change leaves the variable whole.
#include "script/vars.h"

#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "platform/arith.h"
#include "script/expr.h"
#include "script/sysvar.h"
#include "script/vm.h"

// Owns the table of variable records and everything their arrays hold. Allocation works from the
// shape already written in a record: shape_count validates it, new arrays are built and filled,
// the old ones are released, and only then do count and type change. Getters and setters go
// through var_at and in_range before touching an element, and the text setters all end in
// store_bytes, which grows a buffer when needed. For ids below SYSVAR_ID_END the getters ask the
// sysvar functions for the value instead of trusting the stored element.
ScriptVar** g_vars;
uint32_t g_var_table_gen = 1;
int32_t g_var_count;

namespace {
constexpr uint16_t k_cap_max = 0xFFFF;

// Also serves as the null check for v, so callers may dereference v once this holds. A zeroed
// record has count 0 and therefore no valid element.
bool in_range(const ScriptVar* v, int64_t e) { return v && e >= 0 && e < v->count; }

void free_strings(ScriptVar* v) {
    // Walks the current count, so it has to run before count is changed; a smaller count set too
    // early would leak the strings beyond it.
    if (v->strs)
        for (int64_t i = 0; i < v->count; ++i) std::free(v->strs[i]);
    std::free(v->strs);
    std::free(v->caps);
    v->strs = nullptr;
    v->caps = nullptr;
}

// Releases every array, leaving the record's shape.
void free_arrays(ScriptVar* v) {
    free_strings(v);
    std::free(v->ints);
    std::free(v->reals);
    v->ints = nullptr;
    v->reals = nullptr;
}

// The element count of the record's shape, checked after every multiplication so
// that no product can overflow; 0 when refused (reported).
int64_t shape_count(const ScriptVar* v) {
    // Starting at 1 makes a record without dimensions a single element.
    int64_t count = 1;
    int dims = v->dim_count < VAR_DIM_CAP ? v->dim_count : VAR_DIM_CAP;
    for (int k = 0; k < dims; ++k) {
        // The running count is at most 4000000 before each step and a dimension fits in 32 bits,
        // so the product stays far inside int64. A shape of 2000 by 3000 gives 6000000 and is
        // refused.
        count *= v->dims[k];
        if (count > VAR_ELEMENT_CAP) {
            vm_report_at(VAR_ERR_TOO_MANY, int32_t(VAR_ELEMENT_CAP));
            return 0;
        }
        // Stops at the first zero or negative product; otherwise two negative dimensions such as
        // -2 and -3 would multiply to a plausible 6.
        if (count <= 0) break;
    }
    if (count <= 0) {
        vm_report_at(VAR_ERR_NO_ELEMENTS);
        return 0;
    }
    return count;
}

// Capacities are 16-bit, so a buffer larger than 65535 bytes is recorded as 65535. The recorded
// value may understate a buffer but never overstate it.
uint16_t cap_of(size_t n) { return static_cast<uint16_t>(n > k_cap_max ? k_cap_max : n); }

// A new string array of n elements, each a copy of text; false after reporting.
bool make_strings(int64_t n, const char* text, int32_t length, char*** strs_out, uint16_t** caps_out) {
    // Zeroed pointers let the cleanup below free every slot, including those not reached before a
    // failure.
    auto** strs = static_cast<char**>(std::calloc(size_t(n), sizeof(char*)));
    auto* caps = static_cast<uint16_t*>(std::calloc(size_t(n), sizeof(uint16_t)));
    bool ok = strs && caps;
    for (int64_t i = 0; ok && i < n; ++i) {
        strs[i] = static_cast<char*>(std::malloc(size_t(length) + 1));
        ok = strs[i] != nullptr;
        if (ok) {
            if (length > 0) std::memcpy(strs[i], text, size_t(length));
            strs[i][length] = '\0';
            caps[i] = cap_of(size_t(length) + 1);
        }
    }
    if (!ok) {
        for (int64_t i = 0; strs && i < n; ++i) std::free(strs[i]);
        std::free(strs);
        std::free(caps);
        vm_report_at(ERR_OUT_OF_MEMORY);
        return false;
    }
    *strs_out = strs;
    *caps_out = caps;
    return true;
}

// Stores n bytes and a NUL into an element known to exist.
int store_bytes(ScriptVar* v, int64_t e, const char* bytes, size_t n) {
    // Buffers grow to the exact size needed and never shrink here. Since capacities stop at 65535,
    // a text of 70000 bytes goes through realloc on each store, even when the buffer already fits
    // it.
    if (!v->strs[e] || n + 1 > v->caps[e]) {
        char* p = static_cast<char*>(std::realloc(v->strs[e], n + 1));
        if (!p) {
            vm_report_at(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Replaced only after realloc succeeds; on failure the old block and its text are still
        // owned by the element.
        v->strs[e] = p;
        v->caps[e] = cap_of(n + 1);
    }
    if (n > 0) std::memmove(v->strs[e], bytes, n);
    v->strs[e][n] = '\0';
    return 0;
}
}  // namespace

int var_table_make(int32_t count) {
    var_table_free();
    ++g_var_table_gen;
    // At least one slot is requested, because calloc of zero bytes may return null and would look
    // like a lack of memory.
    g_vars = static_cast<ScriptVar**>(std::calloc(count > 0 ? count : 1, sizeof(ScriptVar*)));
    if (!g_vars) {
        vm_report(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Set before the records are made, so that var_table_free in the failure branch walks the
    // whole table; slots still null are skipped there.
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
    // Bumped even when the table is already empty. var_table_make bumps it again, so the
    // generation can rise by two for one rebuild.
    ++g_var_table_gen;
    for (int32_t i = 0; g_vars && i < g_var_count; ++i) {
        if (ScriptVar* v = g_vars[i]) {
            free_arrays(v);
            std::free(v);
        }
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
    // No array is created. The count alone lets in_range accept elements, which is enough for
    // numeric system variables, whose getters never look at the arrays.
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
        vm_report_at(ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int64_t i = 0; i < n; ++i) a[i] = value;
    // The old arrays go while count still describes them. When five strings become three integers,
    // setting count first would leave two strings unreleased.
    free_arrays(v);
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
        vm_report_at(ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int64_t i = 0; i < n; ++i) a[i] = value;
    free_arrays(v);
    v->reals = a;
    v->count = n;
    v->type = VAR_REAL;
    return 0;
}

int var_alloc_string(int id, const char* text, int32_t length) {
    ScriptVar* v = var_at(id);
    // Bad arguments are refused without a report, unlike a bad shape or a lack of memory.
    if (!v || length < 0 || (length > 0 && !text)) return -1;
    int64_t n = shape_count(v);
    if (n == 0) return -1;
    char** strs;
    uint16_t* caps;
    // The text is copied into every new element before the old arrays are released, so it may
    // point into this same variable.
    if (!make_strings(n, text, length, &strs, &caps)) return -1;
    free_arrays(v);
    v->strs = strs;
    v->caps = caps;
    v->count = n;
    v->type = VAR_STR;
    return 0;
}

int var_resize_1d(int id, int64_t n) {
    ScriptVar* v = var_at(id);
    if (!v) return -1;
    // A record whose type was written without its arrays (a refused start-up
    // definition) has nothing to resize.
    bool has_array = (v->type == VAR_INT && v->ints) || (v->type == VAR_REAL && v->reals) ||
                     (v->type == VAR_STR && v->strs);
    // Answers success and leaves dim_count, dims and count untouched.
    if (!has_array) return 0;
    if (n > VAR_ELEMENT_CAP) {
        vm_report_at(VAR_ERR_TOO_MANY, int32_t(VAR_ELEMENT_CAP));
        return -1;
    }
    if (n <= 0) {
        vm_report_at(VAR_ERR_NO_ELEMENTS);
        return -1;
    }
    // The old count is the record's own: the arrays match it whatever the shape, and a
    // variable of several dimensions becomes one-dimensional.
    int64_t old = v->count;
    // Elements that survive: growing from 3 to 5 keeps 3, shrinking from 5 to 3 also keeps 3.
    int64_t keep = old < n ? old : n;
    if (v->type == VAR_STR) {
        char** strs;
        uint16_t* caps;
        // Only the added elements need buffers, each an empty string of one byte. When shrinking,
        // none are made.
        if (!make_strings(n > old ? n - old : 0, "", 0, &strs, &caps)) return -1;
        auto** all = static_cast<char**>(std::malloc(size_t(n) * sizeof(char*)));
        auto* all_caps = static_cast<uint16_t*>(std::malloc(size_t(n) * sizeof(uint16_t)));
        if (!all || !all_caps) {
            // Only the new strings are freed; the variable still owns its old ones. When
            // shrinking, n - old is negative and the loop does not run.
            for (int64_t i = 0; i < n - old; ++i) std::free(strs[i]);
            std::free(strs);
            std::free(caps);
            std::free(all);
            std::free(all_caps);
            vm_report_at(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // The string pointers change owner and no text is copied, which is why only the outer
        // arrays are freed further down. Nothing from here on can fail.
        std::memcpy(all, v->strs, size_t(keep) * sizeof(char*));
        std::memcpy(all_caps, v->caps, size_t(keep) * sizeof(uint16_t));
        for (int64_t i = old; i < n; ++i) {
            all[i] = strs[i - old];
            all_caps[i] = caps[i - old];
        }
        // Shrinking drops the tail: from 5 to 3, strings 3 and 4 are freed.
        for (int64_t i = n; i < old; ++i) std::free(v->strs[i]);
        std::free(strs);
        std::free(caps);
        std::free(v->strs);
        std::free(v->caps);
        v->strs = all;
        v->caps = all_caps;
    } else {
        // One allocation serves both numeric types, as int64_t and double are 8 bytes each.
        void* a = std::malloc(size_t(n) * 8);
        if (!a) {
            vm_report_at(ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (v->type == VAR_INT) {
            auto* p = static_cast<int64_t*>(a);
            std::memcpy(p, v->ints, size_t(keep) * 8);
            for (int64_t i = keep; i < n; ++i) p[i] = 0;
            std::free(v->ints);
            v->ints = p;
        } else {
            auto* p = static_cast<double*>(a);
            std::memcpy(p, v->reals, size_t(keep) * 8);
            for (int64_t i = keep; i < n; ++i) p[i] = 0.0;
            std::free(v->reals);
            v->reals = p;
        }
    }
    // Elements keep their row-major position: in a 2 by 3 variable, element (1, 0) becomes element
    // 3. Entries of dims after the first keep their old values and are ignored through dim_count.
    v->dim_count = 1;
    v->dims[0] = static_cast<int32_t>(n);
    v->count = n;
    return 0;
}

int64_t var_get_int(int id, int32_t element) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return 0;
    // Comes after the range check but before the type check, so a system variable needs a valid
    // shape but no array.
    if (id < SYSVAR_ID_END) return sysvar_read_int(id, element);
    return v->type == VAR_INT && v->ints ? v->ints[element] : 0;
}

double var_get_fp(int id, int32_t element) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return 0.0;
    if (id < SYSVAR_ID_END) return sysvar_read_fp(id, element);
    // An integer variable answers 0.0 here; the getters do not convert between types.
    return v->type == VAR_REAL && v->reals ? v->reals[element] : 0.0;
}

const char* var_get_string(int id, int64_t element) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element) || v->type != VAR_STR || !v->strs) return nullptr;
    if (id < SYSVAR_ID_END) {
        // The shared buffer is only a staging place. The value is stored into the element and the
        // element's own buffer is returned, so reading another variable does not overwrite it; a
        // later store to the same element can move or change it.
        static char text[EXPR_STR_CAP];
        sysvar_read_string(id, text, element);
        if (var_set_string(id, static_cast<int32_t>(element), text) != 0) return nullptr;
    }
    return v->strs[element];
}

int var_set_int(int id, int32_t element, int64_t value) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return -1;
    if (v->type == VAR_INT && v->ints) {
        v->ints[element] = value;
    } else if (v->type == VAR_REAL && v->reals) {
        // Integers beyond 2^53 are rounded: 9007199254740993 is stored as 9007199254740992.
        v->reals[element] = static_cast<double>(value);
    } else {
        // Reported, yet the result is still 0; only an element outside the variable gives -1. The
        // text setters answer -1 for both.
        vm_report_at(ERR_VAR_WRONG_TYPE);
    }
    return 0;
}

int var_set_fp(int id, int32_t element, double value) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return -1;
    if (v->type == VAR_INT && v->ints) {
        // The fraction is dropped, so 2.9 is stored as 2.
        v->ints[element] = arith_f2i(value);
    } else if (v->type == VAR_REAL && v->reals) {
        v->reals[element] = value;
    } else {
        vm_report_at(ERR_VAR_WRONG_TYPE);
    }
    return 0;
}

int var_set_string(int id, int32_t element, const char* text) {
    ScriptVar* v = var_at(id);
    if (!in_range(v, element)) return -1;
    if (v->type != VAR_STR || !v->strs) {
        vm_report_at(ERR_VAR_WRONG_TYPE);
        return -1;
    }
    // A null text is stored as an empty string.
    return store_bytes(v, element, text ? text : "", text ? std::strlen(text) : 0);
}

int var_set_string_n(int id, int32_t element, const char* bytes, int32_t n) {
    ScriptVar* v = var_at(id);
    // Callers check the element and type; this stays safe when one did not.
    if (!in_range(v, element) || v->type != VAR_STR || !v->strs || n < 0 || (n > 0 && !bytes)) return -1;
    // The length is taken from n, so zero bytes inside the data are stored, though readers that
    // use strlen stop at the first one.
    return store_bytes(v, element, bytes, size_t(n));
}

int var_set_string_checked(int id, int64_t element, const char* bytes, int32_t n) {
    ScriptVar* v = var_at(id);
    // Tested on the full 64-bit number, before the cast below. Element 4294967296 would otherwise
    // wrap to 0 and overwrite the first element; a number that passes is below VAR_ELEMENT_CAP and
    // fits int32.
    if (!in_range(v, element) || n < 0) return -1;
    if (v->type != VAR_STR) {
        vm_report_at(ERR_VAR_WRONG_TYPE);
        return -1;
    }
    return var_set_string_n(id, static_cast<int32_t>(element), bytes, n);
}
