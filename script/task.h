// A running script task: the payload of a task-tree node.
#pragma once
#include <cstdint>

#include "script/vm.h"

struct ObjNode;

constexpr int BLOCK_STACK_CAP = 64;
constexpr int PARAM_CAP = 17;  // entries 1-16 used

struct IfEntry {
    uint8_t loop_depth;
    int32_t head;
    int32_t end;
};

struct LoopEntry {
    uint8_t if_depth;
    int32_t body;
    int32_t end;
    int64_t round;
    int64_t count;  // -1: until a break
};

struct CallFrame {
    uint8_t if_base;
    uint8_t loop_base;
    int32_t ret_pc;
    uint16_t ret_script;
    int32_t ret_line;
    int64_t arg_int[PARAM_CAP];
    double arg_real[PARAM_CAP];
    char* arg_str[PARAM_CAP];
    int64_t res_int[PARAM_CAP];
    double res_real[PARAM_CAP];
    char* res_str[PARAM_CAP];
    uint8_t arg_int_count, arg_int_set[16];
    uint8_t arg_real_count, arg_real_set[16];
    uint8_t arg_str_count, arg_str_set[16];
    uint8_t res_int_count, res_int_set[16];
    uint8_t res_real_count, res_real_set[16];
    uint8_t res_str_count, res_str_set[16];
};

struct TaskCtx {
    int64_t pass_stamp;
    uint8_t is_protected;  // only "SYSTEM"
    uint8_t text_reset;
    int32_t text_mark_1;
    int32_t text_mark_2;
    uint8_t run_switch_1;
    uint8_t run_switch_2;
    int32_t wait_frames;
    uint32_t wake_time;
    int32_t pc;
    // Copies of the running script's arrays (refreshed whenever `script` changes).
    VmHandler** handlers;
    int16_t* operands;
    uint8_t* arg_counts;
    ArgRec** args;
    uint8_t* data;
    int32_t* lines;
    int32_t instr_count;  // bounds pc: a task never runs past its script
    uint32_t data_size;   // bounds every expression read from `data`
    uint16_t script;
    int8_t if_depth;
    IfEntry* ifs[BLOCK_STACK_CAP];
    int8_t call_depth;
    CallFrame* calls[BLOCK_STACK_CAP];
    int8_t loop_depth;
    LoopEntry* loops[BLOCK_STACK_CAP];
    int64_t int_params[PARAM_CAP];
    double fp_params[PARAM_CAP];
    char* string_params[PARAM_CAP];
};

// A zero-filled TaskCtx with entry 0 of each block stack, both run switches 1, as the
// node's payload; null for a null node or when memory runs out (100010 reported).
TaskCtx* tree_attach_task(ObjNode* node);
// Frees a task record and everything it owns (never the running task's).
void task_free(TaskCtx* ctx);
// Points the task at script `number` (loading it on first use) and copies its arrays.
void task_use_script(TaskCtx* ctx, uint16_t number);
