// The tokeniser's table of lines: shared by the direct test and the one that runs each
// line through the system command in a writer-built game.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TokCase {
    std::string line;
    int64_t state_in;
    std::vector<std::pair<int64_t, std::string>> tokens;  // (code, text) in order
    int64_t state_out;
    const char* after = nullptr;  // text element n, when a closed comment left its text there
};

inline const std::vector<TokCase>& tok_cases() {
    static const std::vector<TokCase> cases = {
        {"a = b\r", 0, {{32, "a"}, {16, "="}, {32, "b"}, {16, "\r"}}, 0},
        {"x+=1;\r", 0, {{32, "x"}, {12, "+="}, {32, "1"}, {16, "\r"}}, 0},
        {"x-=1\r", 0, {{32, "x"}, {32, "-"}, {16, "="}, {32, "1"}, {16, "\r"}}, 0},
        {"y*=2\r", 0, {{32, "y"}, {14, "*="}, {32, "2"}, {16, "\r"}}, 0},
        {"y/=2\r", 0, {{32, "y"}, {15, "/="}, {32, "2"}, {16, "\r"}}, 0},
        {"abc", 0, {}, 0},  // an open word is dropped
        {"a/b.c\r", 0, {{32, "a/b.c"}, {16, "\r"}}, 0},
        {"\"abc\" x\r", 0, {{31, "\"abc\""}, {32, "x"}, {16, "\r"}}, 0},
        {"\"abc\r", 0, {{31, "\"abc\r"}}, 0},
        {"\"abc", 0, {}, 0},
        {"f(a, b) // note", 0,
         {{32, "f"}, {52, "("}, {32, "a"}, {54, ","}, {32, "b"}, {53, ")"}, {0, "\r"}}, 0},
        {"/* start\r", 0, {{0, "\r"}}, 1},
        {"end */ x\r", 1, {{32, "x"}, {16, "\r"}}, 0},
        {"end */", 1, {}, 0, "end */"},
        {"/*/", 0, {}, 0, "/*/"},
        {"a /* b */", 0, {{32, "a"}}, 0, "/* b */"},
        {"#=", 0, {{57, "#"}}, 0},
        {"##", 0, {{57, "#"}, {57, "#"}}, 0},
        {"-5\r", 0, {{32, "-5"}, {16, "\r"}}, 0},
        {"-5", 0, {}, 0},
        {"a++ +b*c\r", 0, {{32, "a"}, {11, "++"}, {16, "+"}, {32, "b"}, {16, "*"}, {32, "c"}, {16, "\r"}}, 0},
        {"\\@$;\n", 0, {{51, "\\"}, {55, "@"}, {56, "$"}, {16, "\n"}}, 0},
        {" \t  \tx\r", 0, {{32, "x"}, {16, "\r"}}, 0},
        // Wide characters belong to words; a lead byte as the last byte is one byte.
        {"\x82\xa0" "a\r", 0, {{32, "\x82\xa0" "a"}, {16, "\r"}}, 0},
        {"(\x81", 0, {{52, "("}}, 0},
        {"\xc7=", 0, {{16, "\xc7"}, {16, "="}}, 0},
        // Carriage returns inside a block comment end lines without leaving it.
        {"a\r b\r", 1, {{0, "\r"}, {0, "\r"}}, 1},
        {"/* a\r b */\r", 0, {{0, "\r"}, {16, "\r"}}, 0},
        {"// all", 1, {}, 1},  // inside a comment "//" is just text
    };
    return cases;
}
