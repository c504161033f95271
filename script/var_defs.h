// The variable definition records of "ksbin\ksv.kbn", read one by one. The file holds
// a record count (u16 at offset 8), then the records: class u8, kind u8, script u16,
// id u16, type u8, dimension count u8, that many dimensions (i32 each), then by type
// the initial value: an i64 (1), a double (2) or a u16 length and that many bytes of
// string expression (3); other types carry no value. The loader, start-up and the
// group re-initialisation all read the records through this one reader.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "script/vars.h"

struct VarDefRec {
    uint8_t cls, kind;
    uint16_t script, id;
    uint8_t type, dims;
    int32_t dim[VAR_DIM_CAP];  // zero beyond dims
    int64_t ival;              // type 1
    double fval;               // type 2
    const uint8_t* expr;       // type 3: points into the file's bytes
    uint16_t expr_len;
};

struct VarDefReader {
    ByteReader r;
    uint32_t left;  // records not yet read
};

enum VarDefStep : int {
    VAR_DEF_END = 0,              // every record read
    VAR_DEF_RECORD = 1,           // *d holds the next record
    VAR_DEF_DAMAGED = -1,         // the count or a record runs past the file
    VAR_DEF_TOO_MANY_DIMS = -2,   // a record with more than VAR_DIM_CAP dimensions
};

VarDefReader var_defs_open(const uint8_t* data, size_t size);
// The next record. Callers stop at the first result that is not VAR_DEF_RECORD.
VarDefStep var_defs_next(VarDefReader* reader, VarDefRec* d);
