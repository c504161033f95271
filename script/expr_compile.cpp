// Translation of numeric expressions into a flat list of operations with their
// context (integer or real) decided once, literals in place, and a literal right
// operand folded into its operator; a switch runs them on a small local stack.
#include "script/expr_compile.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/arith.h"
#include "platform/bytes.h"
#include "script/expr_internal.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vars.h"

namespace {

// Builder::push enforces this limit while translating, so the run loop pushes without any bounds
// test of its own.
constexpr int k_stack = 64;  // deeper expressions are left to the evaluator
// Sizes the three per-list arrays in Builder; a seventeenth nested list makes the translation fail
// rather than write past them.
constexpr int k_depth = 16;  // open index lists

enum Code : uint8_t {
    X_LIT,      // push imm (already in the context's form)
    X_VAR_I,    // push element 0 of id
    X_VAR_F,
    X_OPEN,     // check id's record, push the index list's placeholder
    X_CLOSE_I,  // n indexes -> element of id, pushed
    X_CLOSE_F,
    X_REF,      // check id's record, push 0
    X_NEG_I,
    X_NEG_F,
    // Integer binary operators, then the same with a literal right operand.
    X_ADD, X_SUB, X_MUL, X_DIV, X_MOD, X_BAND, X_BOR, X_BXOR, X_EQ, X_NE, X_GT, X_LT, X_GE, X_LE, X_LAND, X_LOR,
    X_ADD_K, X_SUB_K, X_MUL_K, X_DIV_K, X_MOD_K, X_BAND_K, X_BOR_K, X_BXOR_K, X_EQ_K, X_NE_K, X_GT_K, X_LT_K,
    X_GE_K, X_LE_K, X_LAND_K, X_LOR_K,
    X_ADD_V, X_SUB_V, X_MUL_V, X_DIV_V, X_MOD_V, X_BAND_V, X_BOR_V, X_BXOR_V, X_EQ_V, X_NE_V, X_GT_V, X_LT_V,
    X_GE_V, X_LE_V, X_LAND_V, X_LOR_V,
    // A variable operand and a literal: push the variable combined with the literal.
    X_ADD_VK, X_SUB_VK, X_MUL_VK, X_DIV_VK, X_MOD_VK, X_BAND_VK, X_BOR_VK, X_BXOR_VK, X_EQ_VK, X_NE_VK, X_GT_VK,
    X_LT_VK, X_GE_VK, X_LE_VK, X_LAND_VK, X_LOR_VK,
    // Real binary operators; remainder and the bit operators keep the left operand.
    X_ADD_F, X_SUB_F, X_MUL_F, X_DIV_F, X_KEEP_F, X_EQ_F, X_NE_F, X_GT_F, X_LT_F, X_GE_F, X_LE_F, X_LAND_F, X_LOR_F,
    X_END,
};
// These offsets turn a plain integer operator into its folded form, so the four integer blocks of
// Code must list their operators in the same order. X_MUL is X_ADD + 2, and adding k_int_to_k
// gives X_ADD_K + 2, which is X_MUL_K.
constexpr int k_int_to_k = X_ADD_K - X_ADD;
constexpr int k_int_to_v = X_ADD_V - X_ADD;
constexpr int k_int_to_vk = X_ADD_VK - X_ADD;

union Val {
    int64_t i;
    double f;
};

// Reading one of these ids, plainly or with an index list, makes Builder::token refuse the whole
// expression, so the evaluator handles it.
bool is_indirect(int id) { return id == 50 || id == 51 || id == 52 || id == 70; }
// Reduces the prefix byte of a variable token to 0 for none, 2 for '#' and 1 for anything else.
// The loaders only test it for zero; the exact value reaches g_expr_var_sigil through record and
// commit.
uint8_t sigil_code(uint8_t b) { return b == 0 ? 0 : b == '#' ? 2 : 1; }

// The value of element e of variable id, as the evaluator pushes it; false for what
// the evaluator must push itself (a string, a missing record).
[[gnu::always_inline]] inline bool load_int(const ScriptVar* v, int id, uint8_t sigil, int64_t e, int64_t* out) {
    if (!v) return false;
    if (id >= SYSVAR_ID_END) {
        if (sigil) {
            *out = expr_reference(id, e);
            return true;
        }
        // An element outside the array, or an array that is not there, reads as 0 and still counts
        // as success; only a string or a missing record sends the run back to the evaluator.
        const bool in = e >= 0 && e < v->count;
        if (v->type == VAR_INT) *out = in && v->ints ? v->ints[e] : 0;
        else if (v->type == VAR_REAL) *out = in && v->reals ? arith_f2i(v->reals[e]) : 0;
        else if (v->type == VAR_STR) return false;
        else *out = 0;
        return true;
    }
    if (sigil) *out = 0;
    else if (v->type == VAR_INT) *out = sysvar_read_int(id, e);
    else if (v->type == VAR_REAL) *out = arith_f2i(sysvar_read_fp(id, e));
    else if (v->type == VAR_STR) return false;
    else *out = 0;
    return true;
}

// The real-context twin of load_int, with the same cases in the same order. A change to which
// reads succeed belongs in both, or one expression would behave differently in the two contexts.
[[gnu::always_inline]] inline bool load_fp(const ScriptVar* v, int id, uint8_t sigil, int64_t e, double* out) {
    if (!v) return false;
    if (id >= SYSVAR_ID_END) {
        if (sigil) {
            *out = static_cast<double>(expr_reference(id, e));
            return true;
        }
        const bool in = e >= 0 && e < v->count;
        if (v->type == VAR_INT) *out = in && v->ints ? static_cast<double>(v->ints[e]) : 0.0;
        else if (v->type == VAR_REAL) *out = in && v->reals ? v->reals[e] : 0.0;
        else if (v->type == VAR_STR) return false;
        else *out = 0.0;
        return true;
    }
    if (sigil) *out = 0.0;
    else if (v->type == VAR_INT) *out = static_cast<double>(sysvar_read_int(id, e));
    else if (v->type == VAR_REAL) *out = sysvar_read_fp(id, e);
    else if (v->type == VAR_STR) return false;
    else *out = 0.0;
    return true;
}

// Row-major element of `count` indexes over the record's current shape; false where
// the evaluator reports an index outside its dimension.
[[gnu::always_inline]] inline bool element_of(const ScriptVar* v, const int64_t* idx, int count, int64_t* out) {
    const int D = v->dim_count < VAR_DIM_CAP ? v->dim_count : VAR_DIM_CAP;
    int64_t e = 0;
    for (int k = 0; k < D; ++k) {
        // The narrowing to 32 bits lets one comparison catch negatives as well: -1 becomes
        // 4294967295, which is above dim - 1 for ordinary dimensions.
        uint32_t i = k < count ? static_cast<uint32_t>(idx[k]) : 0;
        int64_t dim = v->dims[k];
        if (dim <= 0 || i > static_cast<uint64_t>(dim - 1)) return false;
        e = e * dim + i;
    }
    // Indexes beyond the variable's own dimensions do not move the element but are still checked.
    // A stored size of 1 admits only index 0, while a stored size of 0 wraps to the largest 32-bit
    // value and admits any index.
    for (int k = D; k < count && k < VAR_DIM_CAP; ++k)
        if (static_cast<uint32_t>(idx[k]) > static_cast<uint32_t>(v->dims[k]) - 1u) return false;
    *out = e;
    return true;
}

}  // namespace

