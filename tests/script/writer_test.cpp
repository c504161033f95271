// The writer: expression byte code from the compact notation, and the sources it
// refuses because the engine could not run what they would make.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/sjis.h"
#include "tools/writer/kvwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A token is its operation byte, the payload length as two bytes with the low one first, then the
// payload. tok('W', {0x2C, 0x01}) makes 57 02 00 2C 01 in hex; an operator without a payload is
// three bytes long, its length being zero.
Bytes tok(uint8_t op, Bytes payload = {}) {
    Bytes b{op, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    for (uint8_t c : payload) b.push_back(c);
    return b;
}
// Joins tokens in the order given with nothing between them, so an expected value reads as the
// byte code does: operands first, then the operator that takes them.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        for (uint8_t c : p) out.push_back(c);
    return out;
}

TEST(Writer, ExpressionByteCode) {
    struct Case {
        const char* text;
        Bytes want;
    };
    // Whole numbers take the narrowest of four signed forms, low byte first: -5 fits one byte as
    // FB, 300 needs two (2C 01), -40000 lies below the 16-bit range and takes four, and
    // 0x100000000 takes eight. A minus before a literal becomes part of the number, while -(2)
    // stays a 2 followed by the token R. The logical && and || end as '&' and '|', so the bitwise
    // & and | have 'A' and 'O' instead.
    const Case cases[] = {
        {"1 + 2 * 3", cat({tok('B', {1}), tok('B', {2}), tok('B', {3}), tok('*'), tok('+')})},
        {"(1 + 2) * 3", cat({tok('B', {1}), tok('B', {2}), tok('+'), tok('B', {3}), tok('*')})},
        {"-5", tok('B', {0xFB})},
        {"300", tok('W', {0x2C, 0x01})},
        {"-40000", tok('I', {0xC0, 0x63, 0xFF, 0xFF})},
        {"0x100000000", tok('L', {0, 0, 0, 0, 1, 0, 0, 0})},
        {"-9223372036854775808", tok('L', {0, 0, 0, 0, 0, 0, 0, 0x80})},
        {"1.5", tok('F', {0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
        {"1 < 2 && 3 >= 4 || 5 != 6",
         cat({tok('B', {1}), tok('B', {2}), tok('<'), tok('B', {3}), tok('B', {4}), tok('Z'), tok('&'),
              tok('B', {5}), tok('B', {6}), tok('!'), tok('|')})},
        {"7 % 2 & 3 | 4 ^ 1",
         cat({tok('B', {7}), tok('B', {2}), tok('%'), tok('B', {3}), tok('A'), tok('B', {4}), tok('B', {1}),
              tok('^'), tok('O')})},
        {"-(2)", cat({tok('B', {2}), tok('R')})},
        {"str(12) + \"a\"", cat({tok('B', {12}), tok('s'), tok('M', {'"', 'a', '"'}), tok('+')})},
        {"int(\"7\") <= 8", cat({tok('M', {'"', '7', '"'}), tok('i'), tok('B', {8}), tok('S')})},
        // The evaluator's escapes: backslash and line feed. A text holding the quote is delimited by another byte: the engine cannot escape it.
        {"\"a\\\\b\\\"c\\n\"", tok('M', {'\'', 'a', '\\', '\\', 'b', '"', 'c', '\\', 'n', '\''})},
        // A trail byte equal to a backslash passes unescaped with its lead byte.
        {"\"\x95\x5C\"", tok('M', {'"', 0x95, 0x5C, '"'})},
        {"*start", tok('M', {'"', 's', 't', 'a', 'r', 't', '"'})},
        {"%53[1, 2]", cat({tok('V', {0, 53, 0}), tok('B', {1}), tok('B', {2}), tok(')')})},
        {"`%1200", tok('H', {'`', 0xB0, 0x04})},
        {"#%7", tok('H', {'#', 7, 0})},
    };
    for (const Case& c : cases) EXPECT_EQ(kv_expr_bytes(c.text), c.want) << c.text;
    // An empty result is how a refusal shows. The texts have a missing operand, an open bracket or
    // quote, two values with no operator, text mixed with arithmetic, an undeclared name, and nine
    // indices where arrays have at most eight dimensions.
    for (const char* bad : {"1 +", "(1", "\"open", "1 2", "\"a\" - 1", "1 + \"a\"", "unknown_name", "%1[1,2,3,4,5,6,7,8,9]"})
        EXPECT_TRUE(kv_expr_bytes(bad).empty()) << bad;
}

// Sources the engine could not run are refused with a message at their line.
TEST(Writer, RefusesWhatTheEngineCannotRun) {
    const std::string head = "script main\n*SYSTEM_START\n";
    // The message is a fragment to be found in the error text; an empty one marks a source that
    // has to compile.
    struct Case {
        std::string body;
        const char* message;
    };
    std::string deep;
    // Opens one block more than the 63 allowed. The blocks are left open, which is enough because
    // only the nesting message is looked for.
    for (int i = 0; i < 64; ++i) deep += "if 1\n";
    const Case cases[] = {
        {"  wait 1\n", "must end with end, goto or return"},
        {"  if 1\n  end\n", "'if' without 'endif'"},
        {"  loop\n  end\n", "'loop' without 'endloop'"},
        {"  endif\n  end\n", "'endif' without 'if'"},
        {"  loop 2\n  endif\n  end\n", "'endif' without 'if'"},
        {"  else\n  end\n", "'else' outside an if"},
        {"  if 1\n  else\n  elseif 2\n  endif\n  end\n", "a branch after 'else'"},
        {"  break\n  end\n", "no loops open"},
        {"  loop\n  break 2\n  endloop\n  end\n", "only 1 loops open"},
        {"  leave\n  end\n", "no if blocks open"},
        {deep, "IF blocks nest at most 63 deep"},
        {"  goto *nowhere\n", "no label 'nowhere'"},
        {"  call *nowhere\n  end\n", "no label 'nowhere'"},
        {"*SYSTEM_START\n  end\n", "declared twice"},
        {"  end\n*after\n", "has no statement after it"},
        {"  call *SYSTEM_START i17=1\n  end\n", "at most 16 parameters"},
        {"  call *SYSTEM_START 1, i1=2\n  end\n", "given twice"},
        {"  call *SYSTEM_START i99999999999=2\n  end\n", "parameters are named"},
        {"  return \"a\" - 1\n", "takes numbers"},
        {"  wait \"a\"\n  end\n", "is a number"},
        {"  wait 1, 2, 3\n  end\n", "has 2 arguments"},
        {"  wait frames=1, frames=2\n  end\n", "given twice"},
        {"  wait nothing=1\n  end\n", "no argument 'nothing'"},
        {"  frobnicate\n  end\n", "unknown command"},
        {"  if 1\n  end\n  endif\n  end\n", ""},  // accepted: end inside a block
        {"  x = 1\n  end\n", "unknown variable 'x'"},
        {"  @44\n  end\n", "written with its own statement"},
        {"  if \"a\"\n  endif\n  end\n", "a condition is a number"},
    };
    for (const Case& c : cases) {
        KvResult r = kv_compile(head + c.body);
        if (*c.message == '\0') {
            EXPECT_TRUE(r.ok) << c.body << r.error_text();
            continue;
        }
        EXPECT_FALSE(r.ok) << c.body;
        // The fragment may stand anywhere in the text, so a source that breaks a further rule
        // still passes if the expected message is present.
        EXPECT_NE(r.error_text().find(c.message), std::string::npos) << c.body << "\n" << r.error_text();
    }
    // Declarations.
    const Case decls[] = {
        {"command 44 myif c:num\n", "compiled by the writer itself"},
        {"command 30 wait a:num\n", "already names slot 104"},
        {"command 30 thing a:int\n", "argument kinds are num, str and raw"},
        {"command 30 thing a:num/29\n", "check codes run 0-28"},
        {"command 121 thing\n", "command slots run 0-120"},
        {"int x[2, 2, 2, 2, 2, 2, 2, 2, 2]\n", "at most 8 dimensions"},
        {"int x[2001, 2000]\n", "at most 4,000,000 elements"},
        {"int x[0]\n", "dimensions are at least 1"},
        {"int x\nint x\n", "declared twice"},
        {"int x id 1000\nint y id 1000\n", "is taken"},
        {"set window 100 100\n", "set window wants"},
        {"set frame_thread 2\n", "from 0 to 1"},
        {"set bogus 1\n", "unknown setting"},
        {"errno 37 \"x\"\n", "numbered 0-36"},
    };
    for (const Case& c : decls) {
        // Declarations go before the script line, and the closing end completes the program, so
        // the declaration is what makes the compile fail.
        KvResult r = kv_compile(c.body + head + "  end\n");
        EXPECT_FALSE(r.ok) << c.body;
        EXPECT_NE(r.error_text().find(c.message), std::string::npos) << c.body << "\n" << r.error_text();
    }
    EXPECT_NE(kv_compile("script main\n*begin\n  end\n").error_text().find("SYSTEM_START"), std::string::npos);
    // The source just refused compiles once the option is false: the start label is demanded by
    // default only.
    KvResult no_start = kv_compile("script main\n*begin\n  end\n", "g.kvs", KvOptions{false});
    EXPECT_TRUE(no_start.ok);
    // Names in CP932: a lead byte and its trail byte are one character of a name.
    KvResult jp = kv_compile("int 点数 = 1\nscript main\n*SYSTEM_START\n  点数 += 1\n  goto *開始\n*開始\n  end\n");
    ASSERT_TRUE(jp.ok) << jp.error_text();
    const std::vector<uint8_t>& labels = *jp.file("ksbin\\ksl.kbn");
    const std::string text = "開始";
    const std::vector<uint8_t> want(text.begin(), text.end());
    EXPECT_NE(std::search(labels.begin(), labels.end(), want.begin(), want.end()), labels.end());
    // Messages name the source and the line.
    EXPECT_NE(kv_compile(head + "\n\n  wait \"a\"\n  end\n", "my.kvs").error_text().find("my.kvs:5:"),
              std::string::npos);
}

}  // namespace
