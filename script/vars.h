// Script variables: one record per 16-bit id, arrays of one element type with up to
// eight dimensions. Ids below 1000 are system variables whose values the engine
// computes; their records still give type and shape.
//
// Minimal store for loading and argument decoding; the full store (element setters by
// operator, resize, group re-initialisation, system-variable readers) grows here.
#pragma once
#include <cstdint>

constexpr int VAR_DIM_CAP = 8;
constexpr int64_t VAR_ELEMENT_CAP = 4000000;
constexpr int SYSVAR_ID_END = 1000;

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
    uint16_t* caps;
};

extern ScriptVar** g_vars;
extern int32_t g_var_count;

// Shape from the record's dimensions; 0 or -1 after reporting.
int var_count_elements(int id);
int var_alloc_int(int id, int64_t value);
int var_alloc_fp(int id, double value);
int var_alloc_string(int id, const char* text, int32_t length);

int64_t var_get_int(int id, int32_t element);
double var_get_fp(int id, int32_t element);
const char* var_get_string(int id, int32_t element);
int var_set_int(int id, int32_t element, int64_t value);
int var_set_fp(int id, int32_t element, double value);
int var_set_string(int id, int32_t element, const char* text);

// Makes `count` zeroed records (ids 0 to count - 1); 0 or -1 after reporting 100010.
int var_table_make(int32_t count);
void var_table_free();