namespace {
// The result of the last translated run, in both forms.
int64_t g_code_int;
double g_code_fp;

// Simulates the run's stack while reading tokens: height is the number of entries the run would
// hold at this point, and base remembers the height at which each open index list began. Every
// token that pushes or pops must adjust height exactly as its operation moves sp, because the run
// trusts these counts.
struct Builder {
    std::vector<XOp> ops;
    bool int_mode;
    int height = 0;
    int depth = 0;
    int base[k_depth];
    uint16_t open_id[k_depth];
    uint8_t open_sigil[k_depth];
    ExprCode head{};

    // Index lists are computed in integers even inside a real expression, so the context depends
    // on the current depth as well as on the mode.
    bool int_ctx() const { return int_mode || depth > 0; }
    // The lowest entry an operator may consume. Inside a list it lies just above the placeholder,
    // so an operator there cannot reach the placeholder or operands outside the list.
    int floor() const { return depth ? base[depth - 1] + 1 : 0; }
    bool push() { return ++height <= k_stack; }
    // Gives each distinct id one cache slot, reusing it on repeats. Once all eight are taken,
    // further ids get EXPR_NO_SLOT and rec looks them up at each access, which is slower but gives
    // the same record.
    uint8_t slot_of(uint16_t id) {
        for (int k = 0; k < head.slot_count; ++k)
            if (head.slot_ids[k] == id) return static_cast<uint8_t>(k);
        if (head.slot_count == EXPR_SLOT_COUNT) return EXPR_NO_SLOT;
        head.slot_ids[head.slot_count] = id;
        return head.slot_count++;
    }
    void emit(uint8_t code, uint16_t id = 0, uint8_t sigil = 0, uint8_t count = 0, int64_t imm = 0) {
        XOp o{};
        o.code = code;
        o.id = id;
        o.slot = code == X_LIT || code == X_END ? EXPR_NO_SLOT : slot_of(id);
        o.sigil = sigil;
        o.count = count;
        o.imm.i = imm;
        ops.push_back(o);
    }
    void emit_literal(int64_t i, double f) {
        XOp o{};
        o.code = X_LIT;
        // Just one form is stored, since the context is already known here: in a real expression
        // the literal 2 is kept as 2.0, but within an index list as the integer 2.
        if (int_ctx()) o.imm.i = i;
        else o.imm.f = f;
        ops.push_back(o);
    }
    // Called for each variable token in order, so the last call wins. For a[b] the calls are a, b,
    // then a again at the closing token with close set, which leaves a as the last operand.
    void record(uint16_t id, uint8_t sigil, bool close) {
        head.has_var = true;
        head.last_id = id;
        head.last_sigil = sigil;
        head.last_close = close;
    }

