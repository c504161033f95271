// The edit field's text: typing under a CP932 byte limit, the editing keys over one- and
// two-byte characters and line breaks, characters CP932 lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/edit_field.h"

namespace {
// UTF-8 as typed, CP932 as kept.
const char* const A_U8 = "\xE3\x81\x82";  // あ
const char* const I_U8 = "\xE3\x81\x84";  // い
const char* const A_SJ = "\x82\xA0";
const char* const I_SJ = "\x82\xA2";
const char* const KI_SJ = "\xB7";  // half-width ｷ, one byte
const char* const FACE_U8 = "\xF0\x9F\x98\x80";  // not in CP932

// The flag key picks which of the other two members counts: k is read only when it is true, typed
// only when it is false.
struct Step {
    bool key;
    PlatEditKey k;
    std::string typed;
};
// PLAT_EDIT_LEFT merely fills the member here; the loop below does not look at k in a typing step.
Step type(const std::string& s) { return {false, PLAT_EDIT_LEFT, s}; }
Step key(PlatEditKey k) { return {true, k, {}}; }
}  // namespace

TEST(EditField, TypingAndKeys) {
    struct Case {
        const char* name;
        std::string initial;
        // Counted in CP932 bytes, not characters or UTF-8 bytes. With a limit of 5, three two-byte
        // characters typed leave two: the third would make 6 bytes, so 4 are kept.
        size_t limit;
        bool multi;
        std::vector<Step> steps;
        std::string text;
        // A byte offset into the kept text. In "typing at the caret" it starts at 4, steps left
        // over a two-byte character to 2, and the one-byte z moves it to 3.
        size_t caret;
    };
    const std::string a = A_SJ, i = I_SJ;
    const std::vector<Case> cases = {
        {"ascii", "", 256, false, {type("abc")}, "abc", 3},
        {"two-byte fill up to the limit", "", 5, false, {type(std::string(A_U8) + I_U8 + A_U8)}, a + i, 4},
        {"a character that would pass the limit stops typing", "", 2, false, {type(std::string("a") + A_U8 + "b")}, "a", 1},
        {"initial text past the limit stays whole", "abcdef", 3, false, {type("x")}, "abcdef", 6},
        {"backspace takes a two-byte character whole", "x" + a, 256, false, {key(PLAT_EDIT_BACKSPACE)}, "x", 1},
        {"delete at the start", a + "b", 256, false, {key(PLAT_EDIT_HOME), key(PLAT_EDIT_DELETE)}, "b", 0},
        {"typing at the caret", a + i, 256, false, {key(PLAT_EDIT_LEFT), type("z")}, a + "z" + i, 3},
        {"half-width kana is one byte", std::string(KI_SJ) + KI_SJ, 256, false, {key(PLAT_EDIT_BACKSPACE)}, KI_SJ, 1},
        {"keys at the ends do nothing", "ab", 256, false,
         {key(PLAT_EDIT_RIGHT), key(PLAT_EDIT_DELETE), key(PLAT_EDIT_HOME), key(PLAT_EDIT_LEFT), key(PLAT_EDIT_BACKSPACE)},
         "ab", 0},
        {"a single-line field drops line breaks", "", 256, false, {type("a\r\nb\nc"), key(PLAT_EDIT_NEWLINE)}, "abc", 3},
        {"a multi-line field keeps them as CR LF", "", 256, true, {type("a\r\nb\nc")}, "a\r\nb\r\nc", 7},
        {"a line break goes whole", "a\r\nb", 256, true, {key(PLAT_EDIT_BACKSPACE), key(PLAT_EDIT_BACKSPACE)}, "a", 1},
        {"a line break counts against the limit", "abc", 4, true, {key(PLAT_EDIT_NEWLINE)}, "abc", 3},
        {"characters CP932 lacks and control characters are not taken", "", 256, false,
         {type(std::string("a") + FACE_U8 + "\tb\x7F")}, "ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatEditField f;
        // The caret starts behind the initial text, which is why a first backspace finds something
        // to take. The limit does not cut that text: "abcdef" with a limit of 3 stays at 6 bytes
        // and only refuses more.
        plat_edit_init(&f, c.initial, c.limit, c.multi);
        for (const Step& s : c.steps) {
            if (s.key) plat_edit_key(&f, s.k);
            else plat_edit_type(&f, s.typed);
        }
        EXPECT_EQ(plat_edit_text(&f), c.text);
        EXPECT_EQ(plat_edit_caret_bytes(&f), c.caret);
        // The field's own byte count has to follow the kept text through every edit, line breaks
        // included: "a\r\nb\r\nc" counts 7.
        EXPECT_EQ(f.bytes, c.text.size());
    }
}
