// The source reader: directives, declarations and statements, one per line, compiled
// into the game model with block targets and depths filled in.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "tools/writer/kvwriter.h"
#include "tools/writer/writer_internal.h"

namespace kvw {
namespace {

// IF blocks and loops are counted separately, so 63 of each may be open at the same time.
constexpr int kMaxDepth = 63;
constexpr int kMaxArgs = 99;

// Changes A-Z alone, whatever the locale. The result serves to compare keywords, command names and
// argument names; variable, label and script names are looked up with their case as written.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Both kinds of block share one stack, so an "endloop" cannot close a loop while an if inside it
// is still open. Heads are kept as indexes into the script's code because emit() can move the
// instructions when the vector grows.
struct Block {
    bool is_if;
    size_t head;
    long last_head;  // IF or ELSE IF whose "next branch" target is still open; -1 none
    bool has_else;
    int line;
};

// A return written inside a block, held back until close_script() appends it after the script's
// own statements under its generated label.
struct Deferred {
    std::string label;
    Instr ret;
};

// A "*name" operand noted for finish(), which checks it once all the source is read, so a jump may
// name a label declared further down or in a later script.
struct JumpRef {
    std::string label;
    int line;
};

// The index in this list is the operator number stored in the argument, so the order must not
// change. Callers also test it by range: a text assignment takes 0-1, and a named command argument
// takes 0-4.
const char* const k_assign_ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
int assign_op(const Token& t) {
    if (t.kind != Tok::Op) return -1;
    for (int k = 0; k < 9; ++k)
        if (t.text == k_assign_ops[k]) return k;
    return -1;
}

// Holds the state of one compile. line_of() handles one source line at a time: it refills the
// tokens, moves pos through them and appends to the game model. A handler that fails reports
// through err() and returns false, and reading goes on with the next line.
struct Compiler {
    Game g;
    KvOptions opt;
    std::string src;
    std::vector<std::string> errors;
    int line = 0;
    std::vector<Token> t;
    size_t pos = 0;

    // Maps hold indexes into g.vars rather than pointers, as the vector grows with each
    // declaration.
    std::map<std::string, size_t> globals;
    // One map per script, at the same index as in g.scripts.
    std::vector<std::map<std::string, size_t>> locals;
    std::set<uint32_t> used_ids;
    // Automatic ids count up from 1000 and skip ids already claimed; an explicit "id N" may be any
    // free number from 0 to 65535.
    uint32_t next_id = 1000;
    // Label names are unique over the whole game, not per script.
    std::set<std::string> label_names;
    std::vector<JumpRef> jumps;

    // Index of the open script, or -1 before the first one and after one closes properly. It also
    // decides whether a declaration is local or global.
    int cur = -1;
    std::vector<Block> blocks;
    int if_depth = 0, loop_depth = 0;
    std::vector<Deferred> deferred;
    // Not reset between scripts; together with the script index it makes each generated return
    // label distinct.
    int ret_count = 0;

    // Returns false so that a handler can report and fail in one statement.
    bool err(const std::string& m) {
        errors.push_back(src + ":" + std::to_string(line) + ": " + m);
        return false;
    }
    // Past the last token this gives a shared default token, so callers can look ahead without
    // checking the length. The reference points into t and must not be used after t is changed.
    const Token& peek(size_t k = 0) const {
        static const Token end;
        return pos + k < t.size() ? t[pos + k] : end;
    }
    bool at_end() const { return pos >= t.size(); }
    bool is_op(const char* s, size_t k = 0) const { return peek(k).kind == Tok::Op && peek(k).text == s; }
    // The token is lower-cased before the comparison, so the word passed in must be lower-case
    // already.
    bool is_word(const char* s, size_t k = 0) const { return peek(k).kind == Tok::Ident && lower(peek(k).text) == s; }

    // Looks for a local of the open script first, then a global, so a local hides a global of the
    // same name. The form "%N" names a variable by its id and skips both maps.
    std::optional<VarInfo> find_var(const std::string& name) {
        const VarDef* v = nullptr;
        if (name.size() > 1 && name[0] == '%') {
            uint32_t id = static_cast<uint32_t>(std::stoul(name.substr(1)));
            for (const VarDef& d : g.vars)
                if (d.id == id) v = &d;
            // An id that no declaration has is still accepted, as an integer without dimensions.
            return VarInfo{static_cast<uint16_t>(id), v ? v->type : VType::Int, v ? int(v->dims.size()) : 0};
        }
        if (cur >= 0) {
            auto it = locals[cur].find(name);
            if (it != locals[cur].end()) v = &g.vars[it->second];
        }
        if (!v) {
            auto it = globals.find(name);
            if (it != globals.end()) v = &g.vars[it->second];
        }
        if (!v) return std::nullopt;
        return VarInfo{v->id, v->type, int(v->dims.size())};
    }

    // Compiles the longest expression from pos onward and leaves pos after it. Leftover tokens are
    // not an error here; callers follow with expect_end() or look for a separator.
    bool expr(Expr& e) {
        std::string error;
        VarLookup lookup = [this](const std::string& n) { return find_var(n); };
        if (!parse_expr(t, pos, lookup, e, error)) return err(error);
        return true;
    }
    bool expect_end() { return at_end() || err("unexpected '" + peek().text + "' at the end of the line"); }

    bool int_value(int64_t& v) {
        bool neg = is_op("-");
        if (neg) ++pos;
        if (peek().kind != Tok::Int) return err("a whole number was expected");
        // Negating through the unsigned type avoids signed overflow at the lowest 64-bit value; 5
        // becomes 2^64 - 5, which converts back to -5.
        v = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(peek().ival)) : peek().ival;
        ++pos;
        return true;
    }

    // Valid just while a script is open; line_of() refuses statements when cur is negative.
    Script& script() { return g.scripts[cur]; }
    // Returns the instruction's index, which the block statements keep so they can fill in its
    // jump targets later.
    size_t emit(Instr in) {
        in.line = line;
        script().code.push_back(std::move(in));
        return script().code.size() - 1;
    }