    // A binary operator: integer forms fold a literal right operand.
    bool binary(uint8_t b) {
        // Needs two operands above the floor. In an index list holding one value, the placeholder
        // below it does not count as a left operand, and the translation is refused.
        if (height - floor() < 2) return false;
        --height;
        int ic = -1, fc = -1;
        switch (b) {
            case '+': ic = X_ADD; fc = X_ADD_F; break;
            case '-': ic = X_SUB; fc = X_SUB_F; break;
            case '*': ic = X_MUL; fc = X_MUL_F; break;
            case '/': ic = X_DIV; fc = X_DIV_F; break;
            case '%': ic = X_MOD; fc = X_KEEP_F; break;
            case 'A': ic = X_BAND; fc = X_KEEP_F; break;
            case 'O': ic = X_BOR; fc = X_KEEP_F; break;
            case '^': ic = X_BXOR; fc = X_KEEP_F; break;
            case '=': ic = X_EQ; fc = X_EQ_F; break;
            case '!': ic = X_NE; fc = X_NE_F; break;
            case '>': ic = X_GT; fc = X_GT_F; break;
            case '<': ic = X_LT; fc = X_LT_F; break;
            case 'Z': ic = X_GE; fc = X_GE_F; break;
            case 'S': ic = X_LE; fc = X_LE_F; break;
            case '&': ic = X_LAND; fc = X_LAND_F; break;
            case '|': ic = X_LOR; fc = X_LOR_F; break;
            default: return false;
        }
        // Only integer operators have folded forms, so a real operator is emitted as it is, even
        // after a literal.
        if (!int_ctx()) {
            emit(static_cast<uint8_t>(fc));
            return true;
        }
        // The right operand just pushed as a literal (never a placeholder: a literal
        // pushed inside an open list lies above its placeholder).
        if (!ops.empty() && ops.back().code == X_LIT) {
            // A variable read just before the literal, both above the operator's floor:
            // one operation pushes the combination.
            if (ops.size() >= 2 && ops[ops.size() - 2].code == X_VAR_I && height - floor() >= 1) {
                // The variable's operation keeps its id, slot and sigil and takes over the
                // literal. For x 5 - the list shrinks from two pushes and an operator to a single
                // X_SUB_VK with x as left operand and 5 as right.
                XOp& var = ops[ops.size() - 2];
                var.code = static_cast<uint8_t>(ic + k_int_to_vk);
                var.imm = ops.back().imm;
                ops.pop_back();
                return true;
            }
            ops.back().code = static_cast<uint8_t>(ic + k_int_to_k);
            return true;
        }
        // ... or a variable operand read just before it.
        if (!ops.empty() && ops.back().code == X_VAR_I) {
            // The variable's push becomes the operator itself. For x y - the result is a push of x
            // followed by X_SUB_V on y, which takes x from the stack as left operand, so operand
            // order is kept for subtraction, division and comparisons.
            ops.back().code = static_cast<uint8_t>(ic + k_int_to_v);
            return true;
        }
        emit(static_cast<uint8_t>(ic));
        return true;
    }

