// The task scheduler, the command handler table and the pause of scripts while the
// main window is inactive.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "core/frame.h"
#include "script/task.h"

struct ObjNode;

// What the scheduler needs from the window, input and dialog code. The defaults use
// the main loop's message drain, window 0's record, the clock, the screen's cursor and
// desktop size and the engine's message box; tests install doubles.
struct VmHost {
    // Takes the calling thread's pending window messages; 0 when a quit message came.
    // Off the main thread (frame-thread mode) it must give the main thread its turn at
    // the messages, or an inactive window could never become active again.
    int (*pump_messages)();
    void (*pause_sleep)(uint32_t ms);
    // 1 while the program's loop runs (0 after a quit message).
    int (*running)();
    uint8_t (*window0_active)();
    void (*window0_logical_size)(int32_t* w, int32_t* h);
    void (*cursor_pos)(int32_t* x, int32_t* y);  // desktop coordinates; -1, -1 unknown
    void (*desktop_size)(int32_t* w, int32_t* h);
    // A yes/no box owned by window 0, Yes its default button; 1 for yes.
    int (*ask_yes_no)(const char* text, const char* caption);
    // Clears the message text buffer (before a task's turn after a text end).
    void (*text_buf_reset)();
};
// The services in use; an owner replaces its own entries (e.g. the text module sets
// text_buf_reset), tests replace the whole table with vm_set_host.
extern VmHost g_vm_host;
const VmHost* vm_host();
// Copies a whole table in; nullptr restores the defaults.
void vm_set_host(const VmHost* host);

// cmd_unknown in every slot and 1 in every option until filled.
extern std::array<VmHandler, CMD_SLOT_COUNT> g_cmd_handler_table;
extern std::array<uint8_t, 128> g_cmd_option_table;
// Every command option back to 1 (the start-up table builder).
void vm_cmd_options_init();

extern TaskCtx* g_cur_task;
extern ObjNode* g_cur_task_node;
extern int32_t g_cur_instr;
extern uint8_t g_task_yield;
extern int64_t g_resume_mark;
extern int64_t g_debug_instr_count;
extern uint8_t g_corner_flags;

extern std::atomic<uint8_t> g_run_in_background;
extern std::atomic<uint8_t> g_script_paused;
extern uint64_t g_pause_start;
extern uint8_t g_timer_running[4];
extern int32_t g_timer_paused_total[4];
// Who holds the script timers paused: the window pause and the timers-pause service.
// The timers stand still from the first begin to the last end, counted once.
enum : uint8_t { TIMER_PAUSE_WINDOW = 1, TIMER_PAUSE_SERVICE = 2 };
extern uint8_t g_timer_pause_sources;
void timers_pause_begin(uint8_t source);
void timers_pause_end(uint8_t source);

// The handler table follows the command list (script/cmd_list.h): the script system's
// rows are bound by vm_fill_handler_table itself; the other layers register theirs.
struct CmdBinding {
    uint8_t slot;
    VmHandler handler;
};
// Registers a handler for its slot; the table takes it at its next fill (when the
// command table loads). A slot that already has one is refused with fatal error
// ERR_CMD_REGISTERED_TWICE and keeps the first: two owners of one command are a fault of
// the build, shown at start-up. 0, or -1 when refused. Null unregisters.
int vm_register_cmd(int slot, VmHandler handler);
// A layer's rows at once: 0, or -1 when any was refused.
int vm_register_cmds(std::span<const CmdBinding> rows);
// Test doubles: puts `handler` on the slot whatever it held (null unregisters).
void vm_replace_cmd(int slot, VmHandler handler);
// All 121 entries: cmd_unknown, then the script system's rows, then the registered
// handlers (which win over a script row: test doubles stand in for statements).
void vm_fill_handler_table();

int task_run_tree(ObjNode* node);
int task_apply_text_reset(TaskCtx* ctx);
int32_t vm_exec_paused();
void vm_update_pause();
void vm_pause();
void vm_resume();

int32_t vm_nop();
int32_t cmd_unknown();
int32_t cmd_cmd_options();
int32_t cmd_argcheck_15();
int32_t cmd_argcheck_88();

// One script pass over the task tree (the frame step's hook).
int64_t vm_frame_pass();

// Back to the start-up state of every scheduler and pause variable (tests, restart).
void vm_reset_scheduler();