    static ArgOut data_arg(uint8_t id, const Expr& e, uint8_t kind, uint8_t op = 0) {
        ArgOut a;
        a.id = id;
        a.kind = kind;
        a.op = op;
        a.expr = e.code;
        return a;
    }
    // The target is filled in once the instruction it leads to has been emitted: by branch() for
    // the next branch, and by the closing statement for the end of a block.
    static ArgOut jump_arg(uint8_t id) {
        ArgOut a;
        a.id = id;
        a.jump = true;
        return a;
    }
    // Argument kinds: 1 is a number and 2 a number with a real in it; 3 and 4 are the same pair
    // for texts.
    static uint8_t num_kind(const Expr& e) { return e.has_real ? 2 : 1; }
    static uint8_t str_kind(const Expr& e) { return e.has_real ? 4 : 3; }

    // ---- directives ----

    bool settings() {
        ++pos;
        if (peek().kind != Tok::Ident) return err("a setting name was expected after 'set'");
        std::string key = lower(peek().text);
        ++pos;
        if (key == "caption") {
            if (peek().kind != Tok::Str) return err("caption wants a text");
            g.caption = peek().text;
            ++pos;
            // The limit counts CP932 bytes, so 64 double-byte characters fill it.
            if (g.caption.size() > 128) return err("a caption holds at most 128 bytes");
            return expect_end();
        }
        // Commas between the numbers are optional: "set window 640 480" and "set window 640, 480"
        // read the same.
        std::vector<int64_t> v;
        while (!at_end()) {
            int64_t x;
            if (!int_value(x)) return false;
            v.push_back(x);
            if (is_op(",")) ++pos;
        }
        auto one = [&](int32_t& field, int64_t lo, int64_t hi) {
            if (v.size() != 1 || v[0] < lo || v[0] > hi)
                return err("set " + key + " wants one number from " + std::to_string(lo) + " to " + std::to_string(hi));
            field = static_cast<int32_t>(v[0]);
            return true;
        };
        if (key == "window") {
            bool ok = v.size() == 2 && ((v[0] == 0 && v[1] == 0) ||
                                        (v[0] >= 128 && v[0] <= 8192 && v[1] >= 16 && v[1] <= 8192));
            if (!ok) return err("set window wants 0 0, or a width 128-8192 and a height 16-8192");
            g.width = static_cast<int32_t>(v[0]);
            g.height = static_cast<int32_t>(v[1]);
            return true;
        }
        if (key == "image_ext" || key == "sound_ext") {
            bool img = key == "image_ext";
            size_t cap = img ? 8 : 4;
            if (v.size() > cap) return err("too many extension codes");
            uint8_t* dst = img ? g.image_ext : g.sound_ext;
            // Clearing first means a shorter list leaves zeros in the remaining places and nothing
            // from an earlier line.
            std::fill(dst, dst + cap, 0);
            for (size_t k = 0; k < v.size(); ++k) dst[k] = static_cast<uint8_t>(v[k]);
            return true;
        }
        if (key == "shown") return one(g.shown, 0, 255);
        if (key == "frame_thread") return one(g.frame_thread, 0, 1);
        if (key == "debug") return one(g.debug, 0, 255);
        if (key == "sound_mode") return one(g.snd_mode, -128, 255);
        if (key == "sizing_border") return one(g.sizing_border, 0, 255);
        if (key == "window_style") return one(g.window_style, 0, 255);
        if (key == "loose_first_debug") return one(g.loose_debug, 0, 255);
        if (key == "loose_first_release") return one(g.loose_release, 0, 255);
        return err("unknown setting '" + key + "'");
    }

    bool error_text(bool is_errno) {
        ++pos;
        int64_t code;
        if (!int_value(code)) return false;
        if (peek().kind != Tok::Str) return err("a text was expected");
        std::string text = peek().text;
        ++pos;
        // An errno text replaces the one at its index in a fixed table, while an error text is
        // appended to a list, so repeating a code there adds a second entry.
        if (is_errno) {
            if (code < 0 || code >= 37) return err("errno texts are numbered 0-36");
            g.errno_texts[code] = text;
        } else {
            if (g.errors.size() >= 256) return err("at most 256 error texts");
            g.errors.emplace_back(static_cast<uint32_t>(code), text);
        }
        return expect_end();
    }

    bool keymap() {
        ++pos;
        int64_t index, slot;
        // The two numbers are separated by a space; a comma here fails the second int_value().
        // Repeating an index replaces its slot.
        if (!int_value(index) || !int_value(slot)) return false;
        if (index < 0 || index > 255 || slot < 0 || slot > 255) return err("keymap wants an index and a slot 0-255");
        g.keymap[index] = static_cast<uint8_t>(slot);
        return expect_end();
    }

    // Ignores case and returns the lowest matching slot, or -1.
    int find_cmd(const std::string& name) {
        std::string n = lower(name);
        for (int k = 0; k < kSlotCount; ++k)
            if (lower(g.cmds[k].name) == n) return k;
        return -1;
    }

