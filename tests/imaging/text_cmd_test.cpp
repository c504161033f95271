// The text-style commands and the message text, run from writer-built scripts over a
// scripted list of ten faces.
#include <gtest/gtest.h>

#include <string>

#include "core/err.h"
#include "core/quit.h"
#include "imaging/font.h"
#include "imaging/imaging_cmds.h"
#include "imaging/text.h"
#include "script/sched.h"
#include "script/sysvar.h"
#include "script/vars.h"
#include "tests/script/vm_fixture.h"
#include "tests/support/fake_font.h"

namespace {

// Runs small scripts through the VM and checks what the text-style commands and the message text
// leave in the globals. These declarations go in front of the script bodies, which end in hold so
// the task is still there to be inspected. The fixture fills a fake font list and wires the text
// buffer into the scheduler and the system variables. A test then runs script passes and compares
// the style slots, the mirror in g_text_buf, the script variables n and s, and g_vm_last_error.
const char* const k_header =
    "command 26 textstyle slot:num facenum:num facename:str smooth:num colour1:num colour2:num gradient:num "
    "direction:num compose:num size:num height:num bold:num\n"
    "command 27 textget facenum:num facename:num smooth:num colour1:num colour2:num gradient:num direction:num "
    "compose:num size:num height:num bold:num fontcount:num zero:num nonjp:num gw:num gh:num p16:num char:str "
    "out:num\n"
    "command 81 textend mark:num\n"
    "command 108 text t:raw\n"
    "command 112 textvalue v:raw\n"
    "command 30 hold\n"
    "int n = 0\n"
    "str s = \"\"\n"
    "str msg id 122\n"
    "str chr[256] id 127\n";

// Parks the task: the test reads what it left behind.
int32_t h_hold() {
    // The wait is far longer than the few passes a test runs, so the parked task does not reach
    // its end statement while the test still reads it.
    g_cur_task->wait_frames = 1000000;
    return -1;
}

// Table-driven tests call TearDown and SetUp by hand before each row, so both must work in pairs
// any number of times within one test.
class TextCmd : public VmTest {
protected:
    FakeFontScope fonts;
    SysvarHost host{};

