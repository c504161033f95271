// Splits one line of script-like text into tokens for the scripts (system service 22):
// each token's type code goes into a numeric array and its text into a string array,
// both named by variable references (id in the high 32 bits, element in the low 32),
// and the block-comment state is carried from line to line through a third reference.
#pragma once
#include <cstdint>

enum TokCode : int64_t {
    TOK_LINE_END = 0,  // "//" or a carriage return inside a block comment; text "\r"
    TOK_INC = 11,      // "++"
    TOK_ADD_SET = 12,  // "+="
    TOK_MUL_SET = 14,  // "*="
    TOK_DIV_SET = 15,  // "/="
    TOK_BYTE = 16,     // any other single byte
    TOK_STRING = 31,   // quote to quote (or to a carriage return), both ends kept
    TOK_WORD = 32,
    TOK_BACKSLASH = 51,
    TOK_OPEN = 52,
    TOK_CLOSE = 53,
    TOK_COMMA = 54,
    TOK_AT = 55,
    TOK_DOLLAR = 56,
    TOK_HASH = 57,     // "#", and "#=" as one token
};

// Tokenises `line` (a NUL-terminated text) into the arrays `text_ref` (string) and
// `code_ref` (integer or real), reading and rewriting the comment state at `state_ref`;
// returns the number of tokens, counted even where an array is too short to hold them.
// A reference that names no user variable writes nothing and its state reads as 0; a
// user variable of the wrong type reports 101140 once per call.
int64_t svc_tokenize(const char* line, int64_t text_ref, int64_t code_ref, int64_t state_ref);
