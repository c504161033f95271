// The script-text tokeniser: one left-to-right pass with a small state machine.
#include "script/tokenize.h"

#include <cstring>

#include "core/sjis.h"
#include "script/vars.h"

namespace {

enum Mode { MODE_START, MODE_WORD, MODE_STRING, MODE_SPACE, MODE_TAB, MODE_COMMENT };

// A reference resolved once against the variable table: `v` is null when it names no
// user variable (system variables give 0 here, and script integers can hold any id).
struct TokRef {
    int id = 0;
    int64_t first = 0;  // element of token 0
    const ScriptVar* v = nullptr;
    bool refused = false;  // a wrong type was reported: stop writing to it
};

TokRef resolve(int64_t ref) {
    const uint64_t u = static_cast<uint64_t>(ref);
    TokRef r;
    r.first = static_cast<int64_t>(u & 0xFFFFFFFFu);
    const uint64_t id = u >> 32;
    if (id < SYSVAR_ID_END || id >= static_cast<uint64_t>(g_var_count)) return r;
    r.id = static_cast<int>(id);
    r.v = var_at(r.id);
    return r;
}

// The element `offset` past the reference's first, or -1 when it lies outside.
int64_t element_at(const TokRef& r, int64_t offset) {
    if (!r.v || r.refused) return -1;
    const int64_t e = r.first + offset;
    return e >= 0 && e < r.v->count ? e : -1;
}

bool is_wide(uint8_t c) { return (c >= 0x81 && c <= 0xC6) || (c >= 0xC9 && c <= 0xFC); }
bool is_alnum_(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
}
bool is_word_start(uint8_t c) { return is_alnum_(c) || c == '-' || is_wide(c); }
// '/' continues a word (paths such as a/b.c) unless it opens "/=", which stays an operator.
bool is_word_cont(uint8_t c, uint8_t d) { return is_alnum_(c) || (c == '/' && d != '=') || is_wide(c); }

struct Scan {
    const char* line;
    int64_t len;
    TokRef text, code, state;
    int64_t n = 0;

    // Text into the text array at token `offset`'s element, if the element exists.
    void put_text(int64_t offset, const char* bytes, int64_t count) {
        const int64_t e = element_at(text, offset);
        if (e < 0) return;
        if (text.v->type != VAR_STR) text.refused = true;  // the setter reports it once
        var_set_string_checked(text.id, e, bytes, static_cast<int32_t>(count));
    }
    // Token n: its code and text; it counts even where the arrays end before it.
    void store(int64_t code_value, const char* bytes, int64_t count) {
        const int64_t e = element_at(code, n);
        if (e >= 0) {
            if (code.v->type != VAR_INT && code.v->type != VAR_REAL) code.refused = true;
            var_set_int(code.id, static_cast<int32_t>(e), code_value);  // a real array gets a real
        }
        put_text(n, bytes, count);
        ++n;
    }
    void store_range(int64_t code_value, int64_t from, int64_t to_excl) { store(code_value, line + from, to_excl - from); }
    int64_t read_state() const {
        const int64_t e = element_at(state, 0);
        return e < 0 ? 0 : var_get_int(state.id, static_cast<int32_t>(e));
    }
    void write_state(int64_t flag) {
        const int64_t e = element_at(state, 0);
        if (e >= 0) var_set_int(state.id, static_cast<int32_t>(e), flag);
    }
};

}  // namespace

int64_t svc_tokenize(const char* line, int64_t text_ref, int64_t code_ref, int64_t state_ref) {
    if (!line) line = "";
    Scan sc{line, static_cast<int64_t>(std::strlen(line)), resolve(text_ref), resolve(code_ref), resolve(state_ref)};
    const auto* b = reinterpret_cast<const uint8_t*>(line);
    int64_t flag = sc.read_state();
    Mode mode = flag != 0 ? MODE_COMMENT : MODE_START;
    int64_t p = 0, s = 0;
    while (p < sc.len) {
        const uint8_t c = b[p], d = b[p + 1];  // d is the terminator at the line's end
        switch (mode) {
            case MODE_START:
                if (is_word_start(c)) {
                    p += sjis_char_len(line + p);
                    mode = MODE_WORD;
                } else if (c == '"') {
                    ++p;
                    mode = MODE_STRING;
                } else if (c == ' ') {
                    ++p;
                    mode = MODE_SPACE;
                } else if (c == '\t') {
                    ++p;
                    mode = MODE_TAB;
                } else if (c == '/' && d == '/') {
                    sc.store(TOK_LINE_END, "\r", 1);
                    sc.write_state(flag);
                    return sc.n;
                } else if (c == '/' && d == '*') {
                    ++p;  // s stays at the '/': the comment's text starts there
                    flag = 1;
                    mode = MODE_COMMENT;
                } else {
                    // One-byte tokens; "#=" keeps only "#" as its text.
                    int64_t code = -1, step = 1, bytes = 1;
                    switch (c) {
                        case '\\': code = TOK_BACKSLASH; break;
                        case '(': code = TOK_OPEN; break;
                        case ')': code = TOK_CLOSE; break;
                        case ',': code = TOK_COMMA; break;
                        case '@': code = TOK_AT; break;
                        case '$': code = TOK_DOLLAR; break;
                        case '#':
                            code = TOK_HASH;
                            step = d == '=' ? 2 : 1;
                            break;
                        case ';': break;  // no token
                        default:
                            code = TOK_BYTE;
                            if (d == '=' || (c == '+' && d == '+')) {
                                if (c == '+') code = d == '+' ? TOK_INC : TOK_ADD_SET;
                                else if (c == '*') code = TOK_MUL_SET;
                                else if (c == '/') code = TOK_DIV_SET;
                                if (code != TOK_BYTE) step = bytes = 2;
                            }
                    }
                    if (code >= 0) sc.store_range(code, p, p + bytes);
                    p += step;
                    s = p;
                }
                break;
            case MODE_WORD:
                if (is_word_cont(c, d)) {
                    p += sjis_char_len(line + p);
                } else {
                    sc.store_range(TOK_WORD, s, p);
                    s = p;
                    mode = MODE_START;
                }
                break;
            case MODE_STRING:
                if (c == '"' || c == '\r') {
                    sc.store_range(TOK_STRING, s, p + 1);
                    ++p;
                    s = p;
                    mode = MODE_START;
                } else {
                    ++p;
                }
                break;
            case MODE_SPACE:
            case MODE_TAB:
                if (c == (mode == MODE_SPACE ? ' ' : '\t')) {
                    ++p;
                } else {
                    s = p;
                    mode = MODE_START;
                }
                break;
            case MODE_COMMENT:
                if (c == '*' && d == '/') {
                    // The comment's text lands where the next token will go, uncounted.
                    sc.put_text(sc.n, line + s, p + 2 - s);
                    p += 2;
                    s = p;
                    flag = 0;
                    mode = MODE_START;
                } else if (c == '\r') {
                    sc.store(TOK_LINE_END, "\r", 1);
                    ++p;
                } else {
                    ++p;
                }
                break;
        }
    }
    sc.write_state(flag);
    return sc.n;
}
