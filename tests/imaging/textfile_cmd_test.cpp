// The CSV and text-file commands from writer-built scripts: one table of file contents
// read from a loose file and from a pack entry, through the names a game gives them, and
// the text-file command's clearing of the message text.
#include <cstdio>
#include <string>
#include <vector>

#include "core/locks.h"
#include "core/pack.h"
#include "core/res.h"
#include "core/shell.h"
#include "imaging/imaging_cmds.h"
#include "imaging/text.h"
#include "platform/path.h"
#include "imaging/textfile.h"
#include "tests/script/flow_fixture.h"
#include "tools/packer/kvpack.h"

namespace {

// Writes a file, runs a script that reads it, and compares the script arrays with a table of
// expected answers. The same table goes through a loose file and a pack entry, so both routes must
// give equal results for csvread, csvcount and textfile. Each game needs a running reader thread,
// which go restarts before the script begins. Further tests cover the array limit, the clear
// option, a missing file and a refused target type.
const char* const k_decls =
    "command 7 csvread name:str out:num\n"
    "command 8 csvcount name:str on:num out:num\n"
    "command 98 textfile name:str out:num clear:num\n"
    "int r[2] id 1500\nreal f[1] id 1501\nstr t[40] id 1502\nstr s[3] id 1503\n";

// The two lists may be shorter than the script array: check pads them with empty strings to 40
// elements, so anything stored beyond the expected entries also fails.
struct FileCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> fields;  // what the CSV read stores
    int64_t count;                    // what the CSV count answers
    std::vector<std::string> lines;   // what the text-file read stores
};

// In these rows the count equals the commas outside quotes plus the breaks that end a line with
// something on it. "x,y" has one comma and no break, so 1; "a,b", an empty line and "c,d" with a
// final break give 2 + 2 = 4. A text line is stored with one CR whatever its break was, and a
// final break yields one more line holding only the CR.
std::vector<FileCase> file_cases() {
    // A field this long shows that neither reader cuts a field or a line at some smaller fixed
    // size.
    const std::string big(10000, 'q');
    return {
        {"quoted field keeps its quotes and trailing blank", "a, \"b,c\" ,d\r\n",
         {"a", "\"b,c\" ", "d", ""}, 3, {"a, \"b,c\" ,d\r", "\r", "", ""}},
        {"no final break", "x,y", {"x", "y"}, 1, {"x,y\r", "", ""}},
        {"empty line between", "a,b\r\n\r\nc,d\r\n", {"a", "b", "", "c", "d", ""}, 4,
         {"a,b\r", "\r", "c,d\r", "\r", "", ""}},
        {"lines without a comma", "ab\r\ncd\r\n", {""}, 2, {"ab\r", "cd\r", "\r", "", ""}},
        {"10,000-byte field", big + ",z\r\n", {big, "z", ""}, 2, {big + ",z\r", "\r", "", ""}},
        {"double-byte characters with a 0x5C trail", "\x95\x5C,\x83\x5C\r\n", {"\x95\x5C", "\x83\x5C", ""}, 2,
         {"\x95\x5C,\x83\x5C\r", "\r", "", ""}},
        {"single quote stays open across lines", "'a,b\r\nc,d\r\n", {""}, 2, {"'a,b\r", "c,d\r", "\r", "", ""}},
        {"blank after an opening quote", "\" b\",c\r\n", {"b\"", "c", ""}, 2, {"\" b\",c\r", "\r", "", ""}},
        {"lone CR and lone LF", "a,b\rc,d\ne,f", {"a", "b", "c", "d", "e", "f"}, 5,
         {"a,b\r", "c,d\r", "e,f\r", "", ""}},
        {"blank-only line", "a,b\r\n  \r\nc,d", {"a", "b", "", "c", "d"}, 3, {"a,b\r", "  \r", "c,d\r", "", ""}},
        {"empty file", "", {""}, 0, {"\r", "", ""}},
        {"lead byte as the last byte", "a,\x95", {"a", "\x95"}, 1, {"a,\x95\r", "", ""}},
    };
}

class TextFiles : public FlowTest {
protected:
    // Drive letter t stands for the test's own directory, which lets scripts name loose files as
    // t:/name. The locks are set up before any game starts the reader thread.
    void SetUp() override {
        FlowTest::SetUp();
        ASSERT_EQ(imaging_register_commands(), 0);
        plat_root_set('t', dir.path);
        app_init_locks();
    }
    // The reader thread stops first, so it is no longer running when the buffer, the pack state
    // and the drive mapping are taken away.
    void TearDown() override {
        app_stop_file_thread();
        text_buf_free();
        pack_reset_state();
        plat_root_set('t', "");
        FlowTest::TearDown();
    }
    // Can be called several times in one test. The error and the quit flag are cleared each time,
    // so a result from the previous game can neither stop the next one nor be taken for its own.
    void go(const std::string& body) {
        g_vm_last_error = 0;
        write_game(std::string(k_decls) + "script main\n*SYSTEM_START\n" + body + "  end\n");
        // Files are read on the reader thread, which the previous game's end stopped.
        app_stop_file_thread();
        g_quit.store(0);
        ASSERT_EQ(app_start_file_thread(), 0);
        start_and_run();
    }
    std::vector<std::string> texts(int id, int n) {
        std::vector<std::string> out;
        for (int e = 0; e < n; ++e) {
            const char* s = var_get_string(id, e);
            // A null string becomes a visible marker, so it cannot pass for an empty element.
            out.push_back(s ? s : "<null>");
        }
        return out;
    }
    static std::vector<std::string> padded(std::vector<std::string> v, size_t n) {
        v.resize(n);
        return v;
    }
    // Runs the three readers on `name` and checks the case's answers.
    void check(const FileCase& c, const std::string& name) {
        // The count goes once into an integer and once into a real, since both are accepted
        // targets. The CSV results are compared before the second game starts, because textfile
        // writes to the same array t.
        go("  csvcount name=\"" + name + "\", on=1, out=r[0]\n  csvcount name=\"" + name +
           "\", on=1, out=f[0]\n  csvread name=\"" + name + "\", out=`t[0]\n");
        EXPECT_EQ(g_vm_last_error, 0u) << c.what;
        EXPECT_EQ(var_get_int(1500, 0), c.count) << c.what;
        EXPECT_EQ(var_get_fp(1501, 0), double(c.count)) << c.what;
        EXPECT_EQ(texts(1502, 40), padded(c.fields, 40)) << c.what;
        go("  textfile name=\"" + name + "\", out=`t[0]\n");
        EXPECT_EQ(g_vm_last_error, 0u) << c.what;
        EXPECT_EQ(texts(1502, 40), padded(c.lines, 40)) << c.what;
    }
};

