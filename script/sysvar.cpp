// The three system-variable readers. Every element a script supplies is checked
// against the array it indexes (key slots, joysticks, call and task parameters,
// command-line arguments, the indirect ids) before anything is read.
#include "script/sysvar.h"

#include <cstring>

#include "core/quit.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "core/tree.h"
#include "core/frame.h"
#include "core/window.h"
#include "platform/arith.h"
#include "platform/clock.h"
#include "script/expr.h"
#include "script/sched.h"
#include "script/sysvar_internal.h"
#include "script/task.h"
#include "script/vars.h"
#include "script/vm.h"

// Answers script reads of system variables by numeric id, with one reader each for integer, real
// and string results. Key and joystick id ranges are resolved ahead of the integer switch; other
// values come from the table behind sysvar_host(), the running task's frame and parameters, or
// engine globals. An element that fails its range check reads as 0, 0.0 or empty text, and the
// dropped-file name also reports an error. Indirect reads record the named variable as the
// evaluator's last operand. sysvar_store, which writes the hold counters read here, applies the
// same slot bounds.
uint32_t g_timer_stopped_at[SYSVAR_TIMER_COUNT];

namespace {
constexpr double k_pi = 3.141592653589793;

// Parameter k (1-16) of a list with `count` entries.
bool param_in(int64_t k, uint8_t count) { return k >= 1 && k <= 16 && k <= count; }
// The flags are zero-based while the values are one-based: parameter 1 has its flag in set[0] and
// its value in entry 1. param_in runs first, so k - 1 stays within the 16 flags.
bool given(const uint8_t* set, uint8_t count, int64_t k) { return param_in(k, count) && set[k - 1] != 0; }

// Gives the round of the innermost loop. Depth 1 reads loops[0] and depth 64 reads loops[63], so
// the upper bound is inclusive, unlike the call stack, which is indexed by the depth itself.
int64_t loop_round() {
    const TaskCtx* t = g_cur_task;
    if (!t || t->loop_depth <= 0 || t->loop_depth > BLOCK_STACK_CAP) return 0;
    const LoopEntry* l = t->loops[t->loop_depth - 1];
    return l ? l->round : 0;
}

int64_t timer(int i) {
    uint32_t now = g_timer_running[i] ? plat_time_ms() : g_timer_stopped_at[i];
    // Unsigned 32-bit subtraction keeps the elapsed time right when the tick counter wraps: a tick
    // of 16 less a paused total of 4294967280 gives 32. The result widens without a sign, so it is
    // never negative.
    return static_cast<uint32_t>(now - static_cast<uint32_t>(g_timer_paused_total[i]));
}

// k must be 0-7, which the caller ensures with e % 8. The order of the array is the numbering
// scripts see, with the day of the week at 3, before the hour.
int64_t time_field(const PlatLocalTime& t, int64_t k) {
    const int32_t f[8] = {t.year, t.month, t.day, t.day_of_week, t.hour, t.minute, t.second, t.millisecond};
    return f[k];
}

// The joystick slot helpers give -1 for a joystick that does not exist; that fails the range check
// here and reads as 0, so callers pass their result straight in.
int64_t hold(int64_t slot) {
    return sysvar_elem_in(slot, 0, SYSVAR_KEY_SLOTS - 1) ? sysvar_host()->key_hold[slot] : 0;
}
int64_t presses(int64_t slot) {
    return sysvar_elem_in(slot, 0, SYSVAR_KEY_SLOTS - 1) ? sysvar_host()->key_press[slot] : 0;
}

// window is not checked here: the callers derive it from ids that yield only 0-3. A window without
// a record reads as 0.
int64_t mouse(int window, bool y) {
    const WindowRec* w = g_windows[window];
    return w ? (y ? w->mouse_y : w->mouse_x) : 0;
}

// The user variable an indirect element names, made the evaluator's last operand.
const ScriptVar* indirect(int64_t element, int* id, int32_t* e) {
    const ScriptVar* v = sysvar_indirect(element, id, e);
    // A failed lookup leaves the evaluator's last operand as it was. *id may then be unset, since
    // sysvar_indirect fills it only for an id in range.
    if (v) {
        g_expr_var_id = static_cast<uint64_t>(*id);
        g_expr_var_index = *e;
    }
    return v;
}
}  // namespace

