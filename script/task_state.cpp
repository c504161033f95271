// The task state string: writing it, and reading it back into a scratch record that
// is committed only when the whole string is safe to hold.
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "platform/ascii.h"
#include "script/args.h"
#include "script/task.h"
#include "script/vm.h"

namespace {

// Deepest level a string may carry, in both directions: task_state_format refuses a task beyond
// it, and decode refuses a depth that would overrun the Scratch arrays sized by it.
constexpr int k_depth_max = BLOCK_STACK_CAP - 1;

struct Writer {
    char* out;
    int n = 0;
    // Writes `count` base-16 digits as 'a' to 'p', highest first: 47 (0x2F) in two letters is
    // "cp". Bits above the first digit are dropped. Writer knows no buffer size, so `out` must
    // have room for the whole string.
    void letters(uint32_t v, int count) {
        for (int k = count - 1; k >= 0; --k) out[n++] = char('a' + ((v >> (4 * k)) & 15));
    }
};

struct Reader {
    const char* text;
    size_t length;
    size_t at = 0;
    bool ok = true;
    // Undoes Writer::letters: "cp" gives 2 * 16 + 15 = 47. With too few bytes left it returns 0,
    // leaves `at` where it was and clears `ok`. Nothing sets `ok` again, so decode can read a run
    // of fields and test it once afterwards.
    uint32_t letters(int count) {
        if (length - at < size_t(count)) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        // Any byte is taken as a letter; the sum wraps like the stored words do.
        for (int k = 0; k < count; ++k) v = v * 16 + uint32_t(uint8_t(text[at + k]) - uint8_t('a'));
        at += size_t(count);
        return v;
    }
    uint8_t byte() { return uint8_t(letters(2)); }
};

// Everything a string rebuilds, decoded before the task is touched.
struct Scratch {
    int depth[3];  // if, call, loop
    IfEntry ifs[k_depth_max];
    CallFrame calls[k_depth_max];  // if_base, loop_base, ret_pc, ret_script only
    LoopEntry loops[k_depth_max];
    int32_t text_mark_1;
    int32_t pc;
    char name[TASK_STATE_NAME_MAX + 1];
};

bool read_depth(Reader& r, int* out) {
    const uint8_t d = r.byte();
    *out = d;
    return r.ok && d <= k_depth_max;
}

// 0 with `s` filled, or the code to report.
uint32_t decode(Reader& r, Scratch& s) {
    // The length is tested before each byte, so a short text is reported as damaged instead of
    // being read past its end. Passing also proves `at` = 8 lies within the text, which the
    // unsigned subtraction in Reader::letters relies on.
    for (int i = 0; i < 8; ++i)
        if (r.length <= size_t(i) || uint8_t(r.text[i]) != i + 1) return ERR_SAVE_DAMAGED;
    r.at = 8;
    if (!read_depth(r, &s.depth[0])) return ERR_SAVE_DAMAGED;
    for (int i = 0; i < s.depth[0]; ++i) {
        s.ifs[i].loop_depth = r.byte();
        s.ifs[i].head = int32_t(r.letters(8));
        s.ifs[i].end = int32_t(r.letters(8));
    }
    // `ok` comes first because the loop above may have run out of text and filled its entries with
    // zeros.
    if (!r.ok || !read_depth(r, &s.depth[1])) return ERR_SAVE_DAMAGED;
    for (int i = 0; i < s.depth[1]; ++i) {
        s.calls[i].if_base = r.byte();
        s.calls[i].loop_base = r.byte();
        s.calls[i].ret_pc = int32_t(r.letters(8));
        // The script index is written as eight letters but held in 16 bits, so the upper four are
        // stepped over; without this read the fields after it would shift.
        r.letters(4);
        const uint32_t script = r.letters(4);
        // A frame returning into a script that does not exist could never be resumed.
        if (r.ok && int64_t(script) >= int64_t(g_script_count)) return ERR_SAVE_DAMAGED;
        s.calls[i].ret_script = uint16_t(script);
    }
    if (!r.ok || !read_depth(r, &s.depth[2])) return ERR_SAVE_DAMAGED;
    for (int i = 0; i < s.depth[2]; ++i) {
        s.loops[i].if_depth = r.byte();
        s.loops[i].body = int32_t(r.letters(8));
        s.loops[i].end = int32_t(r.letters(8));
        s.loops[i].round = int32_t(r.letters(8));
        s.loops[i].count = int32_t(r.letters(8));
    }
    s.text_mark_1 = int32_t(r.letters(8));
    s.pc = int32_t(r.letters(8));
    uint32_t len = r.letters(8);
    if (!r.ok) return ERR_SAVE_DAMAGED;
    // Clamped before the copy so that the name and its terminator fit in Scratch. `at` then
    // advances by the clamped length, not the stored one.
    if (len > TASK_STATE_NAME_MAX) len = TASK_STATE_NAME_MAX;
    if (r.length - r.at < len) return ERR_SAVE_DAMAGED;
    std::memcpy(s.name, r.text + r.at, len);
    s.name[len] = 0;
    r.at += len;
    return 0;
}

// Entries up to each depth exist before anything is committed; new ones are zeroed.
template <class T>
bool ensure(T** stack, int depth) {
    // Existing entries are kept as they are. If an allocation fails, the ones already made stay in
    // their slots for a later call, and the task's depths have not changed yet.
    for (int i = 0; i < depth; ++i)
        if (!stack[i] && !(stack[i] = static_cast<T*>(std::calloc(1, sizeof(T))))) return false;
    return true;
}

}  // namespace

