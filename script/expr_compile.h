// Translated expressions: a script's expression byte code, which never changes once
// the script is loaded, turned once into a compact form that runs without re-reading
// token headers or calling through the operator table per token.
//
// A translation keeps variable ids, never a variable's type, shape or arrays: every
// access reads the record as it stands, so define statements and the variable
// commands may change a variable between runs. Only numeric expressions are
// translated; a run that meets anything the translation does not cover (a string
// value, a missing variable, an index outside its dimension) changes nothing and
// answers false, and the caller then runs the byte-code evaluator, which gives the
// value or reports the error exactly as it always does.
#pragma once
#include <cstdint>

#include "script/expr.h"
#include "script/expr_internal.h"
#include "script/vm.h"

constexpr int EXPR_SLOT_COUNT = 8;
constexpr uint8_t EXPR_NO_SLOT = 0xFF;
struct ScriptVar;

// One operation of a translation (the layout is the translator's own).
struct XOp {
    uint8_t code;
    uint8_t sigil;
    uint8_t count;
    uint8_t slot;  // of the translation's record cache, or EXPR_NO_SLOT
    uint16_t id;
    union {
        int64_t i;
        double f;
    } imm;
};

// A translation: what it leaves in the evaluator's last-operand record and index
// list is fixed by its tokens, except the element of a last index list.
struct ExprCode {
    bool int_context;
    bool has_var;     // a variable operand was recorded
    bool last_close;  // ... and the last one was an index list (its element is dynamic)
    bool has_ref;     // a whole-variable target ran
    uint8_t last_sigil;
    uint16_t last_id;
    bool has_close;
    uint8_t last_count;  // indexes of the last ")"
    uint8_t max_count;   // most indexes of any ")" (they all reach the index list)
    uint8_t shape;       // EXPR_SHAPE_*
    uint16_t final_top;
    // The records of the variables it names, looked up again when the table changes.
    uint8_t slot_count;
    uint16_t slot_ids[EXPR_SLOT_COUNT];
    mutable uint32_t slot_gen;
    mutable ScriptVar* slot_vars[EXPR_SLOT_COUNT];
    XOp ops[1];  // ends with the end operation
};
enum : uint8_t { EXPR_SHAPE_ANY, EXPR_SHAPE_LITERAL, EXPR_SHAPE_VAR };

// What one run computed, before it reaches the evaluator's state.
struct ExprOut {
    int64_t i;
    double f;
    int64_t element;  // of the last index list
    int64_t list[EXPR_INDEX_CAP];
};

// The translation for integer context (modes 1 and 3) or real context (modes 2 and
// 4); null when the expression is one the translation leaves to the evaluator.
ExprCode* expr_compile(const uint8_t* data, uint32_t length, bool int_context);
void expr_code_free(ExprCode* code);
// Runs a translation in `mode` (whose parity must match the translation) and leaves
// the evaluator's state (result entry, last-operand record, index list, result
// code) as the evaluator would; false when the evaluator must run instead (then
// nothing has changed). Refuses while variables are not allowed or in definition mode.
bool expr_code_run(const ExprCode* code, uint8_t mode);
// The two halves of a run, for statements that run several translations before
// any of them may show: exec touches nothing outside `out` (false: the evaluator
// must run); expr_code_commit_pair below leaves the state the runs would.
bool expr_code_exec(const ExprCode* code, ExprOut* out);
// Brings the translation's record cache up to date; the record of the first variable
// it names (null when none, or when that id has no record).
const ScriptVar* expr_code_refresh(const ExprCode* code);
// The state after `first` ran in `first_mode` and then `second` in `second_mode`.
void expr_code_commit_pair(const ExprCode* first, uint8_t first_mode, const ExprOut& first_out,
                           const ExprCode* second, uint8_t second_mode, const ExprOut& second_out);
// Translations on (1, the default) or off (0: every run goes to the evaluator, as the
// differential checks need).
extern uint8_t g_expr_translate;
// True when translations may run now (not while a script loads, not in definition mode).
inline bool expr_code_allowed() { return g_expr_translate && !g_expr_def_mode && g_expr_vars_allowed; }
// The translation of a running instruction's record for one context, made on first
// use and kept with its script; null when the evaluator must run it.
const ExprCode* expr_code_of(const ArgRec& r, const uint8_t* data, bool int_context);

// The evaluators of a running instruction's argument record, each equal to its
// table entry on the record's bytes: expr_rec_int is g_expr_int_evals[kind],
// expr_rec_fp g_expr_fp_evals[kind], expr_rec_real g_expr_real_evals[kind]. The
// translation is made on first use and kept with the loaded script (freed with it).
int64_t expr_rec_int(const ArgRec& r, const uint8_t* data, uint8_t kind);
double expr_rec_fp(const ArgRec& r, const uint8_t* data, uint8_t kind);
double expr_rec_real(const ArgRec& r, const uint8_t* data);

// Frees the translations kept with a loaded script.
void expr_codes_free(LoadedScript* s);