int32_t sysvar_copy_text(char* out, int32_t cap, const char* text) {
    if (cap <= 0) return 0;
    if (!text) text = "";
    int32_t n = 0;
    while (text[n] != '\0') {
        int step = sjis_char_len(text + n);
        // One byte of cap is kept for the NUL, and a character that does not fit is dropped whole.
        // With cap 4 and two double-byte characters, the second would need 4 bytes where 3 are
        // free, so the copy ends at 2.
        if (n + step > cap - 1) break;
        n += step;
    }
    std::memcpy(out, text, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

int64_t sysvar_read_int(int id, int64_t e) {
    const SysvarHost* h = sysvar_host();
    const CallFrame* f;
    if (id >= 147 && id <= 275) return hold(g_sysvar_slot_map[id - 147]);
    if (id >= 281 && id <= 408) return presses(g_sysvar_slot_map[id - 281]);
    // Gives the key's slot number rather than a counter; a script can use that number as the
    // element of variable 144.
    if (id >= 415 && id <= 542) return g_sysvar_slot_map[id - 415];
    // The element picks the joystick and the id picks the direction: id 277 with element 2 reads
    // slot 384 + 72 + 1 = 457.
    if (id >= 276 && id <= 279) return hold(sysvar_joy_dir_slot(e, id - 276));
    if (id >= 410 && id <= 413) return presses(sysvar_joy_dir_slot(e, id - 410));
    // The slot number belonging to a direction, such as 385 + 72 = 457 for id 544 and element 2.
    // It indexes no array, so the element is not range-checked.
    if (id >= 543 && id <= 546) return arith_add(SYSVAR_JOY_BASE + id - 543, arith_mul(SYSVAR_JOY_KEYS, e));
    switch (id) {
        case 0: {
            // Elements 0-7 are fields of the current time and 8-15 the same fields of the start
            // time: element 11 takes field 11 % 8 = 3 of the start time.
            if (!sysvar_elem_in(e, 0, 15)) return 0;
            PlatLocalTime t;
            (e < 8 ? h->local_time : h->start_time)(&t);
            return time_field(t, e % 8);
        }
        case 1:
            // Element 0 is the raw tick; elements 1-4 are the script timers, stored at 0-3.
            if (e == 0) return plat_time_ms();
            return sysvar_elem_in(e, 1, SYSVAR_TIMER_COUNT) ? timer(static_cast<int>(e - 1)) : 0;
        case 2: return h->os_code();
        case 3: return h->dx_version();
        case 4: return g_vm_sound_hooks.mode() > 0 ? 1 : 0;
        case 5:
        case 6:
        case 7: {
            PlatMemory m;
            h->memory(&m);
            return id == 5 ? int64_t(m.total) : id == 6 ? int64_t(m.load) : int64_t(m.available);
        }
        case 9: return g_folder_read_only;
        case 11: return g_project_cfg.debug_mode;
        case 13: return g_argc;
        case 15: return h->drop_count();
        case 48: return loop_round();
        case 49: return 999;
        case 50: {
            int vid;
            int32_t ve;
            // The element packs two numbers: 2000 * 4294967296 + 5 names element 5 of variable
            // 2000. A real value is converted to an integer, and a string variable reads as 0.
            const ScriptVar* v = indirect(e, &vid, &ve);
            if (!v) return 0;
            if (v->type == VAR_INT) return var_get_int(vid, ve);
            if (v->type == VAR_REAL) return arith_f2i(var_get_fp(vid, ve));
            return 0;
        }
        // Values are indexed by e directly because entry 0 of the frame arrays is unused. The
        // count bounds the read, but whether the parameter was actually given is what variable 57
        // tells.
        case 53: return (f = sysvar_frame()) && param_in(e, f->arg_int_count) ? f->arg_int[e] : 0;
        case 56:
            return (f = sysvar_frame()) && (given(f->arg_int_set, f->arg_int_count, e) ||
                                     given(f->arg_real_set, f->arg_real_count, e) ||
                                     given(f->arg_str_set, f->arg_str_count, e));
        case 57: return (f = sysvar_frame()) && given(f->arg_int_set, f->arg_int_count, e);
        case 58: return (f = sysvar_frame()) && given(f->arg_real_set, f->arg_real_count, e);
        case 59: return (f = sysvar_frame()) && given(f->arg_str_set, f->arg_str_count, e);
        case 60: return (f = sysvar_frame()) && param_in(e, f->res_int_count) ? f->res_int[e] : 0;
        case 63:
            return (f = sysvar_frame()) && (given(f->res_int_set, f->res_int_count, e) ||
                                     given(f->res_real_set, f->res_real_count, e) ||
                                     given(f->res_str_set, f->res_str_count, e));
        case 64: return (f = sysvar_frame()) && given(f->res_int_set, f->res_int_count, e);
        case 65: return (f = sysvar_frame()) && given(f->res_real_set, f->res_real_count, e);
        case 66: return (f = sysvar_frame()) && given(f->res_str_set, f->res_str_count, e);
        // Task parameters have no count, so the array size is the bound and element 0 is accepted
        // too.
        case 67: return g_cur_task && sysvar_elem_in(e, 0, PARAM_CAP - 1) ? g_cur_task->int_params[e] : 0;
        case 70: {
            int vid;
            int32_t ve;
            const ScriptVar* v = indirect(e, &vid, &ve);
            return v ? v->type : 0;
        }
        case 108: return ENGINE_VERSION;
        case 109: return static_cast<int64_t>(g_frame_count);
        case 110: return static_cast<int64_t>(g_pass_count);
        case 111: return timer(0);
        case 112:
        case 113:
        case 121: return sysvar_cfg_value(id);
        case 114: return h->desktop(0);
        case 115: return h->desktop(1);
        case 116: return h->desktop(2);
        case 117:
        case 118:
        case 119:
        case 120:
        case 132:
        case 145:
        case 146: return h->event(id);
        case 124: return g_kst_value;
        case 126: return g_task_root ? g_task_root->child_count : 0;
        // Window 0 answers to two ids on each axis, 133 and 134 for x and 138 and 139 for y; the
        // ids after each pair cover windows 1-3.
        case 133: return mouse(0, false);
        case 134: return mouse(0, false);
        case 135:
        case 136:
        case 137: return mouse(id - 134, false);
        case 138:
        case 139: return mouse(0, true);
        case 140:
        case 141:
        case 142: return mouse(id - 139, true);
        case 143: return sysvar_value_143();
        case 144: return e >= 1 ? hold(e) : 0;
        case 280: return hold(sysvar_joy_button_slot(e));
        case 414: return presses(sysvar_joy_button_slot(e));
        // Splits the element into joystick e / 32 and button e % 32. Element 70 is button 6 of
        // joystick 2, slot 384 + 4 + 6 + 72 = 466, the same slot whose hold counter variable 280
        // reads for element 70.
        case 547: return arith_add(SYSVAR_JOY_BASE + 4 + e % 32, arith_mul(SYSVAR_JOY_KEYS, e / 32));
        default: return 0;
    }
}

double sysvar_read_fp(int id, int64_t e) {
    const CallFrame* f;
    switch (id) {
        case 10: return k_pi;
        case 51: {
            int vid;
            int32_t ve;
            const ScriptVar* v = indirect(e, &vid, &ve);
            if (!v) return 0.0;
            // Integers beyond 2^53 in magnitude can lose their low digits in the conversion to
            // double.
            if (v->type == VAR_INT) return static_cast<double>(var_get_int(vid, ve));
            if (v->type == VAR_REAL) return var_get_fp(vid, ve);
            return 0.0;
        }
        case 54: return (f = sysvar_frame()) && param_in(e, f->arg_real_count) ? f->arg_real[e] : 0.0;
        case 61: return (f = sysvar_frame()) && param_in(e, f->res_real_count) ? f->res_real[e] : 0.0;
        case 68: return g_cur_task && sysvar_elem_in(e, 0, PARAM_CAP - 1) ? g_cur_task->fp_params[e] : 0.0;
        default: return 0.0;
    }
}

int sysvar_read_string(int id, char* buf, int64_t e) {
    constexpr int32_t cap = EXPR_STR_CAP;
    const CallFrame* f;
    // Emptied first, so a case that copies nothing, such as a failed range check, leaves an empty
    // string.
    buf[0] = '\0';
    switch (id) {
        case 12:
            if (g_argv && sysvar_elem_in(e, 0, SYSVAR_ARGV_SLOTS - 1)) sysvar_copy_text(buf, cap, g_argv[e]);
            break;
        case 14:
            // The range is tested on the 64-bit element before the cast, so a huge value cannot
            // wrap into a valid index. On failure the buffer is emptied again, whatever drop_name
            // left in it.
            if (e < 0 || e >= sysvar_host()->drop_count() ||
                !sysvar_host()->drop_name(static_cast<int32_t>(e), buf, cap)) {
                buf[0] = '\0';
                vm_report_at(EXPR_ERR_INDEX);
            }
            break;
        case 52: {
            int vid;
            int32_t ve;
            const ScriptVar* v = indirect(e, &vid, &ve);
            if (v && v->type == VAR_STR) sysvar_copy_text(buf, cap, var_get_string(vid, ve));
            break;
        }
        case 55:
            if ((f = sysvar_frame()) && param_in(e, f->arg_str_count)) sysvar_copy_text(buf, cap, f->arg_str[e]);
            break;
        case 62:
            if ((f = sysvar_frame()) && param_in(e, f->res_str_count)) sysvar_copy_text(buf, cap, f->res_str[e]);
            break;
        case 69:
            if (g_cur_task && sysvar_elem_in(e, 0, PARAM_CAP - 1)) sysvar_copy_text(buf, cap, g_cur_task->string_params[e]);
            break;
        case 103: sysvar_copy_text(buf, cap, g_game_dir); break;
        case 104: sysvar_copy_text(buf, cap, g_project_dir); break;
        case 105: sysvar_copy_text(buf, cap, g_save_dir); break;
        case 106: sysvar_copy_text(buf, cap, g_appdata_dir); break;
        case 107: sysvar_copy_text(buf, cap, g_documents_dir); break;
        case 122:
        case 123: sysvar_host()->text(id - 122, buf, cap); break;
        case 125:
            if (g_cur_task_node) sysvar_copy_text(buf, cap, g_cur_task_node->name);
            break;
        case 127:
            // The low byte of the element becomes a one-byte string: 321 & 0xFF is 65, which gives
            // "A". A multiple of 256 gives an empty string.
            buf[0] = static_cast<char>(e & 0xFF);
            buf[1] = '\0';
            break;
        case 128: sysvar_copy_text(buf, cap, g_layer_cwd); break;
        case 129: sysvar_copy_text(buf, cap, g_sound_cwd); break;
        case 130: sysvar_copy_text(buf, cap, g_task_cwd); break;
        case 131: sysvar_copy_text(buf, cap, g_menu_cwd); break;
        default: break;
    }
    // Host functions fill the buffer through their own code, so the last byte is forced to NUL
    // whichever case ran.
    buf[cap - 1] = '\0';
    return 0;
}

int64_t sysvar_value_143() { return 0; }

void sysvar_store(int64_t slot, int64_t value) {
    if (!sysvar_elem_in(slot, 0, SYSVAR_KEY_SLOTS - 1)) return;
    const SysvarHost* h = sysvar_host();
    bool down = h->key_down[slot] != 0;
    // The key's state at the moment of the write decides: storing -3 gives 0 while the key is down
    // and -3 while it is up.
    h->key_hold[slot] = down ? (value > 0 ? value : 0) : (value < 0 ? value : 0);
}
