// The walk over the task tree, the command handler table, the paused executor and
// the debug four-corner gesture.
#include "script/sched.h"

#include <cstring>

#include "core/err.h"
#include "core/hook_defaults.h"
#include "core/input.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/sys.h"
#include "core/tree.h"
#include "core/window.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "script/args.h"
#define KV_CMD_LAYER_SCRIPT
#include "script/cmd_bind.h"

KV_CMD_LIST(KV_CMD_DECL_ROW)

namespace {
// Being constexpr, it lets both tables below get their contents by constant initialization, so
// start-up code in another module that reads them early already finds cmd_unknown and 1, not nulls
// and zeros.
template <class T, size_t N>
constexpr std::array<T, N> filled(T value) {
    std::array<T, N> a{};
    a.fill(value);
    return a;
}
}  // namespace

std::array<VmHandler, CMD_SLOT_COUNT> g_cmd_handler_table = filled<VmHandler, CMD_SLOT_COUNT>(cmd_unknown);
std::array<uint8_t, 128> g_cmd_option_table = filled<uint8_t, 128>(1);

// Set by task_run_tree as a task's turn comes up, even if the task then only waits. The walk does
// not clear it afterwards, and vm_exec_paused relies on it together with g_cur_instr.
TaskCtx* g_cur_task;
ObjNode* g_cur_task_node;
int32_t g_cur_instr;
uint8_t g_task_yield;
// A priority at which an interrupted walk picks up again; 0 means none. The first child at or
// below it clears it.
int64_t g_resume_mark;
int64_t g_debug_instr_count;
uint8_t g_corner_flags;

std::atomic<uint8_t> g_run_in_background{1};
std::atomic<uint8_t> g_script_paused{0};
// Meaningful only while g_timer_pause_sources is not 0; timer_switch then uses it as the current
// time.
uint64_t g_pause_start;
uint8_t g_timer_pause_sources;
uint8_t g_timer_running[4] = {1, 1, 1, 1};
// Holds the base tick from timers_set_bases plus the stopped and paused spans added since.
int32_t g_timer_paused_total[4];

namespace {
// Kept apart from the live table: a change here has no effect on dispatch until
// vm_fill_handler_table runs again.
VmHandler g_registered[CMD_SLOT_COUNT];
// The script system's own rows of the command list.
constexpr CmdBinding k_script_cmds[] = {KV_CMD_LIST(KV_CMD_BIND_ROW)};

int default_pump() {
    app_drain_messages();
    return g_running.load() != 0;
}
void default_sleep(uint32_t ms) { plat_sleep(ms); }
int default_running() { return g_running.load() != 0; }
// Without a window 0 the answer is active, so vm_update_pause does not pause a program that has no
// window.
uint8_t default_active() { return g_windows[0] ? g_windows[0]->active : 1; }
void default_logical_size(int32_t* w, int32_t* h) {
    *w = g_windows[0] ? g_windows[0]->width : g_project_cfg.width;
    *h = g_windows[0] ? g_windows[0]->height : g_project_cfg.height;
}
void default_cursor(int32_t* x, int32_t* y) { input_screen_cursor(x, y); }
void default_desktop(int32_t* w, int32_t* h) {
    *w = g_desktop_w;
    *h = g_desktop_h;
}
// As the script's own boxes: the cursor shows for it first.
int default_ask(const char* text, const char* caption) {
    input_cursor_show_request();
    input_cursor_apply();
    return plat_ui_ask_yes_no(caption, text, PLAT_UI_ICON_INFORMATION, false) ? 1 : 0;
}

const VmHost k_default_host = {default_pump,    default_sleep,  default_running,
                               default_active,  default_logical_size, default_cursor,
                               default_desktop, default_ask,    hook_none};

void fill_unknown() {
    g_cmd_handler_table.fill(cmd_unknown);
    vm_cmd_options_init();
}

// Samples the cursor once every 1024 instructions. The corners may be visited in any order and
// with no time limit, as each one just sets its bit and 1 + 2 + 4 + 8 = 15 completes the set. On a
// 1920x1080 desktop the bottom right corner is x >= 1911 and y >= 1071.
void gesture_check() {
    if (++g_debug_instr_count % 1024 != 0) return;
    int32_t x, y, w, h;
    g_vm_host.cursor_pos(&x, &y);
    g_vm_host.desktop_size(&w, &h);
    // An unknown desktop (a headless display reads 0x0) has no corners to visit.
    if (w <= 0 || h <= 0) return;
    if (x <= 8 && y <= 8)
        g_corner_flags |= 1;
    else if (x <= 8 && y >= h - 9)
        g_corner_flags |= 2;
    else if (x >= w - 9 && y <= 8)
        g_corner_flags |= 4;
    else if (x >= w - 9 && y >= h - 9)
        g_corner_flags |= 8;
    if (g_corner_flags != 15) return;
    // Cleared before asking, so after a No all four corners must be visited again.
    g_corner_flags = 0;
    if (g_vm_host.ask_yes_no("マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？",
                           "[デバッグ機能]") == 1)
        g_quit.store(1);
}

// Gives 0 only when scripts are paused and may not run in the background. It is evaluated for each
// instruction, so a pause takes hold at the next one, even in the middle of a task's turn.
int handler_index() { return (g_run_in_background.load() | (g_script_paused.load() == 0)) ? 1 : 0; }
}  // namespace

