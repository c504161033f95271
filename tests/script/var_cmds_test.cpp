// The variable commands run from writer-built scripts: conversions, cut and delete by
// character, width and case tables, resize, insert, delete, queries and searches, with
// the indexes and texts that must never reach outside a variable.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "script/text_width.h"
#include "tests/script/flow_fixture.h"

namespace {
// Tests run a script, then read the results straight from the variable table by number, so these
// ids must stay equal to the ones in k_decls.
class VarCmds : public FlowTest {
protected:
    // Fixed ids: i 1500 (integers), r 1501 (reals), s 1502 and d 1503 (texts).
    static constexpr int I = 1500, R = 1501, S = 1502, D = 1503;
    // The declarations come first, then the body inside the main script, closed by "end". The body
    // has to finish with a newline or its last line would run into "end". The error is cleared
    // beforehand so that a code found afterwards comes from this run.
    void go(const std::string& decls, const std::string& body) {
        g_vm_last_error = 0;
        run_game(decls + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
    std::vector<int64_t> ints(int n) {
        std::vector<int64_t> out;
        for (int k = 0; k < n; ++k) out.push_back(var_get_int(I, k));
        return out;
    }
    // A null pointer becomes the visible "<null>": building a std::string from null is undefined,
    // and a missing text must not pass for an empty one.
    std::string text(int id, int k = 0) {
        const char* s = var_get_string(id, k);
        return s ? s : "<null>";
    }
};
const char* k_decls =
    "int i[3] = 0 id 1500\nreal r[2] id 1501\nstr s[3] id 1502\nstr d[2] id 1503\n";
}  // namespace

// Error, text, integer and real are compared for each row, so a row also shows what was left
// alone. "12a" reports 108210 and i[0] keeps its 5, while an empty text converts without error and
// turns the 5 into 0. "12.5" gives the integer 12, and "-3.25-1" is read only up to the second
// minus sign.
TEST_F(VarCmds, Conversions) {
    struct Case {
        std::string body;
        uint32_t error;
        std::string text;  // d[0] afterwards, when checked
        int64_t i0;
        double r0;
    } cases[] = {
        {"  i[0] = -42\n  varop i[0], d[0], convert=1\n", 0, "-42", -42, 0},
        {"  r[0] = 1.5\n  varop r[0], d[0], convert=1\n", 0, "1.500000", 0, 1.5},
        {"  s[0] = \"0x1F\"\n  varop s[0], i[0], convert=1\n", 0, "", 31, 0},
        {"  s[0] = \"12.5\"\n  varop s[0], r[0], convert=1\n  varop s[0], i[0], convert=1\n", 0, "", 12, 12.5},
        {"  s[0] = \"-3.25-1\"\n  varop s[0], r[0], convert=1\n", 0, "", 0, -3.25},
        {"  i[0] = 5\n  s[0] = \"\"\n  varop s[0], i[0], convert=1\n", 0, "", 0, 0},
        {"  i[0] = 5\n  s[0] = \"12a\"\n  varop s[0], i[0], convert=1\n", 108210, "", 5, 0},
        {"  varop i[0], r[0], convert=1\n", 108200, "", 0, 0},
        {"  varop s[0], d[0], convert=1\n", 108200, "", 0, 0},
        {"  i[0] = 7\n  varop i[0], convert=1\n", 0, "", 7, 0},  // no destination: nothing written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The framework has already run SetUp once, so a row first tears that state down and then
        // builds its own. The last row's state is left for the framework's own TearDown.
        TearDown();
        SetUp();
        go(k_decls, c.body);
        EXPECT_EQ(g_vm_last_error, c.error);
        EXPECT_EQ(text(D), c.text);
        EXPECT_EQ(var_get_int(I, 0), c.i0);
        EXPECT_DOUBLE_EQ(var_get_fp(R, 0), c.r0);
    }
}

TEST_F(VarCmds, CutAndDeleteByCharacter) {
    // start counts from 1, and both start and length count characters, not bytes: start=2,
    // length=3 on "aあbcd" takes あ, b and c. A length of 0 is accepted and removes nothing in the
    // delete.
    go(k_decls,
       "  s[0] = \"aあbcd\"\n"
       "  varop s[0], d[0], cut=1, start=2, length=3\n"
       "  varop s[0], d[1], cut=1, start=1, length=0\n"
       "  s[1] = \"aあbcd\"\n  varop s[1], delete=1, start=2, length=1\n"   // into the source itself
       "  s[2] = \"xyz\"\n  varop s[2], delete=1, start=2, length=0\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    // Three characters in four bytes, since あ is the pair 82 A0. The literal is split because "b"
    // and "c" are hex digits and would otherwise extend the escape.
    EXPECT_EQ(text(D, 0), "\x82\xA0" "bc");
    EXPECT_EQ(text(D, 1), "");
    EXPECT_EQ(text(S, 1), "abcd");
    EXPECT_EQ(text(S, 2), "xyz");
}

// With three characters, start=4 lies past the text and gives the first error of each pair.
// start=3, length=2 would need a fourth character and gives the second. A refused operation must
// leave d[0] as "keep"; start=3, length=1 is the last cut that fits.
TEST_F(VarCmds, CutAndDeleteBoundaries) {
    struct Case {
        const char* op;
        int start, length;
        uint32_t error;
    } cases[] = {
        {"cut", 4, 1, 120010}, {"cut", 3, 2, 120020}, {"delete", 4, 1, 120110}, {"delete", 3, 2, 120120},
        {"cut", 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.start) + " " + std::to_string(c.length));
        TearDown();
        SetUp();
        go(k_decls, "  s[0] = \"abc\"\n  d[0] = \"keep\"\n  varop s[0], d[0], " + std::string(c.op) +
                        "=1, start=" + std::to_string(c.start) + ", length=" + std::to_string(c.length) + "\n");
        EXPECT_EQ(g_vm_last_error, c.error);
        EXPECT_EQ(text(D), c.error ? "keep" : "c");
    }
}

// The array keeps its three elements: an insert shifts values up, drops the last and leaves 0 in
// the gap, so insert=1 turns 1,2,3 into 1,0,2. A removal shifts down and clears the end. Past the
// end the two differ: a large insert acts at the last element, while remove=5 changes nothing. The
// largest 64-bit insert must not be cut to 32 bits, where it would become -1 and act at the first
// element.
TEST_F(VarCmds, InsertAndDeleteAtAnyIndex) {
    struct Case {
        std::string op;
        std::vector<int64_t> want;
    } cases[] = {
        {"insert=0", {0, 1, 2}},
        {"insert=1", {1, 0, 2}},
        {"insert=2", {1, 2, 0}},
        {"insert=-5", {0, 1, 2}},                     // a negative index acts at the first element
        {"insert=9223372036854775807", {1, 2, 0}},
        {"remove=0", {2, 3, 0}},
        {"remove=2", {1, 2, 0}},
        {"remove=5", {1, 2, 3}},
        {"remove=-1", {2, 3, 0}},
        {"remove=4294967296", {2, 3, 0}},             // the low 32 bits: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        TearDown();
        SetUp();
        go(k_decls, "  i[0] = 1\n  i[1] = 2\n  i[2] = 3\n  varop i[0], " + c.op + "\n");
        EXPECT_EQ(ints(3), c.want);
    }
    // Text elements move their buffers; the cleared one is empty.
    TearDown();
    SetUp();
    go(k_decls, "  s[0] = \"a\"\n  s[1] = \"b\"\n  s[2] = \"c\"\n  varop s[0], insert=0\n"
                "  d[0] = \"x\"\n  d[1] = \"y\"\n  varop d[0], remove=0\n");
    EXPECT_EQ(text(S, 0) + "," + text(S, 1) + "," + text(S, 2), ",a,b");
    EXPECT_EQ(text(D, 0) + "," + text(D, 1), "y,");
}

TEST_F(VarCmds, ResizeAndItsNotices) {
    // The size goes 3 to 5, then 5 - 5 = 0 is refused with the first notice and 5 stays. The
    // two-dimensional grid brings the second notice, and += 1 gives the final 6. A refusal does
    // not stop the script, or the last step would not show.
    go(k_decls + std::string("int grid[2, 2] id 1504\n"),
       "  varop i[0], size=5\n  varop i[0], size-=5\n  varop grid[0, 0], size=3\n  varop i[0], size+=1\n");
    const auto boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "変更後の配列サイズが不正です。");
    EXPECT_EQ(boxes[1].text, "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。");
    EXPECT_FALSE(boxes[0].has_caption);
    EXPECT_EQ(var_at(I)->dims[0], 6);
    // Past the element limit: refused with its error, the array whole.
    TearDown();
    SetUp();
    go(k_decls, "  i[2] = 9\n  varop i[0], size=4000001\n");
    EXPECT_EQ(g_vm_last_error, 101100u);
    EXPECT_EQ(var_at(I)->dims[0], 3);
    EXPECT_EQ(var_get_int(I, 2), 9);
}

TEST_F(VarCmds, Queries) {
    // Each query writes its own element of out, so the list below reads in the order of the
    // commands. Indexes in from, to and the results count from 0, unlike start in a cut.
    go(k_decls + std::string("int out[12] id 1505\nint v[3] id 1506\nstr t[3] id 1507\n"),
       "  s[0] = \"あいう\"\n  v[0] = 5\n  v[1] = 7\n  v[2] = 5\n  t[0] = \"b\"\n  t[1] = \"a\"\n  t[2] = \"a\"\n"
       "  varquery s[0], out[0], type=1\n"
       "  varquery s[0], out[1], width=1\n"
       "  varquery i[0], out[2], dim1=1\n"
       "  varquery s[0], out[3], length=1\n"
       "  varquery s[0], out[4], code=1\n"
       "  varquery v[0], out[5], search=1, int=5, from=1\n"
       "  varquery v[0], out[6], search=1, int=5, from=3\n"
       "  varquery v[0], out[7], search=1, int=5, from=9\n"
       "  varquery v[0], out[8], search=1, int=7, from=-4\n"
       "  varquery t[0], out[9], smallest=1\n"
       "  varquery t[0], out[10], smallest=1, from=-3, to=99\n"
       "  varquery t[0], out[11], search=1, text=\"a\"\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    std::vector<int64_t> got;
    for (int k = 0; k < 12; ++k) got.push_back(var_get_int(1505, k));
    // 33440 is 0x82A0, the code of あ, and the length 3 counts characters. Searching from 3, just
    // past the last element, gives -1, but from=9 comes back as 9. Negative bounds begin at
    // element 0, and a "to" of 99 stops at the array's end. Of the two equal smallest texts, at 1
    // and 2, the first wins.
    EXPECT_EQ(got, (std::vector<int64_t>{3, 2, 3, 3, 33440, 2, -1, 9, 1, 1, 1, 1}));
}

TEST_F(VarCmds, WidthAndCaseFromAScript) {
    // The second conversion takes the first one's result, so d[1] must come back to the starting
    // text. mbupper also raises the two-byte ｚ (82 9A to 82 79); upper changes only the one-byte
    // a.
    go(k_decls, "  s[0] = \"Ab1 ﾇ\"\n  varop s[0], d[0], full=1\n  varop d[0], d[1], half=1\n"
                "  s[1] = \"aｚあ\"\n  varop s[1], mbupper=1\n  s[2] = \"aｚあ\"\n  varop s[2], upper=1\n");
    EXPECT_EQ(text(D, 0), "\x82\x60\x82\x82\x82\x50\x81\x40\x83\x6B");
    EXPECT_EQ(text(D, 1), "Ab1 \xC7");
    EXPECT_EQ(text(S, 1), "A\x82\x79\x82\xA0");
    EXPECT_EQ(text(S, 2), "A\x82\x9A\x82\xA0");
}

// Two ranges have a full-width form: 0x20 to 0x7E and 0xA1 to 0xDF. Other bytes, lone lead bytes
// among them, must report 0 and pass through the conversions unchanged. Zero is left out of the
// loop.
TEST(TextWidth, EveryOneByteCharacter) {
    for (int c = 1; c < 256; ++c) {
        SCOPED_TRACE(c);
        const std::string one(1, static_cast<char>(c));
        const uint16_t f = sjis_full_of(static_cast<uint8_t>(c));
        const bool has_full = (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF);
        EXPECT_EQ(f != 0, has_full);
        const std::string full = sjis_to_full_width(one);
        // The code holds the lead byte in its high half, so 0x8140 becomes the bytes 81 40.
        const std::string want_full = has_full ? std::string{char(f >> 8), char(f & 0xFF)} : one;
        EXPECT_EQ(full, want_full);
        if (has_full) {
            EXPECT_EQ(sjis_half_of(f), c);
        }
        // This holds for bytes without a full form too, because full is then still the single
        // byte.
        EXPECT_EQ(sjis_to_half_width(full), one);
        std::string up = one, low = one;
        sjis_upper(up);
        sjis_lower(low);
        EXPECT_EQ(up, std::string(1, char(c >= 'a' && c <= 'z' ? c - 32 : c)));
        EXPECT_EQ(low, std::string(1, char(c >= 'A' && c <= 'Z' ? c + 32 : c)));
    }
    // Pinned forms: space, digits, letters, the tilde, and the two katakana bytes that
    // are not lead bytes here.
    EXPECT_EQ(sjis_full_of(' '), 0x8140);
    EXPECT_EQ(sjis_full_of('0'), 0x824F);
    EXPECT_EQ(sjis_full_of('A'), 0x8260);
    EXPECT_EQ(sjis_full_of('z'), 0x829A);
    EXPECT_EQ(sjis_full_of('~'), 0x8150);
    EXPECT_EQ(sjis_full_of(0xC7), 0x836B);
    EXPECT_EQ(sjis_full_of(0xC8), 0x836C);
    EXPECT_EQ(sjis_half_of(0x82A0), 0xB1);  // hiragana あ to half-width ｱ
    EXPECT_EQ(sjis_half_of(0x834B), 0);     // ガ has no one-byte form
}

TEST(TextWidth, FullWidthLatinCase) {
    // The full-width cases lie 0x21 apart, not 0x20 as in ASCII: Ａ is 82 60 and ａ is 82 81, up to
    // 82 79 and 82 9A.
    for (int k = 0; k < 26; ++k) {
        const std::string upper{char(0x82), char(0x60 + k)}, lower{char(0x82), char(0x81 + k)};
        std::string u = lower, l = upper;
        sjis_upper(u);
        sjis_lower(l);
        EXPECT_EQ(u, upper);
        EXPECT_EQ(l, lower);
        std::string ascii = lower;  // the ASCII-only forms leave two-byte characters alone
        var_upper_ascii(ascii.data());
        EXPECT_EQ(ascii, lower);
    }
}

TEST(TextWidth, UpperAsciiStopsAtTheTerminator) {
    // 127 lead bytes: the last one has only the NUL after it.
    std::unique_ptr<char[]> buf(new char[128]);
    // The block ends right at its NUL. Pairs cover indexes 0 to 125, leaving a lead byte at 126;
    // stepping over two bytes there would jump the NUL at 127 and go on reading at 128, outside
    // the block.
    std::memset(buf.get(), 0x82, 127);
    buf[127] = '\0';
    var_upper_ascii(buf.get());
    for (int k = 0; k < 127; ++k) EXPECT_EQ(static_cast<uint8_t>(buf[k]), 0x82);
    // The bytes are a, the pair 82 61, then b. Only the first and last are letters of their own;
    // raising the 61 would turn the pair into another character.
    char mixed[] = "a\x82" "ab";  // the trail byte 'a' stays
    var_upper_ascii(mixed);
    EXPECT_STREQ(mixed, "A\x82" "aB");
}
