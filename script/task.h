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
// Frees a task tree: every node below `root`, the root, and their tasks. The tree's teardown.
void task_free_tree(ObjNode* root);
// Points the task at script `number` (loading it on first use) and copies its arrays.
void task_use_script(TaskCtx* ctx, uint16_t number);

// The task state string: a printable text holding a task's block stacks, text mark, pc
// and script name (numbers as letters 'a' + nibble, most significant first), after the
// eight bytes 1-8. Its longest form: all three stacks at 63 entries and a name of
// TASK_STATE_NAME_MAX bytes.
constexpr int TASK_STATE_NAME_MAX = 262;
constexpr int TASK_STATE_MAX = 38 + 63 * (18 + 20 + 34) + TASK_STATE_NAME_MAX;
// Writes ctx's state string into `buffer` (TASK_STATE_MAX bytes, no NUL added) and
// returns its length; -1 for a null argument or depths outside 0..63. A name longer
// than TASK_STATE_NAME_MAX is cut there, as the parser reads it.
int task_state_format(char* buffer, const TaskCtx* ctx);
// Rebuilds ctx's stacks, text mark, pc and script from the `length` bytes of a state
// string; returns the characters used. A string that is not safe to hold (wrong header,
// a depth above 63, fields running past the text, a return script that does not exist,
// no script of that name) is reported (900000, or 102130 for the name) and gives 0 with
// ctx exactly as it was; -1 for a null argument. The caller points the task at its
// new script.
int task_state_parse(const char* text, size_t length, TaskCtx* ctx);

// A task that ended: it leaves the tree now and is freed (record and node) after the
// scheduler pass, never while its own handler runs.
void task_retire(ObjNode* node);
// Frees the tasks retired so far (after a pass, and when the script system resets).
void task_free_retired();