    // Reads lines such as "command 40 Name first:num/3, second:str". Statements are checked
    // against the table as it stands when their line is read, so a command must be declared above
    // its first use, and a new declaration affects later lines only.
    bool command_decl() {
        ++pos;
        int64_t slot;
        if (!int_value(slot)) return false;
        if (slot < 0 || slot >= kSlotCount) return err("command slots run 0-120");
        if (g.cmds[slot].fixed) return err("slot " + std::to_string(slot) + " is compiled by the writer itself");
        if (peek().kind != Tok::Ident) return err("a command name was expected");
        CmdDecl c;
        c.name = peek().text;
        ++pos;
        int other = find_cmd(c.name);
        // Naming the slot's own current name again is allowed, so a source can redeclare a listed
        // command just to give it arguments.
        if (other >= 0 && other != slot) return err("the name '" + c.name + "' already names slot " + std::to_string(other));
        while (!at_end()) {
            if (is_op(",")) {
                ++pos;
                continue;
            }
            // An argument is three tokens, name, colon and kind, which is why pos moves by 3
            // before the optional "/check".
            if (peek().kind != Tok::Ident || !is_op(":", 1) || peek(2).kind != Tok::Ident)
                return err("arguments are declared as name:num, name:str or name:raw (with /check)");
            ArgDecl a;
            a.name = peek().text;
            std::string kind = lower(peek(2).text);
            pos += 3;
            if (kind == "num")
                a.kind = KIND_NUM;
            else if (kind == "str")
                a.kind = KIND_STR;
            else if (kind == "raw")
                a.kind = KIND_RAW;
            else
                return err("argument kinds are num, str and raw");
            if (is_op("/")) {
                ++pos;
                int64_t check;
                if (!int_value(check)) return false;
                if (check < 0 || check > 28) return err("check codes run 0-28");
                a.check = static_cast<uint8_t>(check);
            }
            c.args.push_back(a);
        }
        // Ids are written as one byte; 255 arguments use ids 0 to 254.
        if (c.args.size() > 255) return err("a command has at most 255 arguments");
        // Stored last, so a declaration that fails part way leaves the old entry whole.
        g.cmds[slot] = c;
        return true;
    }

    // Does not move pos, and leaves the type untouched when the word is not a type, so line_of()
    // can use it as a plain test.
    bool type_word(VType& type) {
        std::string w = lower(peek().text);
        if (peek().kind != Tok::Ident) return false;
        if (w == "int") type = VType::Int;
        else if (w == "real") type = VType::Real;
        else if (w == "str") type = VType::Str;
        else return false;
        return true;
    }

    // Name and optional dimensions; the dimension expressions when `runtime`.
    bool var_head(VarDef& v, std::vector<Expr>* runtime_dims) {
        // A declaration passes no expression list and must give literal sizes, stored in v.dims.
        // The define statement passes one, and its sizes are compiled as expressions, so the
        // element limit below cannot apply to them.
        if (peek().kind != Tok::Ident) return err("a variable name was expected");
        v.name = peek().text;
        ++pos;
        if (is_op("[")) {
            ++pos;
            for (;;) {
                if (runtime_dims) {
                    Expr d;
                    if (!expr(d)) return false;
                    runtime_dims->push_back(d);
                } else {
                    int64_t d;
                    if (!int_value(d)) return false;
                    if (d < 1) return err("dimensions are at least 1");
                    v.dims.push_back(static_cast<int32_t>(d));
                }
                if (is_op(",")) {
                    ++pos;
                    continue;
                }
                if (!is_op("]")) return err("missing ']'");
                ++pos;
                break;
            }
            size_t n = runtime_dims ? runtime_dims->size() : v.dims.size();
            if (n > 8) return err("a variable has at most 8 dimensions");
            int64_t count = 1;
            // Testing after each factor keeps the product small enough for 64 bits. Sizes 4000 and
            // 1000 give exactly 4,000,000 and pass; 4001 and 1000 do not.
            for (int32_t d : v.dims)
                if ((count *= d) > 4000000) return err("a variable has at most 4,000,000 elements");
        }
        return true;
    }

    // A negative wanted id asks for the next free automatic one. If a source has claimed 1000
    // itself, the first automatic id is 1001.
    bool claim_id(VarDef& v, int64_t wanted) {
        if (wanted >= 0) {
            if (wanted > 0xFFFF) return err("variable ids run 0-65535");
            if (used_ids.count(static_cast<uint32_t>(wanted))) return err("variable id " + std::to_string(wanted) + " is taken");
            v.id = static_cast<uint16_t>(wanted);
        } else {
            while (used_ids.count(next_id)) ++next_id;
            if (next_id > 0xFFFF) return err("out of variable ids");
            v.id = static_cast<uint16_t>(next_id++);
        }
        used_ids.insert(v.id);
        return true;
    }

    // Refuses a repeat within one scope; the same name may exist as a global and as a local of
    // several scripts. The variable is copied here, so its id must be set before the call.
    bool add_name(const VarDef& v, bool local) {
        auto& scope = local ? locals[cur] : globals;
        if (scope.count(v.name)) return err("'" + v.name + "' is declared twice");
        g.vars.push_back(v);
        scope[v.name] = g.vars.size() - 1;
        return true;
    }

    bool var_decl() {
        VarDef v;
        type_word(v.type);
        ++pos;
        if (!var_head(v, nullptr)) return false;
        bool local = cur >= 0;
        // Class 1 is a global, 2 a local of the open script, and 3 a global marked "keep".
        v.cls = local ? 2 : 1;
        v.script = local ? static_cast<uint16_t>(cur) : 0;
        if (is_op("=")) {
            ++pos;
            // A text may start from any expression, kept as byte code, while a number must start
            // from a literal.
            if (v.type == VType::Str) {
                Expr e;
                if (!expr(e)) return false;
                to_string_expr(e);
                if (e.code.size() > 0xFFFF) return err("initial text too long");
                v.sexpr = e.code;
            } else {
                bool neg = is_op("-");
                if (neg) ++pos;
                if (peek().kind == Tok::Int) {
                    v.ival = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(peek().ival)) : peek().ival;
                    // Both fields are set, so "real x = 3" starts at 3.0. A real literal for an
                    // int variable is refused below.
                    v.rval = static_cast<double>(v.ival);
                } else if (peek().kind == Tok::Real && v.type == VType::Real) {
                    v.rval = neg ? -peek().rval : peek().rval;
                } else {
                    return err("an initial value is a number literal");
                }
                ++pos;
            }
        } else if (v.type == VType::Str) {
            // A text without an initial value still gets byte code, that of an empty text.
            put_string(v.sexpr, "");
        }
        int64_t id = -1;
        // The options may come in any order. Inside a script "keep" is not recognised and ends in
        // the unknown-option error.
        while (!at_end()) {
            std::string w = lower(peek().text);
            ++pos;
            int64_t n;
            if (w == "group") {
                if (!int_value(n)) return false;
                v.group = static_cast<uint8_t>(n);
            } else if (w == "id") {
                if (!int_value(id)) return false;
            } else if (w == "keep" && !local) {
                v.cls = 3;
            } else {
                return err("unknown option '" + w + "' (group N, id N, keep)");
            }
        }
        return claim_id(v, id) && add_name(v, local);
    }

