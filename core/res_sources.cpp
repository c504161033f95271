// The sources of names other than loose files. The image cache's name lists and the
// files received from the compiler link are later steps: until their modules set their
// entries of g_res_sources, both sources are empty and find nothing.
#include "core/err.h"
#include "core/pack.h"
#include "core/res.h"

namespace {
int no_preloaded(ResFile*, const char*) { return 0; }
int no_linked(ResFile*, const char*) { return 0; }
int no_linked_read(ResFile* rec) {
    rec->data = nullptr;
    rec->size = 0;
    return -3;
}
// Constant, so the table holds it before any code of the process runs.
constexpr ResSourceTable k_default_sources = {no_preloaded, no_linked, res_find_in_pack, fio_read_pack_entry,
                                              no_linked_read};
}  // namespace

ResSourceTable res_default_sources() { return k_default_sources; }

ResSourceTable g_res_sources = k_default_sources;

int res_find_preloaded(ResFile* rec, const char* name) {
    if (g_res_sources.find_preloaded(rec, name) <= 0) return 0;
    rec->source = RES_SRC_PRELOADED;
    return 4;
}

int res_find_linked(ResFile* rec, const char* name) {
    if (g_res_sources.find_linked(rec, name) <= 0) return 0;
    rec->source = RES_SRC_LINKED;
    return 3;
}

int res_find_pack(ResFile* rec, const char* name) {
    const int r = g_res_sources.find_in_pack(name, rec);
    if (r < 0) return -2;
    if (r == 0) return 0;
    rec->source = RES_SRC_PACK;
    return 2;
}

int res_read_linked(ResFile* rec) { return g_res_sources.read_linked(rec); }
