// The maths command run from writer-built scripts, the random generator against the
// published MT19937 outputs, the integer text expression and the zoom formula.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "core/hash.h"
#include "script/math.h"
#include "script/rand.h"
#include "tests/script/flow_fixture.h"

namespace {
class MathCmd : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        rand_seed(5489);
    }
    // Runs `body` after the declarations and returns the game's error dialogs count.
    void go(const std::string& decls, const std::string& body) {
        run_game(decls + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
    // Variables are declared with fixed ids: r/rv 1500, i/iv 1501.
    static int id_of(const std::string& name) { return name[0] == 'r' ? 1500 : 1501; }
};
}  // namespace

TEST(Rand, PublishedOutputsAfterSeed5489) {
    rand_seed(5489);
    EXPECT_EQ(rand_next_u32(), 3499211612u);
    EXPECT_EQ(rand_next_u32(), 581869302u);
    EXPECT_EQ(rand_next_u32(), 3890346734u);
    // Past several regenerations it still follows the reference generator.
    rand_seed(12345);
    std::mt19937 ref(12345);
    for (int k = 0; k < 2000; ++k) ASSERT_EQ(rand_next_u32(), ref()) << k;
}

TEST(MathText, Cases) {
    const std::string digits(4000, '1');
    const std::string deep = std::string(100000, '(') + "5";
    struct Case {
        std::string text;
        int64_t want;
    } cases[] = {
        {"7 / 0 + 2", 9},
        {"2*(3+4)", 14},
        {"2*x+3", 0},
        {"-5%3", -2},
        {" \t 12", 12},
        {"", 0},
        {"(1+2", 3},           // a missing ")" is accepted
        {"5+", 5},             // an operator with nothing after it ends the sum
        {"5 %0", 5},           // a zero divisor leaves the left value
        {"(-9223372036854775807-1) / (-1)", std::numeric_limits<int64_t>::min()},  // wraps, no trap
        {"9223372036854775808", std::numeric_limits<int64_t>::min()},  // digits wrap
        {"(-9223372036854775807-1) % (-1)", 0},
        {"8 / -2", 6},         // "-" is no primary: 8 / 0 leaves 8, then 8 - 2
        {"3\n+4", 3},          // a line feed ends the text
        {"10-2-3", 5},
        {"2+3*4", 14},
        {deep, 0},             // nesting past the limit ends the evaluation, no stack overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(math_eval_int_text(c.text.c_str()), c.want) << c.text.substr(0, 40);
    // A 4,000-digit number wraps like the same digits multiplied in; no buffer limit.
    int64_t want = 0;
    for (size_t k = 0; k < digits.size(); ++k)
        want = static_cast<int64_t>(static_cast<uint64_t>(want) * 10u + 1u);
    EXPECT_EQ(math_eval_int_text(digits.c_str()), want);
    // The text ends at its length even without a NUL.
    EXPECT_EQ(math_eval_int_text_n("12345", 2), 12);
}

TEST(MathRandom, RangesAndFullRange) {
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(math_random_between(10, 1, 0), 1);
    EXPECT_EQ(math_random_between(10, 1, 9), 10);
    EXPECT_EQ(math_random_between(10, 1, 10), 1);
    EXPECT_EQ(math_random_between(7, 7, 123456), 7);
    EXPECT_EQ(math_random_between(lo, hi, 42), lo + 42);  // the full range takes r itself
    EXPECT_EQ(math_random_between(-1, hi, 5), 4);
}

TEST_F(MathCmd, FunctionsFromAScript) {
    go("real r[12] id 1500\nint i[6] id 1501\nstr s = \"123456789\"\n",
       "  math r[0], 3/2, sin=1\n"        // integer-kind operand evaluated as real: sin(1.5)
       "  math r[1], 3/2, sqrt=1\n"       // integer arithmetic inside the operand: sqrt(1)
       "  math r[2], 0.5, cos=1, asin=1\n"  // cos wins over asin
       "  math r[3], 0.5, asin=1, sin=1, pow=1\n"  // sin over everything
       "  math r[4], 2, 10, pow=1\n"
       "  math r[5], 1.0, 0.0, atan2=1\n"
       "  math r[6], -2.5, abs=1\n"
       "  math r[7], -4, abs=1\n"
       "  math r[8], 100, log10=1\n"
       "  math r[9], 2, 3\n"              // no selector: nothing
       "  math i[0], 10, 1, random=1\n"
       "  math i[1], text=s, crc32=1\n"
       "  math i[2], text=\"2*(3+4)\", evaltext=1\n"
       "  math i[3], 2.9, sin=1\n"        // an integer result truncates toward zero
       "  math i[4], 5, 5, random=1\n");
    const int r = id_of("r"), i = id_of("i");
    EXPECT_DOUBLE_EQ(var_get_fp(r, 0), std::sin(1.5));
    EXPECT_DOUBLE_EQ(var_get_fp(r, 1), 1.0);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 2), std::cos(0.5));
    EXPECT_DOUBLE_EQ(var_get_fp(r, 3), std::sin(0.5));
    EXPECT_DOUBLE_EQ(var_get_fp(r, 4), 1024.0);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 5), std::atan2(1.0, 0.0));
    EXPECT_DOUBLE_EQ(var_get_fp(r, 6), 2.5);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 7), 4.0);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 8), 2.0);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 9), 0.0);
    EXPECT_EQ(var_get_int(i, 0), 1 + int64_t(3499211612u % 10));  // the first draw after 5489
    EXPECT_EQ(var_get_int(i, 1), int64_t(0xCBF43926u));
    EXPECT_EQ(var_get_int(i, 2), 14);
    EXPECT_EQ(var_get_int(i, 3), 0);
    EXPECT_EQ(var_get_int(i, 4), 5);
    EXPECT_TRUE(ui.ui().calls.empty());
}

