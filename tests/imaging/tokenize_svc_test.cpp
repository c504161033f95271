// The tokeniser through the system command in a writer-built game: the shared table of
// lines, a real code array, references that name no user variable, and a wrong type.
#include <string>

#include "core/sjis.h"
#include "imaging/imaging_cmds.h"
#include "imaging/svc.h"
#include "script/vars.h"
#include "tests/script/flow_fixture.h"
#include "tests/script/tokenize_cases.h"

namespace {

// Drives the tokeniser through system command 22 and compares tokens, codes, states and counts
// with the shared table. All lines of the table go into one generated script, where each gets its
// own block of 16 elements in the token and code arrays. The two further tests use small scripts
// for a real code array, references to no variable, and a wrong array type.
constexpr int STRIDE = 16;
// These numbers must match the ids written into the script declarations below, since results are
// read back by id.
constexpr int TOKS = 1600, CODES = 1601, STATES = 1602, COUNTS = 1603, REALS = 1604;

// A string literal of the writer holding `text` (a carriage return goes in as it is).
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out + "\"";
}

// The service state is reset on both sides of a test, so nothing carries over from or to another
// one.
class TokenizeSvc : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        ASSERT_EQ(imaging_register_commands(), 0);
        svc_reset();
    }
    void TearDown() override {
        svc_reset();
        FlowTest::TearDown();
    }
};

}  // namespace

// For line k the state goes into st[k], is passed by reference and is read back from the same
// element as the resulting state. The count lands in n[k].
TEST_F(TokenizeSvc, TableOfLines) {
    const auto& cases = tok_cases();
    const int k_count = static_cast<int>(cases.size());
    std::string src = "str toks[" + std::to_string(k_count * STRIDE) + "] id 1600\nint codes[" +
                      std::to_string(k_count * STRIDE) + "] id 1601\nint st[" + std::to_string(k_count) +
                      "] id 1602\nint n[" + std::to_string(k_count) + "] id 1603\nscript main\n*SYSTEM_START\n";
    std::vector<bool> run(cases.size());
    for (int k = 0; k < k_count; ++k) {
        const TokCase& c = cases[size_t(k)];
        // A literal cannot end in a lead byte (it would take the closing quote); the
        // direct test covers that line.
        if (!c.line.empty() && sjis_is_lead(static_cast<uint8_t>(c.line.back()))) continue;
        run[size_t(k)] = true;
        // Marks the element just behind the expected tokens. For k = 2 with three tokens the block
        // starts at 32 and the marker sits at 35. A line may therefore have at most 15 tokens, or
        // its marker would fall into the next block.
        const std::string at = std::to_string(k * STRIDE), past = std::to_string(k * STRIDE + int(c.tokens.size()));
        src += "  st[" + std::to_string(k) + "] = " + std::to_string(c.state_in) + "\n  codes[" + past +
               "] = -1\n  toks[" + past + "] = \"?\"\n  system 22, n[" + std::to_string(k) + "], s1=" + literal(c.line) +
               ", i1=#toks[" + at + "], i2=#codes[" + at + "], i3=#st[" + std::to_string(k) + "]\n";
    }
    run_game(src + "  end\n");
    ASSERT_EQ(g_vm_last_error, 0u);
    for (int k = 0; k < k_count; ++k) {
        if (!run[size_t(k)]) continue;
        const TokCase& c = cases[size_t(k)];
        SCOPED_TRACE(testing::PrintToString(c.line));
        const int64_t n = var_get_int(COUNTS, k);
        // Must stop the test on a mismatch, because n is the bound and the table index of the loop
        // below.
        ASSERT_EQ(n, static_cast<int64_t>(c.tokens.size()));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(var_get_int(CODES, k * STRIDE + i), c.tokens[size_t(i)].first) << i;
            EXPECT_STREQ(var_get_string(TOKS, k * STRIDE + i), c.tokens[size_t(i)].second.c_str()) << i;
        }
        EXPECT_EQ(var_get_int(CODES, k * STRIDE + int32_t(n)), -1);
        // The code marker has to survive, but some table lines expect a string behind the last
        // token; c.after holds it, and null means the question mark stays.
        EXPECT_STREQ(var_get_string(TOKS, k * STRIDE + n), c.after ? c.after : "?");
        EXPECT_EQ(var_get_int(STATES, k), c.state_out);
    }
}

// The product 9000 * 4294967296 puts 9000 into the upper 32 bits, in the place of a variable id
// that the script does not declare. Since n[1] starts as 9, the 3 must come from the command
// itself.
TEST_F(TokenizeSvc, RealCodesAndReferencesToNoVariable) {
    run_game("str toks[4] id 1600\nint n[4] id 1603\nreal rc[4] id 1604\nscript main\n*SYSTEM_START\n"
             "  system 22, n[0], s1=\"x*=2 // c\", i1=#toks[0], i2=#rc[0], i3=0\n"
             "  n[1] = 9\n  system 22, n[1], s1=\"a b\\n\", i1=(9000 * 4294967296), i2=0, i3=(9000 * 4294967296)\n"
             "  end\n");
    ASSERT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(COUNTS, 0), 4);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 1), 14.0);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 3), 0.0);
    EXPECT_STREQ(var_get_string(TOKS, 3), "\r");
    EXPECT_EQ(var_get_int(COUNTS, 1), 3);  // counted, written nowhere
}

// Only i2 has an unsuitable target here: i1 is a string array and i3 an integer element, as in the
// calls that succeed.
TEST_F(TokenizeSvc, CodesIntoAStringArrayReport) {
    run_game("str toks[4] id 1600\nint n[4] id 1603\nscript main\n*SYSTEM_START\n"
             "  system 22, n[0], s1=\"a\\n\", i1=#toks[0], i2=#toks[0], i3=#n[3]\n  end\n");
    EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(ERR_VAR_WRONG_TYPE));
}