    bool script_start() {
        // Scripts have no closing word: the next "script" line ends the previous one, and finish()
        // ends the last.
        if (cur >= 0 && !close_script()) return false;
        ++pos;
        if (peek().kind != Tok::Ident) return err("a script name was expected");
        Script s;
        s.name = peek().text;
        s.source_name = s.name + ".ks";
        ++pos;
        if (peek().kind == Tok::Str) {
            s.source_name = peek().text;
            ++pos;
        }
        if (is_word("value")) {
            ++pos;
            int64_t v;
            if (!int_value(v)) return false;
            s.value = static_cast<int32_t>(v);
        }
        for (const Script& o : g.scripts)
            if (o.name == s.name) return err("script '" + s.name + "' is declared twice");
        if (g.scripts.size() >= 0xFFFF) return err("too many scripts");
        g.scripts.push_back(s);
        // Must grow together with g.scripts, since cur indexes both.
        locals.emplace_back();
        cur = static_cast<int>(g.scripts.size()) - 1;
        blocks.clear();
        if_depth = loop_depth = 0;
        deferred.clear();
        return expect_end();
    }

    // The order matters: with no block left open the depths are 0, so the labels of the held-back
    // returns get depth 0. The returns are appended before the label check, because their labels
    // point at them.
    bool close_script() {
        if (!blocks.empty()) {
            // Moves the reported line back to where the unclosed block began.
            line = blocks.back().line;
            return err(blocks.back().is_if ? "'if' without 'endif'" : "'loop' without 'endloop'");
        }
        for (Deferred& d : deferred) {
            add_label(d.label, d.ret.line);
            script().code.push_back(d.ret);
        }
        deferred.clear();
        auto& code = script().code;
        // A label names the statement after it: one after the last statement names nothing.
        for (const Label& l : g.labels)
            if (l.script == cur && l.instr >= static_cast<int32_t>(code.size())) {
                line = l.line;
                return err("label '" + l.name + "' has no statement after it");
            }
        uint8_t last = code.empty() ? 0 : code.back().slot;
        if (code.empty() || (last != SLOT_END && last != SLOT_GOTO && last != SLOT_RETURN))
            return err("script '" + script().name + "' must end with end, goto or return");
        cur = -1;
        return true;
    }

    // ---- statements ----

    void add_label(const std::string& name, int at_line) {
        // A label points at the next instruction to be emitted, by its index, and records how many
        // ifs and loops are open at that place.
        Label l;
        l.name = name;
        l.script = static_cast<uint16_t>(cur);
        l.instr = static_cast<int32_t>(script().code.size());
        l.if_depth = static_cast<uint8_t>(if_depth);
        l.loop_depth = static_cast<uint8_t>(loop_depth);
        l.line = at_line;
        g.labels.push_back(l);
        label_names.insert(name);
    }

    bool label() {
        ++pos;
        if (peek().kind != Tok::Ident) return err("a label name was expected after '*'");
        std::string name = peek().text;
        ++pos;
        if (name.size() > 255) return err("a label name holds at most 255 bytes");
        // Generated labels cannot collide with source labels: they contain ":", which is a token
        // of its own and so cannot be part of a label name.
        if (label_names.count(name)) return err("label '" + name + "' is declared twice");
        add_label(name, line);
        return expect_end();
    }

    bool cond_expr(Expr& e) {
        if (!expr(e)) return false;
        if (e.type == VType::Str) return err("a condition is a number (compare texts with ==)");
        return true;
    }

    // Emits the IF with two open targets: argument 1 is where to go when the condition fails,
    // argument 2 is the end of the whole block. For example, IF at 0, a statement at 1, branch end
    // at 2, ELSE at 3, a statement at 4 and ENDIF at 5 give targets 3 and 5.
    bool stmt_if() {
        ++pos;
        Expr c;
        if (!cond_expr(c) || !expect_end()) return false;
        if (if_depth >= kMaxDepth) return err("IF blocks nest at most 63 deep");
        Instr in;
        in.slot = SLOT_IF;
        in.args = {data_arg(0, c, num_kind(c)), jump_arg(1), jump_arg(2)};
        size_t at = emit(in);
        blocks.push_back({true, at, static_cast<long>(at), false, line});
        ++if_depth;
        return true;
    }

    // Ends the previous branch and starts the next with two instructions. The line is parsed
    // completely before either is emitted, so a bad condition adds no code.
    bool branch(bool with_cond) {
        if (blocks.empty() || !blocks.back().is_if) return err(with_cond ? "'elseif' outside an if" : "'else' outside an if");
        Block& b = blocks.back();
        if (b.has_else) return err("a branch after 'else'");
        Expr c;
        if (with_cond && !cond_expr(c)) return false;
        if (!expect_end()) return false;
        emit(Instr{SLOT_IF_BRANCH_END, 0, {}, 0});
        Instr in;
        in.slot = SLOT_ELSE;
        if (with_cond) in.args = {data_arg(0, c, num_kind(c)), jump_arg(1)};
        size_t at = emit(in);
        // IF and ELSE IF both keep their next-branch target in argument 1, so one line serves
        // either. It leads to the ELSE instruction itself, not to the branch end before it.
        script().code[b.last_head].args[1].target = static_cast<uint32_t>(at);
        // A plain else has no arguments to fill in later, so no head stays open; the has_else test
        // above stops a further branch from indexing with -1.
        b.last_head = with_cond ? static_cast<long>(at) : -1;
        b.has_else = !with_cond;
        return true;
    }