    // Translates one token with payload p of n bytes. False abandons the whole translation, so
    // height and depth need not be restored on failure. A payload longer than needed is accepted
    // and its extra bytes are ignored.
    bool token(uint8_t b, const uint8_t* p, uint32_t n) {
        switch (b) {
            case 'B':
                if (n < 1) return false;
                emit_literal(static_cast<int8_t>(p[0]), static_cast<int8_t>(p[0]));
                return push();
            case 'W': {
                if (n < 2) return false;
                int64_t v = static_cast<int16_t>(le_load16(p));
                emit_literal(v, static_cast<double>(v));
                return push();
            }
            case 'I': {
                if (n < 4) return false;
                int64_t v = static_cast<int32_t>(le_load32(p));
                emit_literal(v, static_cast<double>(v));
                return push();
            }
            case 'L': {
                if (n < 8) return false;
                int64_t v = static_cast<int64_t>(le_load64(p));
                emit_literal(v, static_cast<double>(v));
                return push();
            }
            case 'F': {
                if (n < 8) return false;
                uint64_t bits = le_load64(p);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                // Both forms are passed because a real literal may stand inside an index list,
                // where the integer form is the one used.
                emit_literal(arith_f2i(d), d);
                return push();
            }
            case 'H': {
                if (n < 3) return false;
                uint16_t id = le_load16(p + 1);
                if (is_indirect(id)) return false;
                uint8_t s = sigil_code(p[0]);
                // The payload holds the prefix byte first and then the id in little-endian order.
                emit(int_ctx() ? X_VAR_I : X_VAR_F, id, s);
                record(id, s, false);
                return push();
            }
            case 'V': {
                if (n < 3 || depth >= k_depth) return false;
                uint16_t id = le_load16(p + 1);
                if (is_indirect(id)) return false;
                uint8_t s = sigil_code(p[0]);
                emit(X_OPEN, id);
                record(id, s, false);
                // The height is saved before the placeholder is pushed, so base is the
                // placeholder's own position and the indexes start one above it.
                base[depth] = height;
                open_id[depth] = id;
                open_sigil[depth] = s;
                ++depth;
                return push();
            }
            case 'v': {
                if (n < 3) return false;
                uint16_t id = le_load16(p + 1);
                uint8_t s = sigil_code(p[0]);
                emit(X_REF, id);
                record(id, s, false);
                head.has_ref = true;
                return push();
            }
            case ')': {
                if (depth == 0) return false;
                int d = depth - 1;
                // With the list opened at height 0 and two indexes pushed, height is 3 and the
                // count is 3 - 0 - 1 = 2. An empty list gives 0.
                int count = height - base[d] - 1;
                if (count < 0 || count > EXPR_INDEX_CAP) return false;
                // The depth must drop before the close operation is chosen, since int_ctx then
                // answers for the surroundings: the outermost list of a real expression yields a
                // real element, a nested one an integer index.
                depth = d;
                height = base[d];
                emit(int_ctx() ? X_CLOSE_I : X_CLOSE_F, open_id[d], open_sigil[d], static_cast<uint8_t>(count));
                record(open_id[d], open_sigil[d], true);
                head.has_close = true;
                head.last_count = static_cast<uint8_t>(count);
                // The run writes each list from entry 0, so a shorter later list leaves the tail
                // of a longer earlier one in place; commit needs the largest count to copy that
                // tail too.
                if (count > head.max_count) head.max_count = static_cast<uint8_t>(count);
                return push();
            }
            case 'R':
                if (height - floor() < 1) return false;
                emit(int_ctx() ? X_NEG_I : X_NEG_F);
                return true;
            // Indexes already sit on the stack as separate entries, so the separator needs no
            // operation.
            case ',': return true;
            default: return binary(b);
        }
    }
};

inline void set_truth_f(Val* s, bool v) { s->f = v ? 1.0 : 0.0; }
// Neither less nor greater counts as equal, so a NaN compares equal to any number here, unlike
// with the language's own ==. X_NE_F uses the negation and stays consistent with it.
inline bool fp_equal(double a, double b) { return !(a < b || a > b); }

}  // namespace

// Walks tokens made of a code byte, a 16-bit little-endian payload length and the payload. The
// caller owns the result and releases it with expr_code_free. Null covers malformed bytes,
// uncovered tokens and failed allocation alike. An empty expression is valid and yields 0.
ExprCode* expr_compile(const uint8_t* data, uint32_t length, bool int_context) {
    if (!data && length) return nullptr;
    Builder b;
    b.int_mode = int_context;
    uint32_t off = 0;
    while (off < length) {
        uint32_t left = length - off;
        if (left < 3) return nullptr;
        const uint8_t* t = data + off;
        uint32_t n = le_load16(t + 1);
        // left is at least 3 here, so the subtraction cannot wrap, and a payload running past the
        // end is refused before token reads it.
        if (n > left - 3) return nullptr;
        if (!b.token(t[0], t + 3, n)) return nullptr;
        off += 3 + n;
    }
    // An index list still open at the end would leave its placeholder on the stack as if it were a
    // value.
    if (b.depth != 0) return nullptr;
    b.emit(X_END);
    // ExprCode already contains room for one operation, hence the minus one; X_END guarantees that
    // the list is not empty.
    size_t bytes = sizeof(ExprCode) + (b.ops.size() - 1) * sizeof(XOp);
    auto* c = static_cast<ExprCode*>(std::malloc(bytes));
    if (!c) return nullptr;
    *c = b.head;
    c->int_context = int_context;
    c->final_top = static_cast<uint16_t>(b.height);
    c->shape = EXPR_SHAPE_ANY;
    // Two operations mean one push and X_END, which expr_code_exec answers without the stack. A
    // variable with a prefix is excluded, because that short path passes a sigil of 0.
    if (b.ops.size() == 2 && b.ops[0].code == X_LIT) c->shape = EXPR_SHAPE_LITERAL;
    if (b.ops.size() == 2 && (b.ops[0].code == X_VAR_I || b.ops[0].code == X_VAR_F) && b.ops[0].sigil == 0)
        c->shape = EXPR_SHAPE_VAR;
    std::memcpy(c->ops, b.ops.data(), b.ops.size() * sizeof(XOp));
    return c;
}

