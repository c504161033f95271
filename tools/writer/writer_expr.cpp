// Lexer and the compact infix notation compiled into postfix expression byte code.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/sjis.h"
#include "tools/writer/writer_internal.h"

namespace kvw {

namespace {
// Turns one line of source text into tokens, then compiles the infix expression in them to postfix
// byte code. The lexer cuts the line into numbers, strings, names and operators. The parser walks
// that vector through an index shared with the caller and leaves it on the first token it did not
// use. Code is appended as tokens of an op byte, a length and a payload, with both operands ahead
// of their operator. Value types are tracked beside the code, so a clash of text and number fails
// at compile time with a message in the caller's error string.
bool ident_start(uint8_t c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool ident_char(uint8_t c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// The lexer takes the first entry that matches, so the two-character operators must stay ahead of
// their one-character prefixes: with "<" before "<=", the text "a<=b" would split into "<" and
// "=".
const char* const k_ops[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
                             "+",  "-",  "*",  "/",  "%",  "<",  ">",  "&",  "|",  "^",  "(",  ")",  "[",  "]",
                             ",",  "=",  "`",  "#",  ":",  "@"};
}  // namespace

// Tokens are appended to `out` without clearing it, and those read before a bad token stay there
// when false is returned.
bool lex_line(const std::string& line, std::vector<Token>& out, std::string& error) {
    size_t i = 0, n = line.size();
    // Reading past the end gives 0, which is no digit, letter or operator, so the lookaheads below
    // need no bounds checks. The unsigned type also keeps bytes from 0x80 up valid as arguments to
    // isdigit and isxdigit.
    auto at = [&](size_t k) -> uint8_t { return k < n ? static_cast<uint8_t>(line[k]) : 0; };
    while (i < n) {
        uint8_t c = at(i);
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Tested before the operator table, which would otherwise match "/" twice. A "//" inside
        // quotes never gets here, since the string branch consumes the whole literal.
        if (c == '/' && at(i + 1) == '/') break;  // comment to the end of the line
        Token t;
        if (c == '"') {
            t.kind = Tok::Str;
            ++i;
            bool closed = false;
            while (i < n) {
                uint8_t d = at(i);
                if (sjis_is_lead(d) && i + 1 < n) {  // a trail byte may be '\' or '"'
                    t.text += line[i];
                    t.text += line[i + 1];
                    i += 2;
                    continue;
                }
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n) {
                    uint8_t e = at(i + 1);
                    t.text += e == 'n' ? '\n' : e == 't' ? '\t' : static_cast<char>(e);
                    i += 2;
                    continue;
                }
                t.text += static_cast<char>(d);
                ++i;
            }
            if (!closed) {
                error = "string without its closing quote";
                return false;
            }
        } else if (c >= '0' && c <= '9') {
            size_t start = i;
            if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
                i += 2;
                uint64_t v = 0;
                int digits = 0;
                while (std::isxdigit(at(i))) {
                    uint8_t d = at(i++);
                    // OR with 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), minus
                    // 'a' plus 10 gives 15.
                    v = v * 16 + (d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                    ++digits;
                }
                // Sixteen digits fill 64 bits. Leading zeros count too, so a seventeenth digit is
                // refused whatever its value.
                if (digits == 0 || digits > 16) {
                    error = "bad hexadecimal number";
                    return false;
                }
                t.kind = Tok::Int;
                // The bits are kept as they are, so 0xFFFFFFFFFFFFFFFF becomes -1.
                t.ival = static_cast<int64_t>(v);
            } else {
                while (std::isdigit(at(i))) ++i;
                bool real = false;
                // The point needs a digit after it to belong to the number; "1.5" is real, while
                // "1." ends the number at 1 and leaves the point to fail as an unexpected
                // character.
                if (at(i) == '.' && std::isdigit(at(i + 1))) {
                    real = true;
                    ++i;
                    while (std::isdigit(at(i))) ++i;
                }
                if ((at(i) == 'e' || at(i) == 'E') &&
                    (std::isdigit(at(i + 1)) || ((at(i + 1) == '-' || at(i + 1) == '+') && std::isdigit(at(i + 2))))) {
                    real = true;
                    // Skips the "e" and the character after it, either a sign or the first
                    // exponent digit; the condition above has already proved that a digit follows
                    // a sign.
                    i += 2;
                    while (std::isdigit(at(i))) ++i;
                }
                std::string num = line.substr(start, i - start);
                if (real) {
                    t.kind = Tok::Real;
                    t.rval = std::strtod(num.c_str(), nullptr);
                } else {
                    // strtoull reports overflow through errno but never resets it, so a stale
                    // value would reject a good number.
                    errno = 0;
                    unsigned long long v = std::strtoull(num.c_str(), nullptr, 10);
                    if (errno != 0 || v > 9223372036854775808ull) {
                        error = "number too large: " + num;
                        return false;
                    }
                    t.kind = Tok::Int;
                    t.ival = static_cast<int64_t>(v);  // 2^63 only as the operand of a minus sign
                }
            }
            // Catches a letter or underscore stuck to a number, such as "12ab" or "2e". Bytes from
            // 0x80 up are let through and start a name token of their own.
            if (ident_start(at(i)) && at(i) < 0x80) {
                error = "bad number";
                return false;
            }
        } else if (ident_start(c)) {
            t.kind = Tok::Ident;
            while (i < n && ident_char(at(i))) {
                // Copies the lead byte here and its trail byte on the next line, because a trail
                // byte can be an ASCII value that ident_char would refuse, which would cut the
                // name in half.
                if (sjis_is_lead(at(i)) && i + 1 < n) t.text += line[i++];
                t.text += line[i++];
            }
        } else {
            t.kind = Tok::Op;
            for (const char* op : k_ops) {
                size_t len = std::strlen(op);
                if (line.compare(i, len, op) == 0) {
                    t.text = op;
                    i += len;
                    break;
                }
            }
            if (t.text.empty()) {
                error = std::string("unexpected character '") + static_cast<char>(c) + "'";
                return false;
            }
        }
        out.push_back(std::move(t));
    }
    return true;
}

// Layout is the op byte, the payload size as 16 bits with the low byte first, then the payload.
// The size field holds at most 65535, so callers must keep payloads within that. The integer 300
// comes out as 'W', 02 00, 2C 01.
void put_token(std::vector<uint8_t>& code, uint8_t op, const std::vector<uint8_t>& payload) {
    code.push_back(op);
    code.push_back(static_cast<uint8_t>(payload.size()));
    code.push_back(static_cast<uint8_t>(payload.size() >> 8));
    code.insert(code.end(), payload.begin(), payload.end());
}

void put_string(std::vector<uint8_t>& code, const std::string& text) {
    // The evaluator copies to the next delimiter byte and cannot escape it (a
    // backslash before it is dropped and the text still ends), so the delimiter is a
    // byte the text does not hold outside its two-byte characters. A backslash, line
    // feed and tab are escaped; a lead byte and its trail byte pass unexamined.
    bool used[256] = {};
    // Pairs bytes exactly as the writing loop below does; if the two disagreed, a delimiter could
    // be chosen that the text holds as a character of its own.
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (sjis_is_lead(c) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        used[c] = true;
    }
    uint8_t delim = '"';
    // The first candidate not in the text wins: a"b is written as 'a"b', a payload of 5 bytes.
    // Control characters are tried only when all of these are taken, leaving out line feed and
    // tab.
    for (const char* d = "\"'|#$~^`!?@;:/+=-_.,*&%{}<>[]()"; used[delim] && *d; ++d) delim = static_cast<uint8_t>(*d);
    for (int c = 1; used[delim] && c < 0x20; ++c)
        if (c != '\n' && c != '\t') delim = static_cast<uint8_t>(c);
    std::vector<uint8_t> p{delim};
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (sjis_is_lead(c) && i + 1 < text.size()) {
            p.push_back(c);
            p.push_back(static_cast<uint8_t>(text[++i]));
        } else if (c == '\\') {
            p.push_back('\\');
            p.push_back('\\');
        } else if (c == '\n') {
            p.push_back('\\');
            p.push_back('n');
        } else if (c == '\t') {
            p.push_back('\\');
            p.push_back('t');
        } else {
            p.push_back(c);
        }
    }
    p.push_back(delim);
    put_token(code, 'M', p);
}

// Calling it again is harmless, since the type becomes Str and the second call returns at once.
void to_string_expr(Expr& e) {
    if (e.type == VType::Str) return;
    put_token(e.code, 's', {});
    e.type = VType::Str;
}

namespace {
// Picks the narrowest of 1, 2, 4 or 8 bytes that holds the signed value, low byte first: 127 takes
// one byte, 128 takes two.
void put_int(std::vector<uint8_t>& code, int64_t v) {
    std::vector<uint8_t> p;
    uint8_t op;
    int bytes;
    if (v >= -128 && v <= 127) {
        op = 'B', bytes = 1;
    } else if (v >= -32768 && v <= 32767) {
        op = 'W', bytes = 2;
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        op = 'I', bytes = 4;
    } else {
        op = 'L', bytes = 8;
    }
    for (int k = 0; k < bytes; ++k) p.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k)));
    put_token(code, op, p);
}

