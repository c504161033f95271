// Lines handed to the tokeniser come from scripts: any bytes, any comment state and any
// three references must tokenise without reading past the line or writing outside the
// variables. The first nine input bytes pick the state and the references over a small
// table (strings, integers, reals, short arrays, system and unknown ids); the rest is
// the line, cut at 1,023 bytes as the system command cuts it.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/err.h"
#include "core/quit.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/ui.h"
#include "script/tokenize.h"
#include "script/vars.h"
#include "script/vm.h"

namespace {

void shape(int id, VarType type, int32_t n) {
    ScriptVar* v = g_vars[id];
    v->dim_count = 1;
    v->dims[0] = n;
    if (type == VAR_INT) var_alloc_int(id, 0);
    if (type == VAR_REAL) var_alloc_fp(id, 0.0);
    if (type == VAR_STR) var_alloc_string(id, "", 0);
}

bool setup() {
    plat_ui_set(&g_fuzz_silent_ui);
    var_table_make(1010);
    shape(1000, VAR_STR, 64);
    shape(1001, VAR_INT, 64);
    shape(1002, VAR_REAL, 8);
    shape(1003, VAR_STR, 1);
    shape(1004, VAR_INT, 1);
    shape(0, VAR_INT, 16);  // a system variable: never written through a reference
    return true;
}

// Ids 995-1011 (system, user, beyond the table) or a wild one; elements near 0, near
// the arrays' ends, or the largest low half.
int64_t pick_ref(uint8_t id_byte, uint8_t elem_byte) {
    const uint64_t id = id_byte < 0xF0 ? 995 + id_byte % 17 : 0xFFFF0000u + id_byte;
    const uint64_t elem = elem_byte == 0xFF ? 0xFFFFFFFFu : elem_byte % 70;
    return static_cast<int64_t>((id << 32) | elem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    if (size < 9) return 0;
    const int64_t text = pick_ref(data[0], data[1]);
    const int64_t codes = pick_ref(data[2], data[3]);
    const int64_t state = pick_ref(data[4], data[5]);
    var_set_int(1001, data[6] % 64, data[7] & 1 ? data[8] : 0);
    var_set_int(1004, 0, data[7] & 2 ? 1 : 0);
    std::string line(reinterpret_cast<const char*>(data + 9), std::min<size_t>(size - 9, 1023));
    volatile int64_t n = svc_tokenize(line.c_str(), text, codes, state);
    (void)n;
    for (int i = 0; i < 16; ++i)
        if (g_vars[0]->ints[i] != 0) __builtin_trap();
    g_quit.store(0);
    g_vm_last_error = 0;
    err_reset_state();
    return 0;
}