VmHost g_vm_host = k_default_host;

const VmHost* vm_host() { return &g_vm_host; }
void vm_set_host(const VmHost* host) { g_vm_host = host ? *host : k_default_host; }

int vm_register_cmd(int slot, VmHandler handler) {
    if (slot < 0 || slot >= CMD_SLOT_COUNT) return -1;
    // A script-layer slot counts as taken although g_registered is empty there, because the table
    // fill binds those rows itself. A null handler skips this check.
    if (handler && (g_registered[slot] || k_cmd_list[slot].layer == CMD_LAYER_SCRIPT)) {
        err_report_fmt_noloc(ERR_CMD_REGISTERED_TWICE, 1, int32_t(slot));
        return -1;
    }
    g_registered[slot] = handler;
    return 0;
}

int vm_register_cmds(std::span<const CmdBinding> rows) {
    int r = 0;
    // Carries on after a refusal, so the remaining rows are still registered and every clash is
    // reported.
    for (const CmdBinding& b : rows)
        if (vm_register_cmd(b.slot, b.handler) != 0) r = -1;
    return r;
}

void vm_replace_cmd(int slot, VmHandler handler) {
    if (slot >= 0 && slot < CMD_SLOT_COUNT) g_registered[slot] = handler;
}

void vm_fill_handler_table() {
    g_cmd_handler_table.fill(cmd_unknown);
    for (const CmdBinding& b : k_script_cmds) g_cmd_handler_table[b.slot] = b.handler;
    for (int slot = 0; slot < CMD_SLOT_COUNT; ++slot)
        if (g_registered[slot]) g_cmd_handler_table[slot] = g_registered[slot];
}

int task_apply_text_reset(TaskCtx* ctx) {
    if (ctx->text_reset) {
        ctx->text_reset = 0;
        g_vm_host.text_buf_reset();
    }
    return 0;
}

