// The integer text expression: recursive descent over the text in place.
#include <cstring>

#include "platform/arith.h"
#include "script/math.h"

namespace {
// Parentheses nest at most this deep; a deeper "(" reads as an unknown token (value 0,
// the evaluation ends), so a long run of them cannot exhaust the stack.
constexpr int DEPTH_CAP = 256;

struct Parser {
    const char* p;    // the current token's first byte
    const char* end;  // one past the text
    size_t len;       // the current token's length; 0 at the end
    int depth;
};

bool math_is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void math_next_token(Parser& ps) {
    const char* q = ps.p + ps.len;
    while (q < ps.end && math_is_blank(*q)) ++q;
    ps.p = q;
    if (q >= ps.end || *q == '\0' || *q == '\n') {
        ps.len = 0;
        return;
    }
    const char* e = q + 1;
    if (is_digit(*q))
        while (e < ps.end && is_digit(*e)) ++e;
    ps.len = static_cast<size_t>(e - q);
}

bool tok_is(const Parser& ps, char c) { return ps.len == 1 && *ps.p == c; }

int64_t math_expr_sum(Parser& ps);

int64_t math_expr_primary(Parser& ps) {
    if (ps.len > 0 && is_digit(*ps.p)) {
        int64_t v = 0;
        for (size_t k = 0; k < ps.len; ++k) v = arith_add(arith_mul(v, 10), ps.p[k] - '0');
        math_next_token(ps);
        return v;
    }
    if (tok_is(ps, '(') && ps.depth < DEPTH_CAP) {
        ++ps.depth;
        math_next_token(ps);
        int64_t v = math_expr_sum(ps);
        --ps.depth;
        if (tok_is(ps, ')')) math_next_token(ps);
        return v;
    }
    return 0;
}

int64_t math_expr_product(Parser& ps) {
    int64_t v = math_expr_primary(ps);
    while (tok_is(ps, '*') || tok_is(ps, '/') || tok_is(ps, '%')) {
        char op = *ps.p;
        math_next_token(ps);
        if (ps.len == 0) break;
        int64_t r = math_expr_primary(ps);
        if (op == '*') v = arith_mul(v, r);
        else if (op == '/') v = arith_div(v, r, v);
        else v = arith_mod(v, r, v);
    }
    return v;
}

int64_t math_expr_sum(Parser& ps) {
    bool negate = false;
    if (tok_is(ps, '+') || tok_is(ps, '-')) {
        negate = *ps.p == '-';
        math_next_token(ps);
    }
    int64_t v = math_expr_product(ps);
    if (negate) v = arith_neg(v);
    while (tok_is(ps, '+') || tok_is(ps, '-')) {
        char op = *ps.p;
        math_next_token(ps);
        if (ps.len == 0) break;
        int64_t r = math_expr_product(ps);
        v = op == '+' ? arith_add(v, r) : arith_sub(v, r);
    }
    return v;
}

// The parser at the start of the text, its first token read.
Parser util_parse_text(const char* text, size_t len) {
    Parser ps{text, text + len, 0, 0};
    math_next_token(ps);
    return ps;
}
}  // namespace

int64_t math_eval_int_text_n(const char* text, size_t len) {
    Parser ps = util_parse_text(text, len);
    return math_expr_sum(ps);
}

int64_t math_eval_int_text(const char* text) { return math_eval_int_text_n(text, std::strlen(text)); }
