// Helpers shared by the control-flow statements: block entries made on demand, the
// depth guard, condition evaluation from a record, and jumps across scripts.
#pragma once
#include <cstdint>

#include "script/flow.h"

// Entry i (0-63) of a stack, made zeroed on first use and kept for the life of the
// task; null after reporting 100010.
IfEntry* flow_if_at(TaskCtx* t, int i);
LoopEntry* flow_loop_at(TaskCtx* t, int i);
CallFrame* flow_frame_at(TaskCtx* t, int i);

// Every depth byte within 0-63. Depths also arrive from labels, task state strings and
// saves; a byte beyond 63 (or negative) must never index a stack. Reports 101600 and
// returns false otherwise.
bool flow_depths_sane(const TaskCtx* t);

// Entries 0 to `depth` of the IF and LOOP stacks exist (a jump may land inside blocks
// that this task never opened). False after reporting 100010.
bool flow_make_entries(TaskCtx* t, int if_depth, int loop_depth);

// The integer value of an argument record with the evaluator of its kind. False after
// reporting a kind outside 1-4 or an expression outside the data section.
bool flow_eval_record(uint8_t slot, const ArgRec& r, int64_t* out);
// The same in real arithmetic, whatever the kind.
bool flow_eval_record_fp(uint8_t slot, const ArgRec& r, double* out);

// Continues the task at instruction `pc` of script `script`, loading that script and
// taking its arrays when it is not the running one.
void flow_jump(TaskCtx* t, uint16_t script, int32_t pc);

void flow_report_too_deep(uint8_t slot);
void flow_report_not_open(uint8_t slot, uint8_t block_slot);