// Shifting the copied bit pattern fixes the byte order as low byte first, whatever the host's own
// order.
void put_real(std::vector<uint8_t>& code, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    std::vector<uint8_t> p;
    for (int k = 0; k < 8; ++k) p.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    put_token(code, 'F', p);
}

// A higher `prec` binds tighter. `byte` is the op code emitted, which often differs from the
// source text.
struct BinOp {
    const char* text;
    int prec;
    uint8_t byte;
};
// Levels start at 1 so that expr(0) accepts every operator. As in C, comparisons bind tighter than
// the bitwise operators: "a & 1 == 0" groups as "a & (1 == 0)". Levels up to 7 yield an integer, a
// boundary expr() tests by number, so a new operator must be placed on the proper side of it.
const BinOp k_binops[] = {
    {"||", 1, '|'}, {"&&", 2, '&'}, {"|", 3, 'O'}, {"^", 4, '^'}, {"&", 5, 'A'}, {"==", 6, '='},
    {"!=", 6, '!'}, {"<", 7, '<'},  {">", 7, '>'},  {"<=", 7, 'S'}, {">=", 7, 'Z'}, {"+", 8, '+'},
    {"-", 8, '-'},  {"*", 9, '*'},  {"/", 9, '/'},  {"%", 9, '%'},
};