    bool stmt_endif() {
        if (blocks.empty() || !blocks.back().is_if) return err("'endif' without 'if'");
        if (!expect_end()) return false;
        size_t at = emit(Instr{SLOT_ENDIF, 0, {}, 0});
        // The end target belongs to the IF that opened the block, however many branches came
        // between.
        script().code[blocks.back().head].args[2].target = static_cast<uint32_t>(at);
        blocks.pop_back();
        --if_depth;
        return true;
    }

    bool stmt_loop() {
        ++pos;
        Expr c;
        if (at_end()) {
            // A loop without a count is compiled as if the source said "loop -1". The two tokens
            // are built by hand and need no variable lookup.
            std::vector<Token> minus_one{Token{Tok::Op, "-"}, Token{Tok::Int, "", 1}};
            size_t p = 0;
            std::string e;
            parse_expr(minus_one, p, nullptr, c, e);
        } else if (!cond_expr(c) || !expect_end()) {
            return false;
        }
        if (loop_depth >= kMaxDepth) return err("loops nest at most 63 deep");
        Instr in;
        in.slot = SLOT_LOOP;
        in.args = {data_arg(0, c, num_kind(c)), jump_arg(1)};
        size_t at = emit(in);
        // A loop has no branches, so its last_head stays -1 and just its end target is filled in,
        // by "endloop".
        blocks.push_back({false, at, -1, false, line});
        ++loop_depth;
        return true;
    }

    bool stmt_endloop() {
        if (blocks.empty() || blocks.back().is_if) return err("'endloop' without 'loop'");
        if (!expect_end()) return false;
        size_t at = emit(Instr{SLOT_LOOP_END, 0, {}, 0});
        script().code[blocks.back().head].args[1].target = static_cast<uint32_t>(at);
        blocks.pop_back();
        --loop_depth;
        return true;
    }

    // break, continue, leave, retest: an optional count of blocks.
    bool stmt_count(uint8_t slot, int depth, const char* what) {
        // Without a count the instruction is emitted with no argument, which needs at least one
        // open block of the kind. The depth passed in counts one kind alone, so a break inside an
        // if inside a loop is accepted.
        ++pos;
        Instr in;
        in.slot = slot;
        if (!at_end()) {
            // A single literal can be checked now: "break 3" inside two loops is refused. A
            // computed count such as "break n" is not known until the game runs.
            if (peek().kind == Tok::Int && pos + 1 == t.size() && peek().ival > depth)
                return err(std::string("only ") + std::to_string(depth) + " " + what + " open here");
            Expr n;
            if (!cond_expr(n) || !expect_end()) return false;
            in.args.push_back(data_arg(0, n, num_kind(n)));
        } else if (depth < 1) {
            return err(std::string("no ") + what + " open here");
        }
        emit(in);
        return true;
    }

    // A label operand: "*name" (checked to exist) or a text expression.
    bool label_operand(Expr& e) {
        // The name is noted without moving pos, because expr() then compiles the same tokens. A
        // label given as a text expression is not noted, so finish() cannot check it.
        if (is_op("*") && peek(1).kind == Tok::Ident) jumps.push_back({peek(1).text, line});
        if (!expr(e)) return false;
        if (e.type != VType::Str) return err("a label is '*name' or a text");
        return true;
    }

    // Parameters of call and return: positional by their type, or iN= rN= sN=.
    bool params(Instr& in, int int_base, int real_base, int str_base) {
        // Holds the highest index used for each type, not how many were given: after "i3=5" the
        // integer count is 3 and the next unnamed integer becomes i4.
        int counts[3] = {0, 0, 0};
        std::set<int> seen;
        size_t end = t.size();
        if (is_op("(") && t.back().kind == Tok::Op && t.back().text == ")") {
            ++pos;
            end = t.size() - 1;
        }
        while (pos < end) {
            int type = -1, index = 0;
            if (peek().kind == Tok::Ident && is_op("=", 1)) {
                std::string n = lower(peek().text);
                char c = n[0];
                type = c == 'i' ? 0 : c == 'r' ? 1 : c == 's' ? 2 : -1;
                bool digits = n.size() > 1 && n.size() <= 3 && std::all_of(n.begin() + 1, n.end(), ::isdigit);
                if (type < 0 || !digits) return err("parameters are named i1-i16, r1-r16 or s1-s16");
                index = std::stoi(n.substr(1));
                pos += 2;
            }
            // Cutting the token list at end keeps the expression from running into the closing
            // bracket. The full list is put back before anything else looks at it, and pos stays
            // valid for both.
            std::vector<Token> saved = t;
            t.resize(end);
            Expr e;
            bool ok = expr(e);
            t = saved;
            if (!ok) return false;
            if (type < 0) {
                type = e.type == VType::Str ? 2 : e.type == VType::Real ? 1 : 0;
                index = counts[type] + 1;
            }
            if (index < 1 || index > 16) return err("at most 16 parameters of each type");
            counts[type] = std::max(counts[type], index);
            // With a call's bases 0, 16 and 32, i1 is id 1, r2 is 18 and s1 is 33. A return passes
            // bases one lower.
            int id = (type == 0 ? int_base : type == 1 ? real_base : str_base) + index;
            if (!seen.insert(id).second) return err("a parameter is given twice");
            if (type == 0) {
                if (e.type == VType::Str) return err("an integer parameter is a number");
                in.args.push_back(data_arg(static_cast<uint8_t>(id), e, num_kind(e)));
            } else if (type == 1) {
                if (e.type == VType::Str) return err("a real parameter is a number");
                // The kind is 2 even for a whole number, so "r1=5" is still passed as a real.
                in.args.push_back(data_arg(static_cast<uint8_t>(id), e, 2));
            } else {
                to_string_expr(e);
                in.args.push_back(data_arg(static_cast<uint8_t>(id), e, str_kind(e)));
            }
            if (pos < end && !is_op(",")) return err("parameters are separated by ','");
            if (pos < end) ++pos;
        }
        pos = t.size();
        // Operand word: integers in bits 3-7, reals in bits 0-2 (high) and 14-15 (low),
        // texts in bits 9-13.
        uint16_t w = static_cast<uint16_t>((counts[0] << 3) | (counts[1] >> 2) | ((counts[1] & 3) << 14) |
                                           (counts[2] << 9));
        // Two integers, five reals and one text give 2<<3 = 16, 5>>2 = 1, (5&3)<<14 = 16384 and
        // 1<<9 = 512, together 0x4211. Each count needs five bits because 16 is allowed. The cast
        // keeps the bits, though the signed value may be negative.
        in.operand = static_cast<int16_t>(w);
        return true;
    }