TEST_F(MathCmd, LongText) {
    const std::string text = std::string(3990, ' ') + "6*7";
    go("int i[2] id 1501\n", "  math i[1], text=\"" + text + "\", evaltext=1\n");
    EXPECT_EQ(var_get_int(id_of("i"), 1), 42);
    EXPECT_TRUE(ui.ui().calls.empty());
}

TEST_F(MathCmd, ZoomWritesOnlyElementsInsideTheRealArray) {
    go("int iv[8] id 1501\nreal rv[33] id 1500\n",
       "  iv[7] = 1\n  rv[13] = 50.0\n  rv[18] = 10.0\n  rv[16] = 200.0\n  rv[14] = 7.0\n  rv[17] = 0.0\n"
       "  zoomcalc iv, rv\n");
    const int r = id_of("rv");
    EXPECT_DOUBLE_EQ(var_get_fp(r, 31), 50.0 - 10.0 * 200.0 / 100);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 32), 7.0);
    EXPECT_TRUE(ui.ui().calls.empty());
}

TEST_F(MathCmd, ZoomFormula) {
    go("int iv[8] id 1501\nreal rv[35] id 1500\n",
       "  rv[20] = 100.0\n  rv[21] = 100.0\n  rv[16] = 100.0\n  rv[17] = 100.0\n  rv[11] = 3.0\n"
       "  rv[6] = 4.0\n  rv[27] = 100.0\n  iv[5] = 10\n"
       "  zoomcalc iv, rv\n");
    const int r = id_of("rv");
    const ZoomResult z = math_zoom_transform(id_of("iv"), r, 0);
    // P1 = P2 = 2: X = 3*1 + 10*0.5 + 4*2, Z16 = 100*2.
    EXPECT_DOUBLE_EQ(z.x, 3.0 + 5.0 + 8.0);
    EXPECT_DOUBLE_EQ(z.z16, 200.0);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 31), z.x);
    EXPECT_DOUBLE_EQ(var_get_fp(r, 33), z.z16);
    // Ids without variables read as 0 everywhere.
    const ZoomResult none = math_zoom_transform(-5, 70000, 0);
    EXPECT_DOUBLE_EQ(none.x, 0.0);
}