void expr_code_free(ExprCode* code) { std::free(code); }

namespace {
// The record of an operation's variable: from the translation's cache, refreshed when
// the table of records has changed since.
[[gnu::always_inline]] inline const ScriptVar* rec(const ExprCode* c, const XOp* o) {
    // The cached pointer is good only while slot_gen matches g_var_table_gen, which is why
    // expr_code_exec refreshes before its first use of rec.
    return o->slot != EXPR_NO_SLOT ? c->slot_vars[o->slot] : var_at(o->id);
}
}  // namespace

// Ids without a record store whatever var_at returns for them, and a null entry makes the run's
// loaders answer false.
const ScriptVar* expr_code_refresh(const ExprCode* c) {
    if (c->slot_gen != g_var_table_gen) {
        for (int k = 0; k < c->slot_count; ++k) c->slot_vars[k] = var_at(c->slot_ids[k]);
        c->slot_gen = g_var_table_gen;
    }
    return c->slot_count ? c->slot_vars[0] : nullptr;
}

namespace {
// What a byte-code run leaves behind: the result entry, the last-operand record, the
// index list and the result code.
inline void commit(const ExprCode* c, uint8_t mode, const ExprOut& out) {
    const int64_t i = out.i;
    const double f = out.f;
    g_expr_mode = mode;
    g_expr_next_slot = 1;
    g_expr_index_depth = 0;
    g_expr_top = c->final_top;
    g_expr_var_sigil = c->has_var ? c->last_sigil : 0;
    g_expr_var_target = c->has_ref ? 1 : 0;
    if (c->has_var) {
        g_expr_var_id = c->last_id;
        // The element is known only from the run, as it depends on index values and the current
        // shape; a plain operand leaves 0.
        g_expr_var_index = c->last_close ? out.element : 0;
    }
    g_expr_index_count = c->has_close ? c->last_count : 0;
    g_expr_index_list[0] = 0;
    for (int k = 0; k < c->max_count; ++k) g_expr_index_list[k] = out.list[k];
    expr_set_number(0, i, f);
    g_code_int = i;
    g_code_fp = f;
    g_expr_last_rc = 0;
}
}  // namespace

uint8_t g_expr_translate = 1;

// Commits the second run alone, then restores what the first would have left behind. The first
// mode is unnamed because the second run replaces the mode in any case.
void expr_code_commit_pair(const ExprCode* first, uint8_t, const ExprOut& first_out, const ExprCode* second,
                           uint8_t second_mode, const ExprOut& second_out) {
    commit(second, second_mode, second_out);
    // What the second run does not reset or overwrite keeps what the first left: the
    // last operand, and index-list entries past the second's.
    if (!second->has_var && first->has_var) {
        g_expr_var_id = first->last_id;
        g_expr_var_index = first->last_close ? first_out.element : 0;
    }
    // With 3 entries from the first and 1 from the second, entries 1 and 2 come from the first.
    // The start is 1 even when the second has no list, since commit has already set entry 0 to 0.
    for (int k = second->max_count > 0 ? second->max_count : 1; k < first->max_count; ++k)
        g_expr_index_list[k] = first_out.list[k];
}

bool expr_code_run(const ExprCode* c, uint8_t mode) {
    // An odd mode means integer context. A mismatch must be refused, because the literals and
    // operators are already fixed in the other form.
    if (!c || c->int_context != ((mode & 1) != 0) || !expr_code_allowed()) return false;
    ExprOut out;
    // The run works on a local result, so a failure halfway, such as a string operand after
    // several good ones, leaves the evaluator's globals as they were.
    if (!expr_code_exec(c, &out)) return false;
    commit(c, mode, out);
    return true;
}