    bool stmt_goto() {
        ++pos;
        Expr e;
        if (!label_operand(e) || !expect_end()) return false;
        Instr in;
        in.slot = SLOT_GOTO;
        in.args.push_back(data_arg(0, e, str_kind(e)));
        emit(in);
        return true;
    }

    bool stmt_call() {
        ++pos;
        Expr e;
        if (!label_operand(e)) return false;
        Instr in;
        in.slot = SLOT_CALL;
        in.args.push_back(data_arg(0, e, str_kind(e)));
        if (!params(in, 0, 16, 32)) return false;
        emit(in);
        return true;
    }

    bool stmt_return() {
        ++pos;
        Instr in;
        in.slot = SLOT_RETURN;
        // The bases start one lower than for a call because there is no label at id 0.
        if (!params(in, -1, 15, 31)) return false;
        if ((if_depth == 0 && loop_depth == 0) || opt.return_in_place) {
            emit(in);
            return true;
        }
        // Inside a block the return goes through a depth-0 label, so the call's block
        // depths are restored before it returns.
        std::string name = "__return:" + std::to_string(cur) + ":" + std::to_string(ret_count++);
        // The first return moved in the game, if it stands in script 2, gets the label
        // "__return:2:0". The goto is not added to jumps, since close_script() creates the label
        // itself.
        Expr target;
        put_string(target.code, name);
        Instr jump;
        jump.slot = SLOT_GOTO;
        jump.args.push_back(data_arg(0, target, 3));
        emit(jump);
        // This instruction does not pass through emit(), so its line is set by hand to that of the
        // written return.
        in.line = line;
        deferred.push_back({name, in});
        return true;
    }

    bool stmt_end() {
        ++pos;
        Instr in;
        in.slot = SLOT_END;
        if (!at_end()) {
            Expr e;
            if (!cond_expr(e) || !expect_end()) return false;
            in.args.push_back(data_arg(0, e, num_kind(e)));
        }
        emit(in);
        return true;
    }

    bool stmt_define() {
        ++pos;
        VarDef v;
        if (!type_word(v.type)) return err("define wants int, real or str");
        ++pos;
        std::vector<Expr> dims;
        if (!var_head(v, &dims)) return false;
        // A name already declared keeps its id. An unknown one is entered here as a global without
        // a record, so later lines can use it, even in other scripts.
        auto known = find_var(v.name);
        if (!known) {
            v.has_record = false;
            if (!claim_id(v, -1)) return false;
            globals[v.name] = g.vars.size();
            g.vars.push_back(v);
            known = VarInfo{v.id, v.type, int(dims.size())};
        }
        Expr target;
        // The id goes low byte first after a zero byte: id 1000 becomes 0, 0xE8, 0x03.
        std::vector<uint8_t> payload{0, static_cast<uint8_t>(known->id), static_cast<uint8_t>(known->id >> 8)};
        if (dims.empty()) {
            put_token(target.code, 'H', payload);
        } else {
            // An array target is a 'V' token, then the byte code of each size in order, then a
            // closing ')' token; a plain variable is a single 'H' token.
            put_token(target.code, 'V', payload);
            for (const Expr& d : dims) target.code.insert(target.code.end(), d.code.begin(), d.code.end());
            put_token(target.code, ')', {});
        }
        Expr value;
        if (is_op("=")) {
            ++pos;
            if (!expr(value)) return false;
        } else if (v.type == VType::Str) {
            put_string(value.code, "");
            value.type = VType::Str;
        } else {
            // A number defined without a value is set to 0, compiled from a made-up token as in
            // stmt_loop().
            Token zero{Tok::Int, "", 0};
            std::vector<Token> z{zero};
            size_t p = 0;
            std::string e;
            parse_expr(z, p, nullptr, value, e);
        }
        if (!expect_end()) return false;
        Instr in;
        in.slot = v.type == VType::Int ? SLOT_INT_DEFINE : v.type == VType::Real ? SLOT_FLOAT_DEFINE : SLOT_STR_DEFINE;
        in.args.push_back(data_arg(0, target, 1));
        if (v.type == VType::Str) {
            to_string_expr(value);
            in.args.push_back(data_arg(1, value, 3));
        } else {
            if (value.type == VType::Str) return err("a number variable takes a number");
            in.args.push_back(data_arg(1, value, num_kind(value)));
        }
        emit(in);
        return true;
    }