// Walks the children from the last position to the first and descends into groups on the way. A
// task that is due runs instruction after instruction until a handler returns a non-zero low byte
// or the program quits.
int task_run_tree(ObjNode* node) {
    if (!node) return 0;
    int32_t n = node->child_count;
    if (n < 1) return 0;
    // The count is taken once: children added or removed during the walk shift the
    // positions that remain, exactly as the running order has always behaved.
    for (int32_t p = n; p >= 1; --p) {
        ObjNode* child = tree_child_at(node, p);
        if (!child) continue;
        // With a mark of 50, children of priority 80 and 60 are skipped; the first at 50 or below
        // clears the mark, and everything after it is walked normally. Nested calls share the
        // mark.
        if (g_pass_again == 0 && g_resume_mark != 0) {
            if (child->priority > g_resume_mark) continue;
            g_resume_mark = 0;
        }
        auto* ctx = static_cast<TaskCtx*>(child->payload);
        // The two switches need a common bit. A group that fails this hides its whole subtree.
        if (!ctx || (ctx->run_switch_1 & ctx->run_switch_2) == 0) continue;
        if (child->is_group) {
            task_run_tree(child);
            continue;
        }
        g_cur_task = ctx;
        g_cur_task_node = child;
        ctx->pass_stamp = static_cast<int64_t>(g_pass_count);
        task_apply_text_reset(ctx);
        // Counted down before the test below: a wait of 3 sits out two turns and runs in the
        // third.
        if (ctx->wait_frames != 0) --ctx->wait_frames;
        // Signed difference: a wake time set just before the 32-bit clock wraps still ends.
        if (ctx->wake_time != 0 && plat_ticks_diff(plat_time_ms(), ctx->wake_time) >= 0) ctx->wake_time = 0;
        if (ctx->wait_frames != 0 || ctx->wake_time != 0) continue;
        g_task_yield = 0;
        // Skips only the instructions: the rest of the walk still stamps tasks and counts their
        // waits down.
        if (g_quit.load()) continue;
        for (;;) {
            int32_t i = ctx->pc;
            if (i < 0 || i >= ctx->instr_count) {
                // Past the last instruction (or a task on a script that never loaded):
                // there is no handler to call; the task ends its turn with an error.
                if (i > 0 && i - 1 < ctx->instr_count) g_cur_instr = i - 1;
                vm_report_at(VM_ERR_PC_RANGE);
                g_task_yield = 1;
                break;
            }
            // Advanced before the call, so a handler that sets pc itself has the last word.
            ctx->pc = i + 1;
            g_cur_instr = i;
            int32_t r = ctx->handlers[handler_index()][i]();
            // Only the low byte counts: -1 becomes 255 and ends the turn, 0 goes on to the next
            // instruction.
            g_task_yield = static_cast<uint8_t>(r);
            if (g_debug_mode) gesture_check();
            if (g_quit.load() || g_task_yield != 0) break;
        }
    }
    return 0;
}

// Holds the calling thread until the pause ends, then runs the current instruction through the
// normal row. It returns 1, ending the turn, on quit.
int32_t vm_exec_paused() {
    while (g_script_paused.load() == 1) {
        vm_update_pause();
        // Every cycle: on the frame thread this is the main thread's turn at the
        // messages that can make the window active again.
        if (!g_vm_host.pump_messages()) return 1;
        if (!g_vm_host.running() || g_quit.load()) return 1;
        if (g_script_paused.load() != 1) break;
        g_vm_host.pause_sleep(10);
    }
    // Read afresh, since a new pause may have begun; index 0 must not be called from here, as the
    // scripts are still held.
    int idx = handler_index();
    TaskCtx* t = g_cur_task;
    if (idx == 0 || !t || g_cur_instr < 0 || g_cur_instr >= t->instr_count) return 1;
    return t->handlers[idx][g_cur_instr]();
}

void vm_update_pause() {
    if (g_run_in_background.load()) {
        g_script_paused.store(0);
        return;
    }
    uint8_t active = g_vm_host.window0_active();
    if (active == 0 && g_script_paused.load() == 0)
        vm_pause();
    else if (active == 1 && g_script_paused.load() == 1)
        vm_resume();
}

void timers_pause_begin(uint8_t source) {
    EngineLock lock(0);
    if (g_timer_pause_sources == 0) g_pause_start = plat_time_ms();
    g_timer_pause_sources |= source;
}

