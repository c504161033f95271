// Script variables: one record per 16-bit id, arrays of one element type with up to
// eight dimensions, row-major (the last index varies fastest). Ids below 1000 are
// system variables whose values the engine computes; their records still give type
// and shape.
//
// An element number outside a variable is never an error: getters answer 0, 0.0 or
// null, setters and the assignment callbacks do nothing.
#pragma once
#include <cstdint>

constexpr int VAR_DIM_CAP = 8;
constexpr int64_t VAR_ELEMENT_CAP = 4000000;
constexpr int SYSVAR_ID_END = 1000;
constexpr int VAR_ASSIGN_COUNT = 18;  // 0-8 integer targets, 9-17 real targets

enum VarType : uint8_t { VAR_NONE = 0, VAR_INT = 1, VAR_REAL = 2, VAR_STR = 3 };

struct ScriptVar {
    uint8_t kind;  // group 1-4
    uint8_t type;
    uint8_t dim_count;
    int32_t dims[VAR_DIM_CAP];
    int64_t count;
    int64_t* ints;
    double* reals;
    char** strs;
    uint16_t* caps;  // bytes of each string buffer
};

extern ScriptVar** g_vars;
extern int32_t g_var_count;
// Changes whenever the table of records is made or freed: a record pointer kept from
// another generation must be looked up again.
extern uint32_t g_var_table_gen;

// The record of `id`, or null for an id outside the table.
inline ScriptVar* var_at(int64_t id) {
    return (g_vars && id >= 0 && id < g_var_count) ? g_vars[id] : nullptr;
}

// Makes `count` zeroed records (ids 0 to count - 1); 0 or -1 after reporting 100010.
int var_table_make(int32_t count);
void var_table_free();

// Checks the record's shape and stores its element count; 0 or -1 after reporting
// 101100 (with the limit) or 101110. A refused shape leaves count as it was.
int var_count_elements(int id);
// Give the variable its type and fill every element; the arrays of its earlier type
// are released, so only arrays matching type and count exist. The dimensions are set
// in the record first; a refused shape or a failed allocation leaves type, count and
// elements as they were (callers restore the dimensions they wrote).
int var_alloc_int(int id, int64_t value);
int var_alloc_fp(int id, double value);
int var_alloc_string(int id, const char* text, int32_t length);
// One-dimensional resize to n elements (new elements 0, 0.0 or empty); 0 or -1.
int var_resize_1d(int id, int64_t n);
// Group re-initialisation from the definition records (key -1 only); 0 or -1.
int var_reinit_kinds(int key, uint32_t int_mask, uint32_t real_mask, uint32_t str_mask);

int64_t var_get_int(int id, int32_t element);
double var_get_fp(int id, int32_t element);
// Null outside the variable or when it is not a string; system variables are read
// into their element first. Callers check the null.
const char* var_get_string(int id, int64_t element);
int var_set_int(int id, int32_t element, int64_t value);
int var_set_fp(int id, int32_t element, double value);
int var_set_string(int id, int32_t element, const char* text);
// n bytes and a NUL, for an element the caller has checked; 0 or -1 (100010).
int var_set_string_n(int id, int32_t element, const char* bytes, int32_t n);
// -1 outside (no report); 101140 for a variable that is not a string; else the bytes.
int var_set_string_checked(int id, int64_t element, const char* bytes, int32_t n);

// The assignment callbacks: (id, element, value) for the integer (0-8) and real (9-17)
// operators set, add, subtract, multiply, divide, remainder, and, or, exclusive or.
using VarAssignInt = void (*)(int id, int32_t element, int64_t value);
using VarAssignFp = void (*)(int id, int32_t element, double value);
struct VarAssign {
    VarAssignInt int_op;
    VarAssignFp fp_op;
};
extern const VarAssign g_var_assign_table[VAR_ASSIGN_COUNT];