    bool stmt_let(size_t op_at) {
        std::vector<Token> all = t;
        // The tokens from the operator on are cut off while the target is parsed, so the
        // expression reader sees just the variable and its indexes.
        t.resize(op_at);
        Expr target;
        bool ok = expr(target);
        t = all;
        if (!ok) return false;
        int op = assign_op(peek());
        ++pos;
        Expr value;
        if (!expr(value) || !expect_end()) return false;
        VType tt = target.type;
        Instr in;
        in.slot = SLOT_LET;
        // The operator travels on the target argument, not on the value: "x += 2" stores 1 here.
        in.args.push_back(data_arg(0, target, 1, static_cast<uint8_t>(op)));
        if (tt == VType::Str) {
            if (op > 1) return err("a text takes '=' or '+='");
            to_string_expr(value);
            in.args.push_back(data_arg(1, value, str_kind(value)));
        } else {
            if (value.type == VType::Str) return err("a number variable takes a number (use int())");
            // A real target takes kind 2 whatever the value is; an integer target keeps the kind
            // of the value.
            in.args.push_back(data_arg(1, value, tt == VType::Real ? 2 : num_kind(value)));
        }
        emit(in);
        return true;
    }

    bool stmt_command() {
        int slot;
        // "@N" picks a command by slot number, which works without knowing its name.
        if (is_op("@") && peek(1).kind == Tok::Int) {
            if (peek(1).ival < 0 || peek(1).ival >= kSlotCount) return err("command slots run 0-120");
            slot = static_cast<int>(peek(1).ival);
            pos += 2;
        } else {
            slot = peek().kind == Tok::Ident ? find_cmd(peek().text) : -1;
            if (slot < 0) return err("unknown command or statement '" + peek().text + "'");
            ++pos;
        }
        const CmdDecl& c = g.cmds[slot];
        if (c.fixed) return err("'" + c.name + "' is written with its own statement");
        Instr in;
        in.slot = static_cast<uint8_t>(slot);
        std::set<int> seen;
        // Counts each argument given, named or not: in "cmd 1, last=2, 3" the 3 goes to id 2, not
        // id 1.
        int position = 0;
        while (!at_end()) {
            int id = position, op = 0;
            // A name or an id number followed by one of the first five operators chooses the
            // argument, so "3 = 5" gives 5 to id 3. With "%=" and the later operators the token is
            // read as the start of an expression instead.
            if ((peek().kind == Tok::Ident || peek().kind == Tok::Int) && assign_op(peek(1)) >= 0 &&
                assign_op(peek(1)) <= 4) {
                if (peek().kind == Tok::Int) {
                    id = static_cast<int>(peek().ival);
                } else {
                    id = -1;
                    for (size_t k = 0; k < c.args.size(); ++k)
                        if (lower(c.args[k].name) == lower(peek().text)) id = static_cast<int>(k);
                    if (id < 0) return err("'" + c.name + "' has no argument '" + peek().text + "'");
                }
                op = assign_op(peek(1));
                pos += 2;
            }
            // Catches an unnamed argument past the end of the list as well as an id number that is
            // too high, before c.args is indexed.
            if (id < 0 || id >= static_cast<int>(c.args.size()))
                return err("'" + c.name + "' has " + std::to_string(c.args.size()) + " arguments");
            if (!seen.insert(id).second) return err("argument '" + c.args[id].name + "' is given twice");
            const ArgDecl& a = c.args[id];
            // `bytes "text"` gives a raw argument the text's own bytes instead of byte code,
            // as a text statement's literal is kept.
            if (a.kind == KIND_RAW && is_word("bytes") && peek(1).kind == Tok::Str &&
                (pos + 2 >= t.size() || is_op(",", 2))) {
                ++pos;
                ArgOut raw;
                raw.id = static_cast<uint8_t>(id);
                raw.kind = 3;
                raw.op = static_cast<uint8_t>(op);
                raw.expr.assign(peek().text.begin(), peek().text.end());
                in.args.push_back(raw);
                ++pos;
                if (in.args.size() > kMaxArgs) return err("at most 99 arguments");
                ++position;
                if (!at_end() && !is_op(",")) return err("arguments are separated by ','");
                if (!at_end()) ++pos;
                continue;
            }
            Expr e;
            if (!expr(e)) return false;
            // An argument declared by reference takes a text as well, and keeps a text kind.
            if (a.kind == KIND_NUM && a.any_type && e.type == VType::Str) {
                in.args.push_back(data_arg(static_cast<uint8_t>(id), e, str_kind(e), static_cast<uint8_t>(op)));
            } else if (a.kind == KIND_NUM) {
                if (e.type == VType::Str) return err("argument '" + a.name + "' is a number");
                in.args.push_back(data_arg(static_cast<uint8_t>(id), e, num_kind(e), static_cast<uint8_t>(op)));
            } else if (a.kind == KIND_STR) {
                to_string_expr(e);
                in.args.push_back(data_arg(static_cast<uint8_t>(id), e, str_kind(e), static_cast<uint8_t>(op)));
            } else {
                // Raw arguments have no type of their own, so the kind follows the expression.
                const uint8_t kind = e.type == VType::Str ? str_kind(e) : num_kind(e);
                in.args.push_back(data_arg(static_cast<uint8_t>(id), e, kind, static_cast<uint8_t>(op)));
            }
            if (in.args.size() > kMaxArgs) return err("at most 99 arguments");
            ++position;
            if (!at_end() && !is_op(",")) return err("arguments are separated by ','");
            if (!at_end()) ++pos;
        }
        emit(in);
        return true;
    }

