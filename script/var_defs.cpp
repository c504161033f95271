// The one reader of the variable definition records.
#include "script/var_defs.h"

// Moves the byte reader to offset 8, takes the record count, then hands out one record per call
// until the count is spent. Opening reports nothing itself: a failed read stays in r.ok, where the
// first var_defs_next finds it.
VarDefReader var_defs_open(const uint8_t* data, size_t size) {
    VarDefReader reader{ByteReader(data, size), 0};
    reader.r.seek(8);
    reader.left = reader.r.u16();
    return reader;
}

VarDefStep var_defs_next(VarDefReader* reader, VarDefRec* d) {
    ByteReader& r = reader->r;
    if (!r.ok) return VAR_DEF_DAMAGED;
    if (reader->left == 0) return VAR_DEF_END;
    *d = VarDefRec{};
    d->cls = r.u8();
    d->kind = r.u8();
    d->script = r.u16();
    d->id = r.u16();
    d->type = r.u8();
    d->dims = r.u8();
    // Must precede the loop below, since a ninth dimension would be written past dim.
    if (d->dims > VAR_DIM_CAP) {
        r.ok = false;  // nothing after it can be located
        return VAR_DEF_TOO_MANY_DIMS;
    }
    for (int k = 0; k < d->dims; ++k) d->dim[k] = r.i32();
    if (d->type == 1) d->ival = r.i64();
    if (d->type == 2) d->fval = r.f64();
    if (d->type == 3) {
        d->expr_len = r.u16();
        d->expr = r.take(d->expr_len);
    }
    // *d may be partly filled here.
    if (!r.ok) return VAR_DEF_DAMAGED;
    --reader->left;
    return VAR_DEF_RECORD;
}