// On false, out may be partly filled and must not be used.
bool expr_code_exec(const ExprCode* c, ExprOut* out) {
    // Done before the short paths too, since the single-variable one also reads through the cache.
    if (c->slot_gen != g_var_table_gen) expr_code_refresh(c);
    // The element is left unset here, which is harmless because a lone literal has neither has_var
    // nor has_close and commit then never reads it.
    if (c->shape == EXPR_SHAPE_LITERAL) {
        out->list[0] = 0;
        if (c->int_context) {
            out->i = c->ops[0].imm.i;
            out->f = static_cast<double>(out->i);
        } else {
            out->f = c->ops[0].imm.f;
            out->i = arith_f2i(out->f);
        }
        return true;
    }
    if (c->shape == EXPR_SHAPE_VAR) {
        out->list[0] = 0;
        out->element = 0;
        const XOp& o = c->ops[0];
        if (c->int_context) {
            if (!load_int(rec(c, &o), o.id, 0, 0, &out->i)) return false;
            out->f = static_cast<double>(out->i);
        } else {
            if (!load_fp(rec(c, &o), o.id, 0, 0, &out->f)) return false;
            out->i = arith_f2i(out->f);
        }
        return true;
    }
    Val st[k_stack + 1];
    Val* sp = st;  // next free entry
    int64_t* list = out->list;
    list[0] = 0;
    int64_t last_element = 0;
    const XOp* o = c->ops;
    // Direct threading: one indirect jump per operation, each from its own place.
    static void* const k_labels[] = {
        &&l_lit, &&l_var_i, &&l_var_f, &&l_open, &&l_close_i, &&l_close_f, &&l_ref, &&l_neg_i, &&l_neg_f,
        &&l_add, &&l_sub, &&l_mul, &&l_div, &&l_mod, &&l_band, &&l_bor, &&l_bxor, &&l_eq, &&l_ne, &&l_gt, &&l_lt,
        &&l_ge, &&l_le, &&l_land, &&l_lor,
        &&l_add_k, &&l_sub_k, &&l_mul_k, &&l_div_k, &&l_mod_k, &&l_band_k, &&l_bor_k, &&l_bxor_k, &&l_eq_k,
        &&l_ne_k, &&l_gt_k, &&l_lt_k, &&l_ge_k, &&l_le_k, &&l_land_k, &&l_lor_k,
        &&l_add_v, &&l_sub_v, &&l_mul_v, &&l_div_v, &&l_mod_v, &&l_band_v, &&l_bor_v, &&l_bxor_v, &&l_eq_v,
        &&l_ne_v, &&l_gt_v, &&l_lt_v, &&l_ge_v, &&l_le_v, &&l_land_v, &&l_lor_v,
        &&l_add_vk, &&l_sub_vk, &&l_mul_vk, &&l_div_vk, &&l_mod_vk, &&l_band_vk, &&l_bor_vk, &&l_bxor_vk, &&l_eq_vk,
        &&l_ne_vk, &&l_gt_vk, &&l_lt_vk, &&l_ge_vk, &&l_le_vk, &&l_land_vk, &&l_lor_vk,
        &&l_add_f, &&l_sub_f, &&l_mul_f, &&l_div_f, &&l_keep_f, &&l_eq_f, &&l_ne_f, &&l_gt_f, &&l_lt_f, &&l_ge_f,
        &&l_le_f, &&l_land_f, &&l_lor_f, &&l_end,
    };
    // The assertion compares counts only. The labels must also stand in the order of Code, since
    // the code value is the index into the table; swapping two would go unnoticed by the compiler.
    static_assert(sizeof k_labels / sizeof k_labels[0] == X_END + 1, "one label per operation");
// Steps to the following operation before jumping, so no handler may use it after X_END, which has
// no successor.
#define KV_NEXT goto* k_labels[(++o)->code]
    goto* k_labels[o->code];
l_lit:
    (sp++)->i = o->imm.i;
    KV_NEXT;
l_var_i:
    if (!load_int(rec(c, o), o->id, o->sigil, 0, &sp->i)) return false;
    ++sp;
    KV_NEXT;
l_var_f:
    if (!load_fp(rec(c, o), o->id, o->sigil, 0, &sp->f)) return false;
    ++sp;
    KV_NEXT;
l_open:
l_ref:
    // The record is checked at the opening, before the indexes are computed, so a missing variable
    // ends the run early.
    if (!rec(c, o)) return false;
    (sp++)->i = 0;
    KV_NEXT;
l_close_i:
l_close_f: {
    const int n = o->count;
    Val* first = sp - n;
    // The indexes go into the shared list at once, which also makes it the input for element_of.
    // Entries beyond n keep the values of earlier lists.
    for (int k = 0; k < n; ++k) list[k] = first[k].i;
    if (n == 0) list[0] = 0;
    const ScriptVar* v = rec(c, o);
    int64_t e;
    if (!v || !element_of(v, list, n, &e)) return false;
    last_element = e;
    // For a list of two, sp drops by three, over both indexes and the placeholder, and the element
    // then takes the placeholder's entry.
    sp = first - 1;  // the placeholder takes the element
    if (o->code == X_CLOSE_I ? !load_int(v, o->id, o->sigil, e, &sp->i) : !load_fp(v, o->id, o->sigil, e, &sp->f))
        return false;
    ++sp;
    KV_NEXT;
}
l_neg_i:
    sp[-1].i = arith_neg(sp[-1].i);
    KV_NEXT;
l_neg_f:
    sp[-1].f = -sp[-1].f;
    KV_NEXT;
// Generates four handlers per operator, with a as left and b as right operand in each. The plain
// form pops one entry, the _k and _v forms replace the top in place, and the _vk form has no stack
// operand and pushes. These movements must match how Builder::binary counts height.
#define KV_BIN_I(NAME, EXPR)                            \
    l_##NAME : {                                        \
        --sp;                                           \
        const int64_t a = sp[-1].i, b = sp->i;          \
        sp[-1].i = (EXPR);                              \
        KV_NEXT;                                        \
    }                                                   \
    l_##NAME##_k : {                                    \
        const int64_t a = sp[-1].i, b = o->imm.i;       \
        sp[-1].i = (EXPR);                              \
        KV_NEXT;                                        \
    }                                                   \
    l_##NAME##_v : {                                    \
        int64_t b;                                      \
        if (!load_int(rec(c, o), o->id, o->sigil, 0, &b)) return false; \
        const int64_t a = sp[-1].i;                     \
        sp[-1].i = (EXPR);                              \
        KV_NEXT;                                        \
    }                                                   \
    l_##NAME##_vk : {                                   \
        int64_t a;                                      \
        if (!load_int(rec(c, o), o->id, o->sigil, 0, &a)) return false; \
        const int64_t b = o->imm.i;                     \
        (sp++)->i = (EXPR);                             \
        KV_NEXT;                                        \
    }
    KV_BIN_I(add, arith_add(a, b))
    KV_BIN_I(sub, arith_sub(a, b))
    KV_BIN_I(mul, arith_mul(a, b))
    KV_BIN_I(div, arith_div(a, b, 0))
    KV_BIN_I(mod, arith_mod(a, b, 0))
    KV_BIN_I(band, a & b)
    KV_BIN_I(bor, a | b)
    KV_BIN_I(bxor, a ^ b)
    KV_BIN_I(eq, a == b)
    KV_BIN_I(ne, a != b)
    KV_BIN_I(gt, a > b)
    KV_BIN_I(lt, a < b)
    KV_BIN_I(ge, a >= b)
    KV_BIN_I(le, a <= b)
    KV_BIN_I(land, a != 0 && b != 0)
    KV_BIN_I(lor, a != 0 || b != 0)