    // The order of the tests is part of the grammar: the two-word forms "else if", "end if" and
    // "end loop" must be tried before plain "else" and "end". What matches no keyword is an
    // assignment or a command.
    bool statement() {
        if (is_op("*")) return label();
        std::string w = peek().kind == Tok::Ident ? lower(peek().text) : "";
        if (w == "if") return stmt_if();
        if (w == "elseif" || (w == "else" && is_word("if", 1))) {
            pos += w == "else" ? 2 : 1;
            return branch(true);
        }
        if (w == "else") {
            ++pos;
            return branch(false);
        }
        if (w == "endif" || (w == "end" && is_word("if", 1) && t.size() == 2)) {
            pos = t.size();
            return stmt_endif();
        }
        if (w == "loop") return stmt_loop();
        if (w == "endloop" || (w == "end" && is_word("loop", 1) && t.size() == 2)) {
            pos = t.size();
            return stmt_endloop();
        }
        if (w == "break") return stmt_count(SLOT_LOOP_BREAK, loop_depth, "loops");
        if (w == "continue") return stmt_count(SLOT_LOOP_CONTINUE, loop_depth, "loops");
        if (w == "leave") return stmt_count(SLOT_IF_LEAVE, if_depth, "if blocks");
        if (w == "retest") return stmt_count(SLOT_IF_RETEST, if_depth, "if blocks");
        if (w == "goto") return stmt_goto();
        if (w == "call") return stmt_call();
        if (w == "return") return stmt_return();
        if (w == "end") return stmt_end();
        if (w == "define") return stmt_define();
        // An assignment: a variable before the first top-level assignment operator.
        int depth = 0;
        // Operators inside brackets do not count, so the search passes over index and call
        // expressions to reach the one that splits the line.
        for (size_t k = 0; k < t.size(); ++k) {
            if (t[k].kind == Tok::Op && (t[k].text == "[" || t[k].text == "(")) ++depth;
            if (t[k].kind == Tok::Op && (t[k].text == "]" || t[k].text == ")")) --depth;
            if (depth == 0 && assign_op(t[k]) >= 0) {
                if (k == 0) break;
                // Tells "Name arg=1" from an assignment. With the operator at token 2 or later and
                // no "[" after a command's name, the line is a command. "x = 5" has it at token 1,
                // so it assigns even if x is also a command name, and so does "x[2] = 5".
                bool command_name = t[0].kind == Tok::Ident && find_cmd(t[0].text) >= 0 && k > 1 &&
                                    !(t[1].kind == Tok::Op && t[1].text == "[");
                if (command_name) break;
                return stmt_let(k);
            }
        }
        return stmt_command();
    }

    // Tests the directive words before anything else, inside a script as well as outside, so a
    // line starting with "set" or "error" is not read as an assignment.
    bool line_of(const std::string& text) {
        t.clear();
        pos = 0;
        std::string error;
        if (!lex_line(text, t, error)) return err(error);
        if (t.empty()) return true;
        std::string w = t[0].kind == Tok::Ident ? lower(t[0].text) : "";
        VType ty;
        if (w == "set") return settings();
        if (w == "error") return error_text(false);
        if (w == "errno") return error_text(true);
        if (w == "keymap") return keymap();
        if (w == "kstvalue") {
            ++pos;
            int64_t v;
            if (!int_value(v)) return false;
            g.kst_value = static_cast<int32_t>(v);
            return expect_end();
        }
        if (w == "command") return command_decl();
        if (w == "script") return script_start();
        // A type word followed by "(" is a conversion in an expression, not a declaration.
        if (type_word(ty) && !(t.size() > 1 && t[1].kind == Tok::Op && t[1].text == "(")) return var_decl();
        if (cur < 0) return err("a statement outside a script");
        return statement();
    }

    // The last script is closed first because that adds its generated labels. The checks after it
    // run even when closing failed, so their errors are reported too.
    void finish() {
        if (cur >= 0) close_script();
        for (const JumpRef& j : jumps)
            if (!label_names.count(j.label)) {
                line = j.line;
                err("no label '" + j.label + "'");
            }
        if (g.scripts.empty()) {
            line = 0;
            err("no script");
        }
        if (opt.require_start && !label_names.count("SYSTEM_START")) {
            line = 0;
            err("no label 'SYSTEM_START' (where the game starts)");
        }
    }
};

}  // namespace
}  // namespace kvw

// The match is exact, with "\" separators and the stored case. The pointer leads into this result
// and ends with it or with a change to its files.
const std::vector<uint8_t>* KvResult::file(std::string_view name) const {
    for (const KvFile& f : files)
        if (f.name == name) return &f.bytes;
    return nullptr;
}

std::string KvResult::error_text() const {
    std::string s;
    for (const std::string& e : errors) s += e + "\n";
    return s;
}

// Feeds the source line by line and carries on after an error, so one run can report several. The
// game is turned into files just when no error was found; otherwise the result has messages and no
// files.
KvResult kv_compile(std::string_view source, std::string_view source_name, const KvOptions& options) {
    kvw::Compiler c;
    c.opt = options;
    c.src = std::string(source_name);
    c.g.cmds = kvw::builtin_commands();
    size_t start = 0;
    // The "<=" lets an empty source and the piece after a final newline count as one more empty
    // line, which does nothing. After the last piece start is size + 1, which ends the loop.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        ++c.line;
        c.line_of(std::string(source.substr(start, end - start)));
        start = end + 1;
    }
    c.finish();
    KvResult r;
    r.errors = c.errors;
    r.ok = c.errors.empty();
    if (r.ok)
        for (auto& f : kvw::emit_game(c.g)) r.files.push_back({f.name, std::move(f.bytes)});
    return r;
}

// Creates folders as needed and replaces files of the same name. It stops at the first failure,
// leaving the files written before it in place.
int kv_write_dir(const KvResult& result, const std::string& dir) {
    namespace fs = std::filesystem;
    for (const KvFile& f : result.files) {
        std::string rel = f.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        fs::path p = fs::path(dir) / rel;
        std::error_code ec;
        // The error code is not examined here: if the folder is missing, the stream fails to open
        // and the test after the write returns -1.
        fs::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        if (!out) return -1;
    }
    return 0;
}

std::vector<uint8_t> kv_expr_bytes(std::string_view text) {
    std::vector<kvw::Token> toks;
    std::string error;
    if (!kvw::lex_line(std::string(text), toks, error)) return {};
    size_t pos = 0;
    kvw::Expr e;
    // The whole text must be one expression, so "1 2" gives an empty result like a syntax error
    // does.
    if (!kvw::parse_expr(toks, pos, nullptr, e, error) || pos != toks.size()) return {};
    return e.code;
}
