/*
 * Stateless stubs with differing signatures, so a table slot can be called without a null test.
 */
#include "core/hook_defaults.h"

void hook_none() {}
void hook_none_u32(uint32_t) {}
void hook_none_i32(int32_t) {}
void hook_none_window(WindowRec*) {}
int hook_ok() { return 0; }
int hook_ok_window(WindowRec*) { return 0; }
uint8_t hook_absent() { return 0; }
int64_t hook_zero() { return 0; }
