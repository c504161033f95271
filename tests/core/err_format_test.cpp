/*
 * Checks the engine's printf-like formatter, which gets its arguments as tagged values and so can
 * compare each conversion with what it was really given. Every case goes through one helper that
 * formats into a buffer of a chosen size and checks the returned length against the terminator.
 * The tables cover formats that do not fit their arguments, integer sizes of a 32-bit build,
 * flags, capped widths, and cuts that must not split a double-byte character. The last test checks
 * the cut rule alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/err_format.h"
#include "core/sjis.h"

namespace {

// The buffer starts full of 'Z', so a terminator found at the returned length was written by the
// formatter. A small size shows how the output is cut.
std::string fmt(const char* format, std::vector<ErrArg> args, size_t size = 1024) {
    std::vector<char> out(size, 'Z');
    const size_t n = err_format(out.data(), out.size(), format, args);
    EXPECT_EQ(n, std::strlen(out.data()));
    return std::string(out.data(), n);
}

// True when the text splits into whole characters (no lead byte left alone at the end).
bool whole_characters(const std::string& s) {
    // The scan must start at the front: in Shift-JIS a trail byte can have the value of a lead
    // byte, so a look at the last byte alone could not decide.
    size_t i = 0;
    while (i < s.size()) {
        if (sjis_is_lead(static_cast<uint8_t>(s[i])) && i + 1 == s.size()) return false;
        i += sjis_is_lead(static_cast<uint8_t>(s[i])) ? 2 : 1;
    }
    return true;
}

}  // namespace

// Texts from game files are formats that need not fit the arguments they are given.
TEST(ErrFormat, MismatchedTextsPrintSafely) {
    // A conversion that is not supported or finds no argument is copied to the output and takes
    // nothing from the list. That is why "%*d|%d" with 3 and 4 prints "%*d|3": the 3 is still
    // there for the second conversion.
    struct Case {
        const char* format;
        std::vector<ErrArg> args;
        const char* want;
    } cases[] = {
        // Too few arguments, "%n" and a huge width: each left as written.
        {"%s%s%n%99999d", {err_arg("a")}, "a%s%n%99999d"},
        {"%s%s%n%99999d", {}, "%s%s%n%99999d"},
        {"[%s]", {}, "[%s]"},
        // "%n" never writes and does not take the argument meant for the next conversion.
        {"%n%d", {err_arg(5)}, "%n5"},
        {"%p|%d", {err_arg(5)}, "%p|5"},
        {"%*d|%d", {err_arg(3), err_arg(4)}, "%*d|3"},
        {"%.*s", {err_arg(2), err_arg("abc")}, "%.*s"},
        {"%S %Z %y", {err_arg("x")}, "%S %Z %y"},
        {"%", {err_arg(1)}, "%"},
        {"100%", {}, "100%"},
        {"%5", {err_arg(1)}, "%5"},
        {"%I64", {err_arg(1)}, "%I64"},
        {"50%% done", {}, "50% done"},
        // Kinds that do not match their conversion.
        {"%d", {err_arg("abc")}, "abc"},
        {"[%5d]", {err_arg("ab")}, "[   ab]"},
        {"%x", {err_arg(static_cast<const char*>(nullptr))}, "(null)"},
        {"%s", {err_arg(42)}, "42"},
        {"%s", {err_arg(4000000000u)}, "4000000000"},
        {"%s", {err_arg(2.5)}, "2.5"},
        {"%s", {err_arg(nullptr)}, "(null)"},
        {"%f", {err_arg(3)}, "3.000000"},
        {"%d", {err_arg(2.9)}, "2"},
        {"%c", {err_arg("xyz")}, "xyz"},
        {"a%cb", {err_arg(0)}, "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(c.format, c.args), c.want) << c.format;
}

TEST(ErrFormat, IntegerSizesFollowTheThirtyTwoBitBuild) {
    // The low 32 bits of 2 to the power 40 are zero, so big + 7 under "%d" leaves 7, while "%I64d"
    // and "%lld" keep all the digits.
    const int64_t big = int64_t{1} << 40;
    // The size prefix cuts the value to its low bits: 70000 - 65536 = 4464 for "%hd" and 300 - 256
    // = 44 for "%hhu". A plain -1 is widened with its sign, so "%I64X" prints sixteen F digits.
    struct Case {
        const char* format;
        ErrArg arg;
        const char* want;
    } cases[] = {
        {"%I64d", err_arg(big), "1099511627776"},
        {"%lld", err_arg(big), "1099511627776"},
        {"%I64d", err_arg(INT64_MIN), "-9223372036854775808"},
        {"%d", err_arg(big + 7), "7"},
        {"%ld", err_arg(big + 7), "7"},  // long is 32 bits there
        {"%d", err_arg(int64_t{-1}), "-1"},
        {"%d", err_arg(0xFFFFFFFFu), "-1"},
        {"%u", err_arg(-1), "4294967295"},
        {"%x", err_arg(-1), "ffffffff"},
        {"%I64X", err_arg(-1), "FFFFFFFFFFFFFFFF"},
        {"%hd", err_arg(70000), "4464"},
        {"%hhu", err_arg(300), "44"},
        {"%I32d", err_arg(big + 1), "1"},
        {"%o", err_arg(8), "10"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(c.format, {c.arg}), c.want) << c.format;
}

TEST(ErrFormat, FlagsWidthAndPrecision) {
    // Precision on text counts bytes but keeps characters whole: あ takes two bytes, so "%.1s"
    // prints nothing and "%.3s" prints one character.
    struct Case {
        const char* format;
        ErrArg arg;
        const char* want;
    } cases[] = {
        {"%05.1f", err_arg(3.14159), "003.1"}, {"%+d", err_arg(5), "+5"},
        {"%-4d|", err_arg(7), "7   |"},       {"%#x", err_arg(255), "0xff"},
        {"%#d", err_arg(5), "5"},               {"%.3s", err_arg("abcdef"), "abc"},
        {"%-4s|", err_arg("ab"), "ab  |"},      {"%4s|", err_arg("ab"), "  ab|"},
        {"%.1s", err_arg("あい"), ""},          {"%.3s", err_arg("あい"), "あ"},
        {"%c", err_arg('"'), "\""},            {"%e", err_arg(1.5), "1.500000e+00"},
        {"%g", err_arg(1e300), "1e+300"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(c.format, {c.arg}), c.want) << c.format;
}

TEST(ErrFormat, WidthsAreCappedAndOutputStaysInTheBuffer) {
    // The closing 5 shows that the cap shortens the padding and not the number.
    const std::string wide = fmt("%99999d", {err_arg(5)});
    EXPECT_EQ(wide.size(), static_cast<size_t>(ERR_FMT_MAX_WIDTH));
    EXPECT_EQ(wide.back(), '5');
    // The precision has the same cap as the width; the two extra characters are the "1" and the
    // point.
    EXPECT_EQ(fmt("%.99999f", {err_arg(1.0)}).size(), static_cast<size_t>(ERR_FMT_MAX_WIDTH) + 2);
    // Many wide conversions: still within the buffer.
    EXPECT_EQ(fmt("%500d%500d%500d", {err_arg(1), err_arg(2), err_arg(3)}, 1024).size(), 1023u);
    // 1e308 alone has 309 digits before the point, so the value is cut to the 63 bytes that fit
    // before the terminator.
    EXPECT_EQ(fmt("%.500f", {err_arg(1e308)}, 64).size(), 63u);
}

TEST(ErrFormat, CutsOnACharacterBoundary) {
    // One byte of each size is for the terminator. "abcdあ" needs 6 bytes and has 5, so あ is
    // dropped whole, while "abcあ" fits its 5 exactly. The rule holds alike for literal text, for
    // an argument and for text after an argument.
    struct Case {
        const char* format;
        std::vector<ErrArg> args;
        size_t size;
        const char* want;
    } cases[] = {
        {"abcdあ", {}, 6, "abcd"},  // the lead byte would fit, its trail would not
        {"abcあ", {}, 6, "abcあ"},
        {"%s", {err_arg("abあ")}, 4, "ab"},
        {"%sい", {err_arg("abc")}, 5, "abc"},
        {"表示", {}, 4, "表"},  // 表 ends in 0x5C: a trail byte, never a separator
        {"x", {}, 1, ""},
    };
    for (const Case& c : cases) {
        const std::string got = fmt(c.format, c.args, c.size);
        EXPECT_EQ(got, c.want) << c.format << " in " << c.size;
        EXPECT_TRUE(whole_characters(got));
    }
}

TEST(ErrFormat, CutLengthKeepsDoubleByteCharactersWhole) {
    const char text[] = "aあいb";  // a, 2 bytes, 2 bytes, b
    // A limit inside a character moves back to its start: 2 falls within あ and gives 1, 4 falls
    // within い and gives 3. A limit above the length gives the length, 6.
    struct Case {
        size_t max, want;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {6, 6}, {99, 6}};
    for (const Case& c : cases) EXPECT_EQ(err_cut_length(text, 6, c.max), c.want) << c.max;
}