#undef KV_BIN_I
#define KV_BIN_F(NAME, STMT)                    \
    l_##NAME : {                                \
        --sp;                                   \
        const double a = sp[-1].f, b = sp->f;   \
        (void)a;                                \
        (void)b;                                \
        STMT;                                   \
        KV_NEXT;                                \
    }
    KV_BIN_F(add_f, sp[-1].f = a + b)
    KV_BIN_F(sub_f, sp[-1].f = a - b)
    KV_BIN_F(mul_f, sp[-1].f = a * b)
    KV_BIN_F(div_f, sp[-1].f = b == 0.0 ? 0.0 : a / b)
    KV_BIN_F(keep_f, (void)0)
    KV_BIN_F(eq_f, set_truth_f(sp - 1, fp_equal(a, b)))
    KV_BIN_F(ne_f, set_truth_f(sp - 1, !fp_equal(a, b)))
    KV_BIN_F(gt_f, set_truth_f(sp - 1, a > b))
    KV_BIN_F(lt_f, set_truth_f(sp - 1, a < b))
    KV_BIN_F(ge_f, set_truth_f(sp - 1, a >= b))
    KV_BIN_F(le_f, set_truth_f(sp - 1, a <= b))
    KV_BIN_F(land_f, set_truth_f(sp - 1, a != 0.0 && b != 0.0))
    KV_BIN_F(lor_f, set_truth_f(sp - 1, a != 0.0 || b != 0.0))
