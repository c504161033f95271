// The do-nothing entries every hook table starts from: a call does nothing, a run or a
// check returns 0 (passes), a query finds nothing.
#pragma once
#include <cstdint>

struct WindowRec;

void hook_none();
void hook_none_u32(uint32_t);
void hook_none_i32(int32_t);
void hook_none_window(WindowRec*);
int hook_ok();
int hook_ok_window(WindowRec*);
uint8_t hook_absent();  // 0
int64_t hook_zero();
