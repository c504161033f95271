// Writable system variables: what the assignment statement does with an element of
// an id below 1000. Script-supplied elements are checked before any write.
#include <cstring>

#include "core/tree.h"
#include "platform/arith.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/sysvar_internal.h"
#include "script/task.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {
// Returning -1 here lets the integer and string writers report and fail in one statement. The real
// writer does not use it and returns 0 for ids it does not handle.
int read_only() {
    vm_report_at(SYSVAR_ERR_READ_ONLY);
    return -1;
}
int wrong_type() {
    vm_report_at(SYSVAR_ERR_INDIRECT_TYPE);
    return -1;
}

// Press counts have no sign rule, so the value is stored as given whether the key is up or down. A
// slot out of range, including the -1 of a missing joystick, is ignored without a report.
void set_presses(int64_t slot, int64_t value) {
    if (sysvar_elem_in(slot, 0, SYSVAR_KEY_SLOTS - 1)) sysvar_host()->key_press[slot] = value;
}

// Operators 0-8 on an integer; a zero divisor leaves the value.
int64_t apply_int(int op, int64_t cur, int64_t v) {
    switch (op) {
        case 0: return v;
        case 1: return arith_add(cur, v);
        case 2: return arith_sub(cur, v);
        case 3: return arith_mul(cur, v);
        case 4: return arith_div(cur, v, cur);
        case 5: return arith_mod(cur, v, cur);
        case 6: return cur & v;
        case 7: return cur | v;
        case 8: return cur ^ v;
        // An unknown operator leaves the current value in place.
        default: return cur;
    }
}
}  // namespace

int sysvar_write_int(int id, int64_t e, int op, int64_t value) {
    const SysvarHost* h = sysvar_host();
    // The comma stores first and then returns 0. op plays no part in the key variables, so the
    // value replaces the counter whichever operator the script used.
    if (id >= 147 && id <= 275) return sysvar_store(g_sysvar_slot_map[id - 147], value), 0;
    if (id >= 276 && id <= 279) return sysvar_store(sysvar_joy_dir_slot(e, id - 276), value), 0;
    if (id >= 281 && id <= 409) return set_presses(g_sysvar_slot_map[(id - 281) & 0xFF], value), 0;
    if (id >= 410 && id <= 413) return set_presses(sysvar_joy_dir_slot(e, id - 410), value), 0;
    switch (id) {
        case 15:
            // Only the count scripts see: the list itself is its owner's, never freed or
            // read by this count.
            h->set_drop_count(static_cast<int32_t>(value));
            return 0;
        case 117:
        case 118:
        case 119:
        // These four events keep only the low byte, so 256 stores 0 and 257 stores 1; events 132,
        // 145 and 146 below receive the whole value.
        case 120: h->set_event(id, value & 0xFF); return 0;
        case 132:
        case 145:
        case 146: h->set_event(id, value); return 0;
        case 144:
            // Slot 0 is out of reach through this variable, as it is when read.
            if (e >= 1) sysvar_store(e, value);
            return 0;
        case 280: sysvar_store(sysvar_joy_button_slot(e), value); return 0;
        case 414: set_presses(sysvar_joy_button_slot(e), value); return 0;
        case 50: {
            int vid = 0;
            int32_t ve;
            ScriptVar* v = sysvar_indirect(e, &vid, &ve);
            if (!v || v->type != VAR_INT) return wrong_type();
            // The table entry for the operator does the arithmetic on the variable itself. An
            // operator outside 0-8 changes nothing and still counts as success.
            if (op >= 0 && op <= 8) g_var_assign_table[op].int_op(vid, ve, value);
            return 0;
        }
        case 53: {
            CallFrame* f = sysvar_frame();
            // A missing frame or a parameter beyond the call's count is skipped silently, unlike
            // the type mismatch of variable 50, which is reported.
            if (f && e >= 1 && e <= 16 && e <= f->arg_int_count) f->arg_int[e] = apply_int(op, f->arg_int[e], value);
            return 0;
        }
        default: return read_only();
    }
}

int sysvar_write_fp(int id, int64_t e, int op, double value) {
    if (id == 51) {
        int vid = 0;
        int32_t ve;
        ScriptVar* v = sysvar_indirect(e, &vid, &ve);
        if (!v || v->type != VAR_REAL) return wrong_type();
        // op is not consulted for the indirect real: the value replaces the element.
        var_set_fp(vid, ve, value);
        return 0;
    }
    if (id == 54) {
        CallFrame* f = sysvar_frame();
        if (!f || e < 1 || e > 16 || e > f->arg_real_count) return 0;
        // A reference into the frame, so each operator below changes the parameter itself.
        double& x = f->arg_real[e];
        switch (op) {
            case 0: x = value; break;
            case 1: x += value; break;
            case 2: x -= value; break;
            case 3: x *= value; break;
            case 4: x /= value; break;  // IEEE: a zero divisor gives an infinity or NaN
            default: break;
        }
    }
    return 0;  // other real system variables are left as they are
}

int sysvar_write_string(int id, int64_t e, const char* text) {
    switch (id) {
        case 52: {
            int vid = 0;
            int32_t ve;
            ScriptVar* v = sysvar_indirect(e, &vid, &ve);
            // The indirect target must already be a string variable; no conversion from other
            // types takes place.
            if (!v || v->type != VAR_STR) return wrong_type();
            var_set_string(vid, ve, text);
            return 0;
        }
        case 122:
        case 123: sysvar_host()->set_text(id - 122, text); return 0;
        // A path too long for the buffer is cut on a character boundary. Of the four working
        // folders that can be read, 128 and 131 can be assigned; 129 and 130 end in the read-only
        // report.
        case 128: sysvar_copy_text(g_layer_cwd, TREE_PATH_MAX, text); return 0;
        case 131: sysvar_copy_text(g_menu_cwd, TREE_PATH_MAX, text); return 0;
        default: return read_only();
    }
}