struct Parser {
    const std::vector<Token>& t;
    // A reference to the caller's index, so every step taken here is seen by the caller, also
    // after a failure.
    size_t& pos;
    const VarLookup& vars;
    std::string& error;

    // Past the last token this returns a shared End token, so lookahead by any distance needs no
    // length check.
    const Token& peek(size_t k = 0) const {
        static const Token end;
        return pos + k < t.size() ? t[pos + k] : end;
    }
    bool is_op(const char* s, size_t k = 0) const { return peek(k).kind == Tok::Op && peek(k).text == s; }
    // Keeps the first message, so the innermost cause survives while outer levels unwind. Returns
    // false so that callers can write "return fail(...)".
    bool fail(const std::string& m) {
        if (error.empty()) error = m;
        return false;
    }

    // Emits 'H' for a plain name, 'v' for "name[*]", and 'V' followed by the code of each index
    // and a closing ')' for an element. The payload is the sigil and the 16-bit id, low byte
    // first. A nonzero sigil makes the result an integer whatever the variable's own type.
    bool variable(const std::string& name, uint16_t id, VType type, uint8_t sigil, Expr& out) {
        std::vector<uint8_t> payload{sigil, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
        out.type = sigil ? VType::Int : type;
        if (type == VType::Real) out.has_real = true;
        if (!is_op("[")) {
            put_token(out.code, 'H', payload);
            out.is_var = true;
            return true;
        }
        ++pos;
        // Needs the "]" right after the "*", because "*" before a name is a label in primary():
        // "x[*foo]" goes on to the index loop and is refused there as a text index.
        if (is_op("*") && is_op("]", 1)) {
            pos += 2;
            put_token(out.code, 'v', payload);
            out.whole_target = true;
            out.is_var = true;
            return true;
        }
        put_token(out.code, 'V', payload);
        int count = 0;
        for (;;) {
            // Each index is compiled into a fresh Expr so that its type can be checked without
            // disturbing the variable's own type and flags.
            Expr idx;
            if (!expr(0, idx)) return false;
            if (idx.type == VType::Str) return fail("a text cannot index " + name);
            out.code.insert(out.code.end(), idx.code.begin(), idx.code.end());
            if (++count > 8) return fail("more than 8 indexes on " + name);
            if (is_op(",")) {
                ++pos;
                continue;
            }
            if (!is_op("]")) return fail("missing ']' after the indexes of " + name);
            ++pos;
            break;
        }
        put_token(out.code, ')', {});
        out.is_var = true;
        return true;
    }

    // Takes either "%" with a numeric id or a name. A numbered variable the lookup does not know
    // is accepted as an integer, while an unknown name is an error. `vars` may be an empty
    // function, in which case no name resolves.
    bool named_variable(uint8_t sigil, Expr& out) {
        if (is_op("%") && peek(1).kind == Tok::Int) {
            int64_t id = peek(1).ival;
            pos += 2;
            if (id < 0 || id > 0xFFFF) return fail("variable id out of range");
            std::string name = "%" + std::to_string(id);
            auto v = vars ? vars(name) : std::nullopt;
            return variable(name, static_cast<uint16_t>(id), v ? v->type : VType::Int, sigil, out);
        }
        if (peek().kind != Tok::Ident) return fail("a variable name was expected");
        std::string name = peek().text;
        ++pos;
        auto v = vars ? vars(name) : std::nullopt;
        if (!v) return fail("unknown variable '" + name + "'");
        return variable(name, v->id, v->type, sigil, out);
    }

    // Reads one operand with its prefixes and appends its code to `out`. Since it stands only
    // where an operand is due, "*" here marks a label and "%" a variable number, while expr()
    // reads the same tokens after an operand as multiply and remainder.
    bool primary(Expr& out) {
        const Token& k = peek();
        if (k.kind == Tok::Int) {
            ++pos;
            // The lexer lets 2^63 through for the minus branch below; without the sign it does not
            // fit a signed 64-bit integer.
            if (static_cast<uint64_t>(k.ival) == 9223372036854775808ull) return fail("number too large");
            put_int(out.code, k.ival);
            out.type = VType::Int;
            return true;
        }
        if (k.kind == Tok::Real) {
            ++pos;
            put_real(out.code, k.rval);
            out.type = VType::Real;
            out.has_real = true;
            return true;
        }
        if (k.kind == Tok::Str) {
            // The engine holds a text in 4096 bytes with its NUL.
            if (k.text.size() > 4095) return fail("a text longer than 4095 bytes");
            ++pos;
            put_string(out.code, k.text);
            out.type = VType::Str;
            return true;
        }
        if (is_op("*") && peek(1).kind == Tok::Ident) {  // *label: the label's name as text
            put_string(out.code, peek(1).text);
            pos += 2;
            out.type = VType::Str;
            return true;
        }
        if (is_op("(")) {
            ++pos;
            if (!expr(0, out)) return false;
            if (!is_op(")")) return fail("missing ')'");
            ++pos;
            // Parentheses turn a variable into a plain value, so "(x)" is no longer marked as a
            // possible let target.
            out.is_var = false;
            return true;
        }
        if (is_op("-")) {
            ++pos;
            if (peek().kind == Tok::Int) {
                // A minus before a literal is folded into the constant, with no 'R' emitted.
                // Negating as unsigned avoids signed overflow and lets 2^63 become the lowest
                // 64-bit integer.
                int64_t v = static_cast<int64_t>(0 - static_cast<uint64_t>(peek().ival));
                ++pos;
                put_int(out.code, v);
                out.type = VType::Int;
                return true;
            }
            if (peek().kind == Tok::Real) {
                put_real(out.code, -peek().rval);
                ++pos;
                out.type = VType::Real;
                out.has_real = true;
                return true;
            }
            // Calls primary(), not expr(), so the minus covers one operand: "-x*2" negates x and
            // then multiplies.
            if (!primary(out)) return false;
            if (out.type == VType::Str) return fail("a text cannot be negated");
            put_token(out.code, 'R', {});
            out.is_var = false;
            return true;
        }
        if (is_op("`") || is_op("#")) {
            uint8_t sigil = static_cast<uint8_t>(peek().text[0]);
            ++pos;
            if (!named_variable(sigil, out)) return false;
            out.is_var = false;
            return true;
        }
        // The two names act as conversions only before "("; elsewhere they are ordinary variable
        // names. `has_real` is left as the inner expression set it, so int(1.5) has type Int with
        // the flag still true.
        if (k.kind == Tok::Ident && (k.text == "str" || k.text == "int") && is_op("(", 1)) {
            bool to_str = k.text == "str";
            pos += 2;
            if (!expr(0, out)) return false;
            if (!is_op(")")) return fail("missing ')'");
            ++pos;
            put_token(out.code, to_str ? 's' : 'i', {});
            out.type = to_str ? VType::Str : VType::Int;
            out.is_var = false;
            return true;
        }
        if (k.kind == Tok::Ident || is_op("%")) return named_variable(0, out);
        if (k.kind == Tok::End) return fail("an expression was expected");
        return fail("unexpected '" + k.text + "' in an expression");
    }

    // Precedence climbing: reads an operand, then takes operators that bind tighter than
    // `min_prec`, each with a right side parsed at its own level. "1+2*3" gives 1 2 3 * +. It also
    // returns true at a token it cannot use, such as "," or "+=", so the caller must check what
    // follows.
    bool expr(int min_prec, Expr& out) {
        if (!primary(out)) return false;
        for (;;) {
            if (peek().kind != Tok::Op) return true;
            const BinOp* op = nullptr;
            for (const BinOp& b : k_binops)
                if (peek().text == b.text) op = &b;
            // Stopping at equal precedence makes operators group to the left: in "8-3-2" the right
            // side of the first "-" ends after 3, giving 8 3 - 2 -.
            if (!op || op->prec <= min_prec) return true;
            ++pos;
            Expr rhs;
            if (!expr(op->prec, rhs)) return false;
            bool ls = out.type == VType::Str, rs = rhs.type == VType::Str;
            // "+", "==" and "!=" take two texts or two numbers but never one of each. The next
            // check refuses texts for every other operator.
            if (ls != rs && (op->byte == '+' || op->byte == '=' || op->byte == '!'))
                return fail(std::string("text and number mixed in '") + op->text + "' (use str() or int())");
            if ((ls || rs) && op->byte != '+' && op->byte != '=' && op->byte != '!')
                return fail(std::string("'") + op->text + "' takes numbers");
            out.code.insert(out.code.end(), rhs.code.begin(), rhs.code.end());
            put_token(out.code, op->byte, {});
            // Stays true once any operand was real, even where the result is an integer, as in
            // "1.5 < 2".
            out.has_real = out.has_real || rhs.has_real;
            if (op->byte == '+' && ls)
                out.type = VType::Str;
            else if (op->prec <= 7)
                out.type = VType::Int;
            else
                out.type = (out.type == VType::Real || rhs.type == VType::Real) ? VType::Real : VType::Int;
            out.is_var = false;
            out.whole_target = false;
        }
    }
};
}  // namespace

// `out` is reset first, but `error` is not: a message already in it would be kept over a new one,
// so pass it in empty. After a failure `out` may hold partial code.
bool parse_expr(const std::vector<Token>& toks, size_t& pos, const VarLookup& vars, Expr& out,
                std::string& error) {
    Parser p{toks, pos, vars, error};
    out = Expr{};
    return p.expr(0, out);
}

}  // namespace kvw