// The file is written as Data/In.csv but asked for as t:/DATA/in.CSV, so the lookup has to ignore
// case in both the directory and the file name.
TEST_F(TextFiles, LooseFilesByTheGamesName) {
    for (const FileCase& c : file_cases()) {
        dir.write("Data/In.csv", c.bytes);
        // The file was just rewritten, so cached path lookups are dropped and the next game looks
        // at the directory afresh.
        plat_path_cache_clear();
        check(c, "t:/DATA/in.CSV");
    }
}

// The entry is stored with a backslash and in lower case, while the script asks with a forward
// slash and mixed case. Both differences must be bridged for the entry to be found.
TEST_F(TextFiles, PackEntriesByTheGamesName) {
    std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", dir.path.c_str());
    for (const FileCase& c : file_cases()) {
        const std::vector<KvPackFile> files = {{"data\\in.csv", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())}};
        std::string err;
        ASSERT_EQ(kvpack_write_file(dir.join("data.kpf"), files, KvPackOptions{}, &err), 0) << err;
        // The pack on disk is replaced in every round, so the registry is emptied and built again
        // before the read; otherwise it would still describe the previous pack.
        pack_registry_reset();
        ASSERT_EQ(pack_registry_build(), 0);
        g_res_sources = res_default_sources();
        check(c, "Data/In.csv");
    }
}

TEST_F(TextFiles, TextLinesStopAtTheArraysEnd) {
    dir.write("l.txt", "a\nb\nc\nd\n");
    go("  textfile name=\"t:/l.txt\", out=`s[0]\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(texts(1503, 3), (std::vector<std::string>{"a\r", "b\r", "c\r"}));
    // The same split without a limit keeps every line: the array alone cut it.
    const std::string b = "a\nb\nc\nd\n";
    // Seven lines are a, b, c and d, then the CR-only line after the final break, then two empty
    // ones. The script array s has room for three, so only the first three are stored.
    EXPECT_EQ(text_file_lines(reinterpret_cast<const uint8_t*>(b.data()), b.size(), 99).size(), 7u);
}

// clear=1 empties the message text and its classes at once, with or without a file;
// any other value leaves them for the next text end.
TEST_F(TextFiles, ClearEmptiesTheMessageText) {
    dir.write("l.txt", "a\n");
    struct Case {
        const char* body;
        bool cleared;
    } cases[] = {
        {"  textfile name=\"t:/l.txt\", out=`s[0], clear=1\n", true},
        {"  textfile clear=1\n", true},
        {"  textfile name=\"t:/l.txt\", out=`s[0], clear=0\n", false},
        {"  textfile name=\"t:/l.txt\", out=`s[0], clear=2\n", false},
        {"  textfile name=\"t:/l.txt\", out=`s[0]\n", false},
    };
    ASSERT_EQ(text_buf_create(), 0);
    for (const Case& c : cases) {
        // Index 0 sets the text and index 1 the classes. Both are refilled for every row, because
        // a row with clear=1 leaves them empty.
        text_buf_write(0, "kept");
        text_buf_write(1, "11E");
        g_text_buf->pending = 0;
        go(c.body);
        EXPECT_EQ(g_vm_last_error, 0u) << c.body;
        const std::string text(g_text_buf->text, size_t(g_text_buf->text_len));
        const std::string classes(g_text_buf->classes, size_t(g_text_buf->class_len));
        EXPECT_EQ(text, c.cleared ? "" : "kept") << c.body;
        EXPECT_EQ(classes, c.cleared ? "" : "11E") << c.body;
        EXPECT_EQ(g_text_buf->pending, 0) << c.body;
    }
}

// The element is filled before the read, so an unchanged "keep" proves that the failed read did
// not even store an empty string. Exactly one dialog must appear, and it has to name the file.
TEST_F(TextFiles, MissingFileIsReportedAndStoresNothing) {
    go("  t[0] = \"keep\"\n  csvread name=\"t:/none.csv\", out=`t[0]\n");
    const std::vector<UiCall> shown = ui.ui().calls_of(UI_ERROR_DIALOG);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("none.csv"), std::string::npos) << shown[0].text;
    EXPECT_EQ(texts(1502, 1), std::vector<std::string>{"keep"});
}

// The file exists and is well formed, so the error can only come from the string array given as
// the target.
TEST_F(TextFiles, CountIntoTextIsRefused) {
    dir.write("c.csv", "a,b\n");
    go("  csvcount name=\"t:/c.csv\", on=1, out=`t[0]\n");
    EXPECT_EQ(g_vm_last_error, 101140u);
}

}  // namespace