#undef KV_BIN_F
#undef KV_NEXT
l_end:
    out->element = last_element;
    out->i = 0;
    out->f = 0.0;
    // The result is the bottom entry, not the top one: operands 1 and 2 with no operator give 1,
    // with final_top at 2. When nothing was pushed, st[0] was never written and the result stays
    // 0.
    if (c->final_top) {
        if (c->int_context) {
            out->i = st[0].i;
            out->f = static_cast<double>(out->i);
        } else {
            out->f = st[0].f;
            out->i = arith_f2i(out->f);
        }
    }
    return true;
}


namespace {
// A record whose expression the translation leaves to the evaluator.
ExprCode g_refused{};

// The translation of a running instruction's record for one context, made on first
// use; null when the record is not one of the running script's.
// The script of the last lookup (forgotten when its translations are freed).
LoadedScript* g_last_script;

// Finds the owner by address: r must lie inside the script's own record array, so a copy of a
// record is not recognised and goes to the evaluator. The remembered script is tried first, then
// the current task's.
LoadedScript* script_of(const ArgRec& r) {
    LoadedScript* s = g_last_script;
    if (s && &r >= s->recs && &r < s->recs + s->rec_count) return s;
    const TaskCtx* t = g_cur_task;
    if (!t || !g_scripts || t->script >= g_script_count) return nullptr;
    s = g_scripts[t->script];
    if (!s || !s->recs || &r < s->recs || &r >= s->recs + s->rec_count) return nullptr;
    g_last_script = s;
    return s;
}

}  // namespace

const ExprCode* expr_code_of(const ArgRec& r, const uint8_t* data, bool int_context) {
    LoadedScript* s = script_of(r);
    // Record offsets count from the start of the script's data, so a different base pointer would
    // make them meaningless.
    if (!s || data != s->data) return nullptr;
    if (!s->codes) {
        // Zeroed memory matters, because a null entry means not yet tried.
        s->codes = static_cast<ExprCode**>(std::calloc(size_t(s->rec_count) * 2, sizeof(ExprCode*)));
        if (!s->codes) return nullptr;
    }
    // Each record has two neighbouring entries, real then integer: record 3 uses entry 6 for real
    // and 7 for integer.
    ExprCode*& slot = s->codes[size_t(&r - s->recs) * 2 + (int_context ? 1 : 0)];
    if (!slot) {
        // The sum is taken in 64 bits so that a large offset plus length cannot wrap round and
        // pass the test.
        if (uint64_t(r.offset) + r.length > s->data_size) return nullptr;
        ExprCode* c = expr_compile(data + r.offset, r.length, int_context);
        // A refusal is stored as the address of g_refused, so an expression that cannot be
        // translated is tried once per context instead of at every execution.
        slot = c ? c : &g_refused;
    }
    return slot == &g_refused ? nullptr : slot;
}

int64_t expr_rec_int(const ArgRec& r, const uint8_t* data, uint8_t kind) {
    const uint8_t mode = (kind & 1) ? 1 : 2;
    // g_code_int is read straight after the successful run that set it; another translated run
    // would overwrite it. An even kind runs in real context, and the value returned is then the
    // converted real result.
    if (expr_kind_ok(kind) && expr_code_run(expr_code_of(r, data, mode == 1), mode)) return g_code_int;
    return g_expr_int_evals[kind](data + r.offset, r.length);
}

double expr_rec_fp(const ArgRec& r, const uint8_t* data, uint8_t kind) {
    const uint8_t mode = (kind & 1) ? 1 : 2;
    if (expr_kind_ok(kind) && expr_code_run(expr_code_of(r, data, mode == 1), mode))
        return mode == 1 ? static_cast<double>(g_code_int) : g_code_fp;
    return g_expr_fp_evals[kind](data + r.offset, r.length);
}

double expr_rec_real(const ArgRec& r, const uint8_t* data) {
    // Fixed to real context and mode 2, so there is no kind to check.
    if (expr_code_run(expr_code_of(r, data, false), 2)) return g_code_fp;
    return expr_eval_fp(data + r.offset, r.length);
}

void expr_codes_free(LoadedScript* s) {
    // Must happen even when the script has no translations, because script_of reads through the
    // remembered pointer and would otherwise touch a script that may be gone.
    if (s == g_last_script) g_last_script = nullptr;
    if (!s || !s->codes) return;
    for (uint32_t k = 0; k < s->rec_count * 2; ++k)
        if (s->codes[k] != &g_refused) std::free(s->codes[k]);
    std::free(s->codes);
    // Clearing the pointer makes a second call harmless and lets expr_code_of start a new table if
    // the script is used again.
    s->codes = nullptr;
}