int task_state_format(char* buffer, const TaskCtx* ctx) {
    if (!buffer || !ctx) return -1;
    const int depth[3] = {ctx->if_depth, ctx->call_depth, ctx->loop_depth};
    for (int d : depth)
        if (d < 0 || d > k_depth_max) return -1;
    Writer w{buffer};
    for (int i = 0; i < 8; ++i) w.out[w.n++] = char(i + 1);
    static const IfEntry no_if{};
    static const CallFrame no_call{};
    static const LoopEntry no_loop{};
    w.letters(uint32_t(depth[0]), 2);
    for (int i = 0; i < depth[0]; ++i) {
        // A missing entry is written as zeros, because the reader expects exactly as many records
        // as the depth says: 18 letters for an if, 20 for a call, 34 for a loop.
        const IfEntry& e = ctx->ifs[i] ? *ctx->ifs[i] : no_if;
        w.letters(e.loop_depth, 2);
        w.letters(uint32_t(e.head), 8);
        w.letters(uint32_t(e.end), 8);
    }
    w.letters(uint32_t(depth[1]), 2);
    for (int i = 0; i < depth[1]; ++i) {
        const CallFrame& f = ctx->calls[i] ? *ctx->calls[i] : no_call;
        w.letters(f.if_base, 2);
        w.letters(f.loop_base, 2);
        w.letters(uint32_t(f.ret_pc), 8);
        w.letters(f.ret_script, 8);
    }
    w.letters(uint32_t(depth[2]), 2);
    for (int i = 0; i < depth[2]; ++i) {
        const LoopEntry& e = ctx->loops[i] ? *ctx->loops[i] : no_loop;
        w.letters(e.if_depth, 2);
        w.letters(uint32_t(e.body), 8);
        w.letters(uint32_t(e.end), 8);
        w.letters(uint32_t(e.round), 8);
        w.letters(uint32_t(e.count), 8);
    }
    w.letters(uint32_t(ctx->text_mark_1), 8);
    w.letters(uint32_t(ctx->pc), 8);
    const char* name =
        g_script_names && ctx->script < g_script_count && g_script_names[ctx->script] ? g_script_names[ctx->script] : "";
    size_t len = std::strlen(name);
    if (len > TASK_STATE_NAME_MAX) len = TASK_STATE_NAME_MAX;
    w.letters(uint32_t(len), 8);
    std::memcpy(w.out + w.n, name, len);
    // No terminator is added, so the returned length is what marks the end. With all stacks empty
    // and no name it is 8 + 3 * 2 + 3 * 8 = 38.
    return w.n + int(len);
}

// Returns the bytes consumed, -1 for a null argument, or 0 after reporting a failure. Text beyond
// the name is left unread.
int task_state_parse(const char* text, size_t length, TaskCtx* ctx) {
    if (!text || !ctx) return -1;
    auto* s = static_cast<Scratch*>(std::calloc(1, sizeof(Scratch)));
    if (!s) {
        vm_report(ERR_OUT_OF_MEMORY);
        return 0;
    }
    Reader r{text, length};
    const uint32_t code = decode(r, *s);
    if (code != 0) {
        std::free(s);
        vm_report(code);
        return 0;
    }
    int script = -1;
    // The running script is found by name, ignoring ASCII case, and the first match wins; its
    // index may differ from the one it had when the string was written.
    for (int i = 0; i < g_script_count && script < 0; ++i)
        if (g_script_names && g_script_names[i] && plat_ascii_iequal(g_script_names[i], s->name)) script = i;
    if (script < 0) {
        // Reported before the free, since the message uses the name held in the scratch record.
        vm_report(TASK_ERR_STATE_NO_SCRIPT, vm_cmd_name(SLOT_TASK_START), s->name);
        std::free(s);
        return 0;
    }
    // Last step that can fail, so it must stay ahead of the first write to a depth or entry.
    if (!ensure(ctx->ifs, s->depth[0]) || !ensure(ctx->calls, s->depth[1]) || !ensure(ctx->loops, s->depth[2])) {
        std::free(s);
        vm_report(ERR_OUT_OF_MEMORY);
        return 0;
    }
    // Committed whole: the entries keep what the string does not carry (a frame's
    // return line, parameters and results).
    ctx->if_depth = int8_t(s->depth[0]);
    // If and loop entries are replaced whole, unlike call frames, which take only the four decoded
    // fields.
    for (int i = 0; i < s->depth[0]; ++i) *ctx->ifs[i] = s->ifs[i];
    ctx->call_depth = int8_t(s->depth[1]);
    for (int i = 0; i < s->depth[1]; ++i) {
        CallFrame* f = ctx->calls[i];
        f->if_base = s->calls[i].if_base;
        f->loop_base = s->calls[i].loop_base;
        f->ret_pc = s->calls[i].ret_pc;
        f->ret_script = s->calls[i].ret_script;
    }
    ctx->loop_depth = int8_t(s->depth[2]);
    for (int i = 0; i < s->depth[2]; ++i) *ctx->loops[i] = s->loops[i];
    ctx->text_mark_1 = s->text_mark_1;
    ctx->pc = s->pc;
    ctx->script = uint16_t(script);
    const int used = int(r.at);
    std::free(s);
    return used;
}
