// The tokeniser called directly over a small variable table: the shared table of lines,
// arrays shorter than the token count, real code arrays, and references that name no
// user variable or one of the wrong type.
#include <gtest/gtest.h>

#include <string>

#include "core/err.h"
#include "script/tokenize.h"
#include "script/vars.h"
#include "script/vm.h"
#include "tests/script/tokenize_cases.h"
#include "tests/support/recording_ui.h"

namespace {

constexpr int TEXT = 1000, CODES = 1001, STATE = 1002, REALS = 1003, SHORT_TEXT = 1004, SHORT_CODES = 1005;

int64_t ref(int id, uint32_t element = 0) { return (static_cast<int64_t>(id) << 32) | element; }

class Tokenize : public ::testing::Test {
protected:
    RecordingUiScope ui;
    void SetUp() override {
        g_vm_last_error = 0;
        err_reset_state();
        ASSERT_EQ(var_table_make(1010), 0);
        make(TEXT, VAR_STR, 16);
        make(CODES, VAR_INT, 16);
        make(STATE, VAR_INT, 1);
        make(REALS, VAR_REAL, 16);
        make(SHORT_TEXT, VAR_STR, 3);
        make(SHORT_CODES, VAR_INT, 2);
        var_set_int(STATE, 0, 0);
    }
    void TearDown() override {
        var_table_free();
        err_reset_state();
    }
    void make(int id, VarType type, int32_t n) {
        ScriptVar* v = g_vars[id];
        v->dim_count = 1;
        v->dims[0] = n;
        const int r = type == VAR_INT ? var_alloc_int(id, -1) : type == VAR_REAL ? var_alloc_fp(id, -1.0)
                                                                                  : var_alloc_string(id, "?", 1);
        ASSERT_EQ(r, 0);
    }
};

TEST_F(Tokenize, TableOfLines) {
    for (const TokCase& c : tok_cases()) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        SetUp();
        var_set_int(STATE, 0, c.state_in);
        const int64_t n = svc_tokenize(c.line.c_str(), ref(TEXT), ref(CODES), ref(STATE));
        ASSERT_EQ(n, static_cast<int64_t>(c.tokens.size()));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(var_get_int(CODES, i), c.tokens[size_t(i)].first) << i;
            EXPECT_EQ(std::string(var_get_string(TEXT, i)), c.tokens[size_t(i)].second) << i;
        }
        // Nothing is written past the tokens but a closed comment's text.
        EXPECT_EQ(var_get_int(CODES, int32_t(n)), -1);
        EXPECT_STREQ(var_get_string(TEXT, n), c.after ? c.after : "?");
        EXPECT_EQ(var_get_int(STATE, 0), c.state_out);
        EXPECT_EQ(g_vm_last_error, 0u);
        TearDown();
    }
}

TEST_F(Tokenize, ShortArraysCountEveryToken) {
    // Elements from 1 of a three-element text array; a two-element code array.
    EXPECT_EQ(svc_tokenize("a = b\r", ref(SHORT_TEXT, 1), ref(SHORT_CODES), ref(STATE)), 4);
    EXPECT_STREQ(var_get_string(SHORT_TEXT, 0), "?");
    EXPECT_STREQ(var_get_string(SHORT_TEXT, 1), "a");
    EXPECT_STREQ(var_get_string(SHORT_TEXT, 2), "=");
    EXPECT_EQ(var_get_int(SHORT_CODES, 0), 32);
    EXPECT_EQ(var_get_int(SHORT_CODES, 1), 16);
    // A first element past the end (and the largest low half) writes nothing.
    EXPECT_EQ(svc_tokenize("a = b\r", ref(SHORT_TEXT, 3), ref(SHORT_CODES, 0xFFFFFFFFu), ref(STATE, 1)), 4);
    EXPECT_STREQ(var_get_string(SHORT_TEXT, 2), "=");
    EXPECT_EQ(var_get_int(SHORT_CODES, 0), 32);
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_F(Tokenize, RealCodeArrayAndStateElement) {
    var_set_int(CODES, 5, 0);  // the state may sit in any integer element
    EXPECT_EQ(svc_tokenize("x*=2 /* c", ref(TEXT, 2), ref(REALS, 1), ref(CODES, 5)), 3);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 0), -1.0);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 1), 32.0);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 2), 14.0);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 3), 32.0);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 4), -1.0);
    EXPECT_STREQ(var_get_string(TEXT, 3), "*=");
    EXPECT_EQ(var_get_int(CODES, 5), 1);  // the open comment carries to the next line
    EXPECT_EQ(var_get_int(STATE, 0), 0);
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_F(Tokenize, ReferencesToNoUserVariableWriteNothing) {
    var_set_int(STATE, 0, 5);
    const int64_t none[] = {0, ref(5), ref(5, 3), ref(999), ref(1010), ref(0xFFFF), ref(0x7FFFFFFF), -1,
                            INT64_MIN};
    for (int64_t r : none) {
        SCOPED_TRACE(r);
        // The state reads as 0: "end */" is tokenised from the start mode.
        EXPECT_EQ(svc_tokenize("end */ x\r", r, r, r), 5);  // end * / x \r
        EXPECT_EQ(svc_tokenize("a b\r", ref(TEXT), r, r), 3);
        EXPECT_STREQ(var_get_string(TEXT, 1), "b");
        EXPECT_EQ(svc_tokenize("a b\r", r, ref(CODES), r), 3);
        EXPECT_EQ(var_get_int(CODES, 2), 16);
    }
    EXPECT_EQ(var_get_int(STATE, 0), 5);
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_F(Tokenize, WrongTypesReport) {
    struct Case {
        int64_t text, codes, state;
    } cases[] = {
        {ref(CODES), ref(REALS), ref(STATE)},  // text into an integer array
        {ref(TEXT), ref(TEXT, 8), ref(STATE)},  // codes into a string array
        {ref(TEXT), ref(CODES), ref(TEXT, 15)},  // the state in a string element
    };
    for (const Case& c : cases) {
        g_vm_last_error = 0;
        err_reset_state();
        EXPECT_EQ(svc_tokenize("a b\r", c.text, c.codes, c.state), 3);
        EXPECT_EQ(g_vm_last_error, static_cast<uint32_t>(ERR_VAR_WRONG_TYPE));
        ui.ui().calls.clear();
    }
    // Reported once per call, not once per token; the right-typed arrays are still filled.
    g_vm_last_error = 0;
    err_reset_state();
    EXPECT_EQ(svc_tokenize("a b c d\r", ref(CODES), ref(REALS), ref(STATE)), 5);
    EXPECT_EQ(ui.ui().calls_of(UI_ERROR_DIALOG).size(), 1u);
    EXPECT_DOUBLE_EQ(var_get_fp(REALS, 4), 16.0);
}

}  // namespace
