// Stand-in until pack files land: an empty registry.
#include "core/pack.h"

int pack_registry_build() { return 0; }
int res_find_in_pack(const char*, ResFile*) { return 0; }
int fio_read_pack_entry(const char*, ResFile*) { return -3; }