    void SetUp() override {
        VmTest::SetUp();
        // The ten faces must be in place before font_list_build reads them. Index 3 gets the
        // Japanese name and flag 0, the others F0 to F9 with flag 1, so a test can tell the
        // default face from its neighbours.
        fake_font().faces.clear();
        for (int i = 0; i < 10; ++i)
            fake_font().faces.push_back({i == 3 ? "ＭＳ ゴシック" : "F" + std::to_string(i), uint8_t(i == 3 ? 0 : 1), 2});
        font_list_build();
        ASSERT_EQ(text_buf_create(), 0);
        imaging_register_commands();
        vm_register_cmd(30, h_hold);
        // As the program wires it: the scheduler clears the text, 122 and 123 read it.
        g_vm_host.text_buf_reset = text_buf_reset;
        // Starts from the host already installed, so only the two text hooks change.
        // sysvar_set_host gets the address of this member, which is why TearDown detaches it
        // before the fixture goes away.
        host = *sysvar_host();
        host.text = text_buf_read;
        host.set_text = text_buf_write;
        sysvar_set_host(&host);
    }
    void TearDown() override {
        // Both hosts are detached before the buffer is freed, so no hook can reach the text buffer
        // after that.
        sysvar_set_host(nullptr);
        vm_set_host(nullptr);
        text_buf_free();
        VmTest::TearDown();
    }
    // Builds the script, starts it and runs `passes` script passes.
    void run(const std::string& body, int passes = 1) {
        // The body follows the start label directly, so its lines must carry their own indentation
        // and line breaks. Compile and start happen here, but no statement of the body is checked
        // until the passes below have run.
        build(std::string(k_header) + "script main\n*SYSTEM_START\n" + body + "  hold\n  end\n");
        ASSERT_EQ(vm_start_system(), 0) << g_err_message;
        for (int p = 0; p < passes; ++p) {
            ++g_pass_count;
            task_run_tree(g_task_root);
        }
    }
    // The script declares n and s without an id, and they are read back as 1000 and 1001. Another
    // declaration without an id placed ahead of them in k_header would shift these numbers.
    int64_t n() { return var_get_int(1000, 0); }
    std::string s() {
        const char* t = var_get_string(1001, 0);
        return t ? t : "";
    }
    // Built from the stored length rather than up to a terminator, so a wrong text_len shows up as
    // a wrong string.
    std::string text() { return std::string(g_text_buf->text, size_t(g_text_buf->text_len)); }
    std::string classes() { return std::string(g_text_buf->classes, size_t(g_text_buf->class_len)); }
};

// Script face numbers count from 1 and the slots store an index from 0: facenum=1 gives 0 and
// facenum=10 gives 9. Both 0 and 11 are refused with different errors and leave the starting face,
// index 3. An unknown name also ends at index 3, but without an error.
TEST_F(TextCmd, FaceNumbersAreOneBasedAndBounded) {
    struct Case {
        const char* body;
        int32_t face;    // slot 0's face afterwards
        uint32_t error;  // 0 none
    } cases[] = {
        {"  textstyle facenum=1\n", 0, 0},
        {"  textstyle facenum=10\n", 9, 0},
        {"  textstyle facenum=0\n", 3, 101010},
        {"  textstyle facenum=11\n", 3, 101240},
        {"  textstyle facename=\"F7\"\n", 7, 0},
        {"  textstyle facename=\"nowhere\"\n", 3, 0},
        {"  textstyle slot=2, facenum=5\n", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TearDown();
        SetUp();
        run(c.body);
        EXPECT_EQ(g_vm_last_error, c.error);
        EXPECT_EQ(g_quit.load(), c.error ? 1 : 0);
        EXPECT_EQ(g_font_slot_face[0], c.face);
        EXPECT_EQ(g_font_slot_current, 0);  // slot 0 between commands, also after an error
    }
    // Holds only because the last row is the one that styles slot 2: facenum=5 is stored there as
    // index 4, while slot 0 stayed at 3. A row added after it would reset the slots and break this
    // check.
    EXPECT_EQ(g_font_slot_face[2], 4);
}

// Rows that expect 0 for a reason set n to 7 first, since an untouched n would also read 0. In
// rows that write only one of the two variables, the other keeps its declared start value and is
// compared as well.
TEST_F(TextCmd, QueriesReadTheMirrorAndTheFaceList) {
    struct Case {
        const char* body;
        int64_t n;
        const char* s;
    } cases[] = {
        // Before any style command colour2 is the mirror's 0xFFFFFFFF, sign-extended.
        {"  textget colour2=1, out=n\n", -1, ""},
        {"  textget size=1, out=n\n", 20, ""},
        {"  textget fontcount=1, out=n\n", 10, ""},
        // The default face is the fourth one listed: its name and its flag.
        {"  textget facename=1, out=`s\n", 0, "ＭＳ ゴシック"},
        {"  textget nonjp=1, out=n\n", 0, ""},
        {"  textget nonjp=1, facenum=2, out=n\n", 1, ""},
        {"  textget facename=1, facenum=10, out=`s\n", 0, "F9"},
        {"  n = 7\n  textget zero=1, out=n\n", 0, ""},
        // A glyph measure without a character answers 0.
        {"  n = 7\n  textget gw=1, out=n\n", 0, ""},
        {"  textget gw=1, char=\"あ\", out=n\n", 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TearDown();
        SetUp();
        run(c.body);
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        EXPECT_EQ(n(), c.n);
        EXPECT_EQ(s(), c.s);
    }
}

// The sum 0xFFFFF8 + 0x10 is 0x1000008, which is held at 0xFFFFFF, and 0x10 - 0x20 is held at 0
// instead of wrapping. The height stops at 256, and dividing bold by zero gives 0 without an
// error.
TEST_F(TextCmd, OperatorsCapAndSlotZeroIsMirrored) {
    run("  textstyle colour1=0xFFFFF8\n  textstyle colour1+=0x10\n"
        "  textstyle colour2=0x10\n  textstyle colour2-=0x20\n"
        "  textstyle slot=3, size=30\n  textstyle size=40, height*=100, bold/=0\n"
        "  textstyle smooth=0x102\n");
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(g_text_styles[0].colour1, 0xFFFFFFu);
    EXPECT_EQ(g_text_buf->colour1, 0xFFFFFFu);
    EXPECT_EQ(g_text_styles[0].colour2, 0u);
    EXPECT_EQ(g_text_styles[3].size, 30);
    EXPECT_EQ(g_text_buf->size, 40);  // slot 3 leaves the mirror alone
    EXPECT_EQ(g_text_styles[0].size, 40);
    EXPECT_EQ(g_text_styles[0].height, 256);
    EXPECT_EQ(g_text_styles[0].bold, 0);
    EXPECT_EQ(g_text_styles[0].smooth, 2);  // the low byte
}

// Plain assignment does not narrow size to a byte: 300 comes back as 300, not 44. Gradient and
// direction likewise keep 9 as it was given.
TEST_F(TextCmd, SetStoresValuesAsGivenAndTheQueryReturnsThem) {
    run("  textstyle size=300, gradient=9, direction=9\n  textget size=1, out=n\n");
    EXPECT_EQ(n(), 300);
    EXPECT_EQ(g_text_styles[0].gradient, 9);
    EXPECT_EQ(g_text_styles[0].direction, 9);
}

// The classes hold one digit per character, not per byte: 1 for a single-byte character and 2 for
// a double-byte one, so "あa" gives 21. A lead byte followed by x pairs with it and counts as one
// 2, while a lead byte at the very end turns into a blank of class 1.
TEST_F(TextCmd, ValuesAndLiteralsAppendWithTheirClasses) {
    struct Case {
        const char* body;
        std::string text, classes;
    } cases[] = {
        {"  textvalue \"a\tb\"\n", "a b", "111"},
        {"  textvalue 42\n  textvalue -7\n", "42-7", "1111"},
        {"  textvalue 1.5\n", "1.500000", "11111111"},
        {"  text bytes \"あa\"\n", "あa", "21"},
        // A lone lead byte at the end of a value does not take the terminator along.
        {"  textvalue \"ab\" + chr[0x82]\n", "ab ", "111"},
        {"  textvalue \"か\" + chr[0x82] + \"x\"\n", "か\x82x", "22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TearDown();
        SetUp();
        run(c.body);
        EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(classes(), c.classes);
    }
}

// Two blocks of 4095 bytes fill the text to exactly 8190 without an error, and one further byte is
// refused. A value has its own, smaller limit: 1025 bytes are refused even with the text empty,
// and nothing of them is appended.
TEST_F(TextCmd, TheTextHoldsAtMost8190Bytes) {
    const std::string block(4095, 'x');
    run("  text bytes \"" + block + "\"\n  text bytes \"" + block + "\"\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(g_text_buf->text_len, 8190);
    TearDown();
    SetUp();
    run("  text bytes \"" + block + "\"\n  text bytes \"" + block + "\"\n  text bytes \"y\"\n");
    EXPECT_EQ(g_vm_last_error, uint32_t(TEXT_ERR_FULL));
    EXPECT_EQ(g_text_buf->text_len, 8190);  // nothing of the refused literal
    TearDown();
    SetUp();
    const std::string value(1025, 'v');
    run("  textvalue \"" + value + "\"\n");
    EXPECT_EQ(g_vm_last_error, uint32_t(TEXT_ERR_PIECE));
    EXPECT_EQ(g_text_buf->text_len, 0);
}

// Ending the text adds an E to the classes but leaves the text readable until the task's next
// turn. That turn clears the buffer before it goes on to n = 1, so the first pass must show n
// still 0 and the second shows it set.
TEST_F(TextCmd, TheEndYieldsAndTheNextTurnFindsTheTextEmpty) {
    run("  text bytes \"abc\"\n  textend 5\n  n = 1\n", 1);
    EXPECT_EQ(classes(), "111E");
    EXPECT_EQ(g_text_buf->pending, 1);
    EXPECT_EQ(n(), 0);  // the turn ended with the statement
    TaskCtx* t = task_of(system_node());
    EXPECT_EQ(t->text_reset, 1);
    EXPECT_EQ(t->text_mark_1 & 0xFF, 0);  // the record's id byte
    ++g_pass_count;
    task_run_tree(g_task_root);
    EXPECT_EQ(n(), 1);
    EXPECT_EQ(g_text_buf->text_len, 0);
    EXPECT_EQ(g_text_buf->class_len, 0);
    EXPECT_EQ(g_text_buf->pending, 0);
}

// The main task leaves 8190 class marks, and eight ends would bring them to 8198. The expected
// length stops at TEXT_BUF_BYTES - 1, which keeps the last byte for the terminator.
TEST_F(TextCmd, EightTasksEndingTextInOneFrameStayInsideTheClasses) {
    const std::string block(4095, 'x');
    build(std::string(k_header) + "script main\n*SYSTEM_START\n  text bytes \"" + block + "\"\n  text bytes \"" + block +
          "\"\n  hold\n  end\n*ENDER\n  textend\n  hold\n  end\n");
    ASSERT_EQ(vm_start_system(), 0);
    ObjNode* group = g_task_root->first_child;
    // The tasks are added before the pass count moves on, so all eight ends fall into the same
    // pass as the two literals.
    for (int k = 0; k < 8; ++k) add_task(group, ("e" + std::to_string(k)).c_str(), 1 + k, "ENDER");
    ++g_pass_count;
    task_run_tree(g_task_root);
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(g_text_buf->text_len, 8190);
    EXPECT_EQ(g_text_buf->class_len, TEXT_BUF_BYTES - 1);
    EXPECT_EQ(g_text_buf->classes[TEXT_BUF_BYTES - 1], '\0');
}

// Reading msg gives the literal and the value joined, and assigning to it replaces the whole text.
// The copy into s comes first, so it still holds the old text when the buffer already reads "xy".
TEST_F(TextCmd, SystemVariable122ReadsTheAppendedText) {
    run("  text bytes \"こんにちは\"\n  textvalue 12\n  s = msg\n  msg = \"xy\"\n  n = 1\n");
    EXPECT_EQ(g_vm_last_error, 0u) << g_err_message;
    EXPECT_EQ(s(), "こんにちは12");
    EXPECT_EQ(text(), "xy");
}

}  // namespace