// If the window holds the timers from 1000 to 1500 and the service from 1200 to 2000, the first
// end adds nothing and the second adds 1000. Ending a source that holds nothing is ignored.
void timers_pause_end(uint8_t source) {
    EngineLock lock(0);
    if (!(g_timer_pause_sources & source)) return;
    g_timer_pause_sources &= static_cast<uint8_t>(~source);
    // Overlapping pauses count their union once: the span is added when the last ends.
    if (g_timer_pause_sources != 0) return;
    // Stopped timers are left out: timer_switch adds their whole standstill when they start again.
    // Unsigned arithmetic keeps the span right across a clock wrap.
    uint32_t span = plat_time_ms() - static_cast<uint32_t>(g_pause_start);
    for (int t = 0; t < 4; ++t)
        if (g_timer_running[t])
            g_timer_paused_total[t] = static_cast<int32_t>(static_cast<uint32_t>(g_timer_paused_total[t]) + span);
    g_pause_start = 0;
}

// Takes lock 0 and then calls timers_pause_begin, which takes it again, so the lock has to be
// re-entrant.
void vm_pause() {
    EngineLock lock(0);
    if (g_script_paused.load() == 0) {
        g_script_paused.store(1);
        timers_pause_begin(TIMER_PAUSE_WINDOW);
    }
}

void vm_resume() {
    EngineLock lock(0);
    if (g_script_paused.load() == 0) return;
    g_script_paused.store(0);
    timers_pause_end(TIMER_PAUSE_WINDOW);
}

int32_t vm_nop() { return 0; }

int32_t cmd_unknown() {
    vm_report(VM_ERR_UNKNOWN_CMD);
    return -1;
}

int32_t cmd_cmd_options() {
    if (arg_fetch(SLOT_CMD_OPTIONS) != 0) return -1;
    // Argument k sets option k - 2, so 3 to 123 reach options 1 to 121. Omitted arguments leave
    // their option as it was.
    for (int k = 3; k <= 123; ++k)
        if (arg_has(uint8_t(k))) g_cmd_option_table[k - 2] = static_cast<uint8_t>(arg_int(uint8_t(k)));
    return 0;
}

int32_t cmd_argcheck_15() { return arg_fetch(SLOT_ARGCHECK_15) != 0 ? -1 : 0; }
int32_t cmd_argcheck_88() { return arg_fetch(SLOT_ARGCHECK_88) != 0 ? -1 : 0; }
int32_t cmd_args_only_99() { return arg_fetch(SLOT_ARGS_ONLY_99) != 0 ? -1 : 0; }
int32_t cmd_args_only_101() { return arg_fetch(SLOT_ARGS_ONLY_101) != 0 ? -1 : 0; }

void vm_cmd_options_init() { g_cmd_option_table.fill(1); }

// Also drops registered handlers and host entries, so their owners must install them again and the
// handler table must be refilled before scripts run.
void vm_reset_scheduler() {
    task_free_retired();
    fill_unknown();
    for (auto& h : g_registered) h = nullptr;
    g_cur_task = nullptr;
    g_cur_task_node = nullptr;
    g_cur_instr = 0;
    g_task_yield = 0;
    frame_passes_reset();
    g_resume_mark = 0;
    g_debug_instr_count = 0;
    g_corner_flags = 0;
    g_run_in_background.store(1);
    g_script_paused.store(0);
    g_pause_start = 0;
    g_timer_pause_sources = 0;
    for (int t = 0; t < 4; ++t) {
        g_timer_running[t] = 1;
        g_timer_paused_total[t] = 0;
    }
    g_vm_host = k_default_host;
}

// The walk goes on reading a task's context after its handler returns, so retired tasks may be
// freed only once the whole walk is over.
int64_t vm_frame_pass() {
    const int64_t r = task_run_tree(g_task_root);
    // Tasks ended in this pass go now that no handler of theirs runs.
    task_free_retired();
    return r;
}
