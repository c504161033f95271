/*
 * Checks how the engine reports errors: a code is turned into a text, formatted, optionally
 * preceded by the script location, and shown in a dialog whose Edit button can start an editor. A
 * recording user interface stands in for the real one, supplies the scripted answers and keeps
 * every call. The state is global to the process: the first report of a run opens the dialog, and
 * later ones only build their message and may raise the quit byte. The fixture therefore resets
 * that state around each test. Further tests cover cuts on character boundaries, editor command
 * lines and reports from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/err.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "platform/path.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

// The locator callback takes no context, so a test chooses the location it reports through these
// two globals.
const char* g_loc_file = "start.kst";
int32_t g_loc_line = 12;

// Returning true tells the reporter that a script location exists. The name is handed out as a
// bare pointer, so the string behind g_loc_file must live as long as reports are made.
bool test_locator(const char** file, int32_t* line) {
    *file = g_loc_file;
    *line = g_loc_line;
    return true;
}

// Counts the requests so that a test can tell one dialog from two reports.
int g_cursor_requests = 0;
void count_cursor_request() { ++g_cursor_requests; }

class Err : public ::testing::Test {
protected:
    // The scope is declared before the reference because members are built in that order and ui
    // refers to what the scope provides.
    RecordingUiScope scope;
    RecordingUi& ui = scope.ui();

    // Loops below also call this directly to start each case fresh. It does not clear the recorded
    // calls, so those loops empty ui.calls and set their own locator and debug mode after it.
    void SetUp() override {
        err_reset_state();
        err_set_texts(nullptr, nullptr, 0);
        err_set_locator(nullptr);
        err_set_cursor_request(nullptr);
        g_err_debug_mode.store(0);
        g_quit.store(0);
        g_loc_file = "start.kst";
        g_loc_line = 12;
        g_cursor_requests = 0;
    }
    // The locator and the texts go first: a test may have pointed them at its own strings, which
    // no longer exist by now.
    void TearDown() override {
        err_set_locator(nullptr);
        err_set_texts(nullptr, nullptr, 0);
        g_err_debug_mode.store(0);
        g_quit.store(0);
        err_reset_state();
    }
    std::vector<UiCall> dialogs() { return ui.calls_of(UI_ERROR_DIALOG); }
};

// Builds the expected dialog text from a message. It puts a CR before every LF without looking
// back, so it suits only texts that hold no CR yet.
std::string with_crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool whole_characters(const char* s) {
    const size_t n = std::strlen(s);
    // The same front-to-back scan as the reporter's cut needs: a lead byte in the last place means
    // half a character was kept.
    size_t i = 0;
    while (i < n) {
        if (sjis_is_lead(static_cast<uint8_t>(s[i])) && i + 1 == n) return false;
        i += sjis_char_len(s + i);
    }
    return true;
}

}  // namespace

TEST_F(Err, MissingFileReportedWhileATaskRunsShowsTheLocation) {
    err_set_locator(test_locator);
    g_err_debug_mode.store(1);
    // 表 ends in 0x5C: the file name must come through whole.
    err_report_fmt(ERR_FILE_MISSING, 1, "bg\\表.png");

    // A located message has three headed parts: file, line and content. The kept message uses
    // plain line feeds, and the dialog gets the same text with CR LF.
    const std::string want =
        "[対象ファイル]\nstart.kst\n\n[場所]\n12 行目\n\n[内容]\n\n[bg\\表.png]ファイルが\n存在しません。";
    EXPECT_EQ(std::string(g_err_message), want);
    const auto d = dialogs();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].text, with_crlf(want));
    EXPECT_EQ(std::string(g_err_dialog_text), with_crlf(want));
    EXPECT_EQ(d[0].caption, "Kavrin Debug Info.");
    // In debug mode with a known location the Edit button is visible, usable and the default.
    EXPECT_TRUE(d[0].edit_shown && d[0].edit_enabled && d[0].edit_default);
    EXPECT_EQ(g_quit.load(), 1);
    ASSERT_NE(g_err_file, nullptr);
    EXPECT_STREQ(g_err_file, "start.kst");
    EXPECT_EQ(g_err_line, 12);
}

TEST_F(Err, TextSelection) {
    // The table holds awkward entries on purpose: a code the engine has its own text for, a code
    // given twice, an empty text and a null one. The first of two equal codes wins, null reads as
    // empty, and a code found nowhere gives the internal error text.
    const uint32_t codes[] = {ERR_FILE_MISSING, 200001, 200001, 200002, 200003};
    const char* texts[] = {"the game's own text", "first", "second", "", nullptr};
    err_set_texts(codes, texts, 5);
    struct Case {
        uint32_t code;
        const char* want;
    } cases[] = {
        {ERR_FILE_MISSING, "[%s]ファイルが\n存在しません。"},  // built-in wins
        {ERR_OUT_OF_MEMORY, "メモリ不足です。"},
        {200001, "first"},
        {200002, ""},
        {200003, ""},
        {300000, "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。"},
    };
    for (const Case& c : cases) EXPECT_STREQ(err_text(c.code), c.want) << c.code;
    const std::string notice = err_text(ERR_LICENSE_INFO);
    for (const char* lib : {"Ogg Vorbis", "libpng", "zlib", "SDL2", "libjpeg", "libwebp", "Snappy", "FreeType"})
        EXPECT_NE(notice.find(lib), std::string::npos) << lib;
    // Texts are used as formats, so a percent sign in the notice would be read as a conversion.
    EXPECT_EQ(notice.find('%'), std::string::npos);
    // Strictly less leaves room for the terminator, so the notice is not cut.
    EXPECT_LT(notice.size(), ERR_TEXT_SIZE);
}

// The engine's own refusals name their code and, through their arguments, the file;
// a game's own text for such a code still wins.
TEST_F(Err, RefusalCodesHaveTextsNamingTheCodeUnlessTheGameHasOne) {
    // One refusal code gets a game text, which proves the order of the lookup; the loop below has
    // to skip that code, since its text no longer names the number.
    const uint32_t codes[] = {901180};
    const char* texts[] = {"the game's own text"};
    err_set_texts(codes, texts, 1);
    EXPECT_STREQ(err_text(901180), "the game's own text");
    EXPECT_GE(err_refusal_codes().size(), 20u);
    for (uint32_t code : err_refusal_codes()) {
        // Integer division by 1000 picks the range: 901180 / 1000 = 901. Refusal codes stay within
        // 900000 to 901999.
        ASSERT_TRUE(code / 1000 == 900 || code / 1000 == 901) << code;
        EXPECT_EQ(err_builtin_text(code), nullptr) << code << " is built in already";
        if (code == 901180) continue;
        const std::string t = err_text(code);
        EXPECT_NE(t, g_err_default_text) << code;
        EXPECT_NE(t.find("[内部エラー " + std::to_string(code) + "]"), std::string::npos) << code << ": " << t;
    }
    // A damaged file, reported while no task runs: the message holds code and file.
    err_set_texts(nullptr, nullptr, 0);
    // Dropping the game's texts before this report brings back the engine's own wording.
    err_report_fmt_noloc(901100, 1, "ksbin\\ksv.kbn");
    const std::string msg = g_err_message;
    EXPECT_NE(msg.find("901100"), std::string::npos) << msg;
    EXPECT_NE(msg.find("[ksbin\\ksv.kbn]"), std::string::npos) << msg;
    // A located one gets the script and line in front.
    err_reset_state();
    err_set_locator(test_locator);
    err_report_fmt(900120, 1, "cg");
    EXPECT_NE(std::string(g_err_message).find("start.kst"), std::string::npos) << g_err_message;
    EXPECT_NE(std::string(g_err_message).find("900120"), std::string::npos) << g_err_message;
}

// The program's exit status follows every fatal report but the license notice.
TEST_F(Err, FatalReportsAreRememberedForTheExitStatus) {
    // The flag needs a fatal report of a code other than the license notice: the notice is sent as
    // fatal and leaves 0, and a missing file sent as not fatal leaves 0 too. Once set, it stays
    // until the state is reset.
    EXPECT_EQ(g_err_fatal_reported.load(), 0);
    err_report(ERR_LICENSE_INFO, 1);
    EXPECT_EQ(g_err_fatal_reported.load(), 0) << "the license notice is no failure";
    err_report(ERR_FILE_MISSING, 0);
    EXPECT_EQ(g_err_fatal_reported.load(), 0);
    err_report_fmt(ERR_FILE_MISSING, 1, "a.png");
    EXPECT_EQ(g_err_fatal_reported.load(), 1);
    err_report(ERR_FILE_MISSING, 0);
    EXPECT_EQ(g_err_fatal_reported.load(), 1) << "a later notice does not undo it";
    err_reset_state();
    EXPECT_EQ(g_err_fatal_reported.load(), 0);
}

TEST_F(Err, ErrorTextTableHoldsAtMost256Entries) {
    std::vector<uint32_t> codes(300);
    std::vector<std::string> store(300);
    std::vector<const char*> texts(300);
    // Codes run from 500000, so the index is the code minus 500000: with 256 places the last one
    // kept is 500255, and 500256 falls back to the default text.
    for (int i = 0; i < 300; ++i) {
        codes[i] = 500000 + i;
        store[i] = "text " + std::to_string(i);
        texts[i] = store[i].c_str();
    }
    err_set_texts(codes.data(), texts.data(), 300);
    store.assign(300, "overwritten");  // the table keeps its own copies
    EXPECT_EQ(g_err_text_count, 256);
    EXPECT_STREQ(err_text(500255), "text 255");
    EXPECT_STREQ(err_text(500256), g_err_default_text);
    // A count set by hand beyond the table is never followed past it.
    g_err_text_count = 100000;
    EXPECT_STREQ(err_text(999999), g_err_default_text);
}

// A report may raise the byte from 0 to 1 but must not lower it, since a later harmless notice
// would otherwise cancel a shutdown already under way.
TEST_F(Err, QuitByteOnlyEverRises) {
    struct Case {
        const char* name;
        uint8_t quit_before;
        std::vector<uint8_t> fatal;
        uint8_t want_quit;
    } cases[] = {
        {"fatal", 0, {1}, 1},
        {"not fatal", 0, {0}, 0},
        {"not fatal after fatal", 0, {1, 0}, 1},
        {"second error still raises", 0, {0, 1}, 1},
        {"not fatal after a close request", 1, {0}, 1},
        {"not fatal during shutdown", 1, {0, 0}, 1},
    };
    for (const Case& c : cases) {
        // The dialog is shown once per run, so without a fresh state the second case would have
        // none to count.
        SetUp();
        ui.calls.clear();
        g_quit.store(c.quit_before);
        // In the case {0, 1} the first report uses up the dialog, and the second, shown nowhere,
        // must still raise the quit byte.
        for (uint8_t f : c.fatal) err_report(ERR_OUT_OF_MEMORY, f);
        EXPECT_EQ(g_quit.load(), c.want_quit) << c.name;
        EXPECT_EQ(dialogs().size(), 1u) << c.name;  // only the first report of a run
        EXPECT_EQ(g_err_dialog_shown.load(), 1) << c.name;
    }
}

TEST_F(Err, SecondReportBuildsItsMessageWithoutADialog) {
    // The first report is not fatal and opens the dialog. The second finds it used, yet replaces
    // the kept message and raises the quit byte.
    err_report_fmt_noloc(ERR_FILE_READ, 0, "a.png");
    err_report_fmt_noloc(ERR_PACK_VERSION, 1, "b.kpf");
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_NE(dialogs()[0].text.find("[a.png]"), std::string::npos);
    EXPECT_STREQ(g_err_message, "パックファイル仕様が現在の仕様と一致しません。\n\n[b.kpf]");
    EXPECT_EQ(g_quit.load(), 1);
    // The limit sits in the dialog call itself, so showing a text directly opens no second one
    // either.
    err_dialog_show("again");
    EXPECT_EQ(dialogs().size(), 1u);
}

TEST_F(Err, EditButtonByDebugModeAndLocation) {
    // Debug mode decides whether the button is shown, and debug mode together with a location
    // decides whether it can be used.
    struct Case {
        uint8_t debug;
        bool located;
        bool shown, enabled;
    } cases[] = {
        {0, true, false, false},
        {0, false, false, false},
        {1, true, true, true},
        {1, false, true, false},  // no script location: nothing to edit
    };
    for (const Case& c : cases) {
        SetUp();
        ui.calls.clear();
        // The locator is set in every case; what makes a case unlocated is the use of err_report,
        // which leaves the location out.
        err_set_locator(test_locator);
        g_err_debug_mode.store(c.debug);
        if (c.located) err_report_at(ERR_OUT_OF_MEMORY, 1);
        else err_report(ERR_OUT_OF_MEMORY, 1);
        const auto d = dialogs();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].edit_shown, c.shown) << int(c.debug) << c.located;
        EXPECT_EQ(d[0].edit_enabled, c.enabled) << int(c.debug) << c.located;
        EXPECT_EQ(d[0].edit_default, c.enabled) << int(c.debug) << c.located;
        EXPECT_EQ(d[0].edit_label, "編集(&E)");
        EXPECT_EQ(d[0].exit_label, "終了(&X)");
    }
}

TEST_F(Err, PlainReportsIgnoreTheLocation) {
    err_set_locator(test_locator);
    const uint32_t codes[] = {200010};
    // The text has one conversion without an argument and one escaped percent sign, so it shows
    // which calls run it through the formatter.
    const char* texts[] = {"value %d is 100%% wrong"};
    err_set_texts(codes, texts, 1);
    err_report(200010, 0);
    EXPECT_STREQ(g_err_message, "value %d is 100% wrong");  // no arguments: conversions stay
    EXPECT_EQ(g_err_file, nullptr);
    EXPECT_EQ(g_err_line, 1);
    err_report_at(200010, 0);
    EXPECT_STREQ(g_err_message, "[対象ファイル]\nstart.kst\n\n[場所]\n12 行目\n\n[内容]\n\nvalue %d is 100% wrong");
    // This call returns the text unformatted, so both percent signs remain, and it clears the file
    // that the located report before it had set.
    EXPECT_STREQ(err_text_plain(200010, 0), "value %d is 100%% wrong");
    EXPECT_EQ(g_err_file, nullptr);
    EXPECT_EQ(g_quit.load(), 0);
}

TEST_F(Err, PercentInTheScriptNameIsNotAConversion) {
    // If the finished location were used as part of a format, its %s would take "x.png" away from
    // the real text.
    g_loc_file = "100%s%n.kst";
    g_loc_line = 3;
    err_set_locator(test_locator);
    err_report_fmt(ERR_FILE_MISSING, 0, "x.png");
    EXPECT_STREQ(g_err_message, "[対象ファイル]\n100%s%n.kst\n\n[場所]\n3 行目\n\n[内容]\n\n[x.png]ファイルが\n存在しません。");
    EXPECT_STREQ(g_err_file, "100%s%n.kst");
}

TEST_F(Err, LongTextsAreCutOnCharacterBoundaries) {
    std::string long_text;
    // The text takes 2000 bytes in double-byte characters, more than the message buffer holds, so
    // every report here has to be cut.
    for (int i = 0; i < 1000; ++i) long_text += "あ";
    const std::string long_name = "x" + long_text + ".kst";  // odd prefix length shifts the cut
    const uint32_t codes[] = {200020};
    const char* texts[] = {long_text.c_str()};
    err_set_texts(codes, texts, 1);
    g_loc_file = long_name.c_str();
    err_set_locator(test_locator);
    // The two forms put different amounts of text before the long run, so the limit can fall on
    // either half of a character.
    for (bool located : {false, true}) {
        if (located) err_report_fmt(200020, 0, 1);
        else err_report_fmt_noloc(200020, 0, 1);
        EXPECT_LE(std::strlen(g_err_message), ERR_TEXT_SIZE - 1);
        // Together with the line above this allows two lengths, one or two below the buffer size:
        // a cut on a boundary gives up at most one more byte.
        EXPECT_GT(std::strlen(g_err_message), ERR_TEXT_SIZE - 3);
        EXPECT_TRUE(whole_characters(g_err_message));
        EXPECT_TRUE(whole_characters(g_err_located_text));
    }
}

TEST_F(Err, DialogTextGetsCrBeforeEveryLineFeed) {
    // A size counts the terminator. "ab\n" with 4 bytes has room for 3, and CR LF would need 4 in
    // all, so the pair is left out whole.
    struct Case {
        const char* text;
        size_t size;
        const char* want;
    } cases[] = {
        {"a\nb\n", 2048, "a\r\nb\r\n"},
        {"a\r\nb", 2048, "a\r\nb"},  // already a CR LF
        {"\n\n", 2048, "\r\n\r\n"},
        {"ab\n", 4, "ab"},           // never a CR without its LF
        {"aあ", 3, "a"},             // never half a character
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> out(c.size, 'Z');
        const size_t n = err_set_dialog_text(out.data(), out.size(), c.text);
        EXPECT_STREQ(out.data(), c.want) << c.text;
        EXPECT_EQ(n, std::strlen(c.want));
    }
    // A message of line feeds fills the 2048-byte buffer and stays whole.
    const std::string feeds(1500, '\n');
    // 1500 line feeds would need 3000 bytes. Of the 2047 usable ones, 1023 whole pairs take 2046,
    // so the last byte written, at index 2045, is a line feed.
    char out[ERR_DIALOG_TEXT_SIZE];
    EXPECT_EQ(err_set_dialog_text(out, sizeof out, feeds.c_str()), 2046u);
    EXPECT_EQ(std::string(out, 2), "\r\n");
    EXPECT_EQ(out[2045], '\n');
}

TEST_F(Err, EditButtonStartsTheEditorAtTheLineUntilExit) {
    TempDir dir;
    // The file on disk has capitals while the script names it in lower case with a backslash, so
    // the lookup has to ignore case and accept either separator.
    dir.write("Scenario/Start.kst", "x");
    const std::string game_dir = dir.path + "/";
    std::snprintf(g_game_dir, sizeof g_game_dir, "%s", game_dir.c_str());
    g_loc_file = "scenario\\start.kst";
    g_loc_line = 7;
    err_set_locator(test_locator);
    g_err_debug_mode.store(1);
    g_err_caption = "License Information";
    ui.editor = "/opt/Sakura/SAKURA.EXE";
    // Edit starts the editor and brings the dialog back, and Exit ends it: three answers give
    // three dialogs and two program starts.
    ui.answers = {PLAT_ERR_EDIT, PLAT_ERR_EDIT, PLAT_ERR_EXIT};
    err_report_at(ERR_OUT_OF_MEMORY, 1);
    // The caption is a global that the state reset is not relied on to restore, so the test puts
    // the usual one back itself.
    g_err_caption = "Kavrin Debug Info.";

    EXPECT_EQ(dialogs().size(), 3u);
    EXPECT_EQ(dialogs()[0].caption, "License Information");
    const std::string real = dir.path + "/Scenario/Start.kst";
    const auto finds = ui.calls_of(UI_FIND_EDITOR);
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].path, real);
    const auto starts = ui.calls_of(UI_START_PROGRAM);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].program, "/opt/Sakura/SAKURA.EXE");
    // The editor is recognised in spite of its capitals and folder, and gets the quoted path
    // followed by its own line option.
    EXPECT_EQ(starts[0].args, " \"" + real + "\" -Y=7");
    g_game_dir[0] = '\0';
}

TEST_F(Err, EditorOfAScriptInAGameFolderCp932LacksGetsItsNameInTheWorkingFolder) {
    TempDir dir;
    // The two bytes are the UTF-8 form of é, which code page 932 has no character for.
    const std::string game = dir.join("jos\xC3\xA9");  // "jos\u00e9"
    dir.write("jos\xC3\xA9/Scenario/Start.kst", "x");
    const auto was = std::filesystem::current_path();
    // The process has to stand in the game folder, because the expected name is relative to the
    // working folder.
    std::filesystem::current_path(game);
    // The folder is registered as root 'g', so g_game_dir can hold a spelling the engine is able
    // to represent.
    std::snprintf(g_game_dir, sizeof g_game_dir, "%s\\", plat_root_set('g', game).c_str());
    g_loc_file = "scenario\\start.kst";
    g_loc_line = 4;
    err_set_locator(test_locator);
    g_err_debug_mode.store(1);
    ui.editor = "vi";
    ui.answers = {PLAT_ERR_EDIT, PLAT_ERR_EXIT};
    err_report_at(ERR_OUT_OF_MEMORY, 1);

    const auto finds = ui.calls_of(UI_FIND_EDITOR);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].path, "Scenario/Start.kst");
    // The folder, the root and the global are put back by hand, since the fixture does not look
    // after them.
    std::filesystem::current_path(was);
    plat_root_set('g', "");
    g_game_dir[0] = '\0';
}

TEST_F(Err, EditWithoutAnEditorOrWithoutLocationStartsNothing) {
    // The two refusals come at different points. With a location but no editor found, the search
    // runs once and the dialog returns, giving two dialogs. Without a location the search is not
    // even made.
    struct Case {
        bool located;
        const char* editor;
        size_t finds;
    } cases[] = {{true, "", 1}, {false, "/usr/bin/vim", 0}};
    for (const Case& c : cases) {
        SetUp();
        ui.calls.clear();
        ui.editor = c.editor;
        ui.answers = {PLAT_ERR_EDIT, PLAT_ERR_EXIT};
        err_set_locator(test_locator);
        g_err_debug_mode.store(1);
        if (c.located) err_report_at(ERR_OUT_OF_MEMORY, 1);
        else err_report(ERR_OUT_OF_MEMORY, 1);
        // Edit on a disabled button ends the dialog like exit.
        EXPECT_EQ(dialogs().size(), c.located ? 2u : 1u);
        EXPECT_EQ(ui.calls_of(UI_FIND_EDITOR).size(), c.finds);
        EXPECT_TRUE(ui.calls_of(UI_START_PROGRAM).empty());
    }
}

TEST_F(Err, DialogAsksForTheCursorFirst) {
    err_set_cursor_request(count_cursor_request);
    // Two reports but one request: the cursor is asked for on the way to a dialog, and the second
    // report opens none.
    err_report(ERR_OUT_OF_MEMORY, 1);
    err_report(ERR_OUT_OF_MEMORY, 1);
    EXPECT_EQ(g_cursor_requests, 1);
    ASSERT_GE(ui.calls.size(), 2u);
    // The cursor must be visible before the dialog is up, so the order of the two calls is checked
    // and not just their presence.
    EXPECT_EQ(ui.calls[0].kind, UI_SHOW_CURSOR);
    EXPECT_EQ(ui.calls[1].kind, UI_ERROR_DIALOG);
    EXPECT_EQ(ui.calls_of(UI_SHOW_CURSOR).size(), 1u);
}

TEST(ErrEditor, ArgumentsByEditor) {
    // The path holds a %d and a space. The first shows that it is inserted as text and not read as
    // a format, the second makes the quoting visible.
    const char* path = "C:\\game\\100%d\\a b.kst";
    const std::string q = std::string("\"") + path + "\"";
    // The whole program name is compared without regard to case: "SAKURA.EXE" matches,
    // "sakura.exe.bak" does not. An unknown or empty name gets the quoted path and no line number,
    // since its option is not known.
    struct Case {
        const char* program;
        std::string want;
    } cases[] = {
        {"sakura.exe", " " + q + " -Y=12"},
        {"SAKURA.EXE", " " + q + " -Y=12"},
        {"apsaly.exe", std::string(" /j12 ") + path},
        {"EmEditor.exe", " " + q + " /l 12"},
        {"ginniefe.exe", " " + q + " /r12"},
        {"Jcref.exe", " " + q + " /r12"},
        {"JmEdit2.exe", " " + q + "/12"},
        {"K2Editor.exe", std::string(" ") + path + " /j12"},
        {"MIW.exe", std::string(" \"") + path + "+12\""},
        {"oseditor2.exe", std::string(" /j12 ") + path},
        {"otbedit.exe", std::string(" ") + path + " /r12"},
        {"QXW32.exe", " -J12 " + q},
        {"tepa.exe", " /j12 " + q},
        {"TeraPad.exe", std::string(" /jl=12 ") + path},
        {"whinny.exe", std::string(" \"") + path + "/12\""},
        {"wzeditor.exe", std::string(" ") + path + " /j12"},
        {"Hidemaru.exe", " /j12 " + q},
        {"vim", " " + q},
        {"sakura.exe.bak", " " + q},
        {"", " " + q},
    };
    for (const Case& c : cases) EXPECT_EQ(err_editor_args(c.program, path, 12), c.want) << c.program;
}

TEST(ErrEditor, PathFileName) {
    // The result is 1 only when a separator is followed by a name. A bare name and a path ending
    // in a separator both give 0 and an empty string.
    struct Case {
        const char* path;
        int want;
        const char* name;
    } cases[] = {
        {"C:\\Program Files\\sakura\\sakura.exe", 1, "sakura.exe"},
        {"/usr/bin/vim", 1, "vim"},
        {"a/b\\c", 1, "c"},
        {"vim", 0, ""},
        {"dir\\", 0, ""},
        {"", 0, ""},
        {"表", 0, ""},        // its trail byte 0x5C is not a separator
        {"dir\\表", 1, "表"},
        {"表\\x", 1, "x"},
    };
    for (const Case& c : cases) {
        char out[64];
        // The filling shows that the output is terminated even when the result is 0.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(util_path_file_name(out, sizeof out, c.path), c.want) << c.path;
        EXPECT_STREQ(out, c.name) << c.path;
    }
    // Two bytes are usable here. "aあ" needs three, so あ is dropped whole and "a" remains; a
    // shortened name still returns 1.
    char small[3];
    EXPECT_EQ(util_path_file_name(small, sizeof small, "d/aあ"), 1);
    EXPECT_STREQ(small, "a");
}

TEST_F(Err, MessageBoxIsSystemModalWithItsOwnBuffer) {
    ui.answers = {PLAT_UI_ANSWER_OK};
    EXPECT_EQ(err_msgbox("", "ＣＧサイズが大きすぎます。X=%d, Y=%d", 9000, 20), PLAT_UI_ANSWER_OK);
    // A null caption is recorded as absent, unlike the empty one above. The arguments also show
    // that a std::string and a 64-bit value pass through.
    err_msgbox(nullptr, "[%s] %I64d", std::string("name"), int64_t{1} << 40);
    const auto boxes = ui.calls_of(UI_MESSAGE_BOX);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "ＣＧサイズが大きすぎます。X=9000, Y=20");
    EXPECT_TRUE(boxes[0].has_caption);
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_TRUE(boxes[0].system_modal);
    EXPECT_EQ(boxes[0].buttons, PLAT_UI_OK);
    EXPECT_FALSE(boxes[1].has_caption);
    EXPECT_EQ(boxes[1].text, "[name] 1099511627776");
    // A message box is no report: it neither raises the quit byte nor uses up the error dialog.
    EXPECT_EQ(g_quit.load(), 0);
    EXPECT_TRUE(dialogs().empty());
}

// A report made while another thread's dialog is up finishes at once: the dialog
// holds no lock that reports need.
TEST_F(Err, ReportWhileTheDialogIsUpOnAnotherThread) {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, release = false;
    // Runs on the reporting thread while its dialog counts as open, and holds it there until
    // release is set. The wait gives up the mutex, so the main thread can take it to set the flag.
    ui.while_dialog_open = [&] {
        std::unique_lock<std::mutex> l(m);
        open = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    std::thread first([] { err_report_fmt_noloc(ERR_FILE_READ, 0, "first.png"); });
    {
        std::unique_lock<std::mutex> l(m);
        // Without this wait the second report could come first and open the dialog itself.
        cv.wait(l, [&] { return open; });
    }
    // If the open dialog held the report lock, this call would not return, because the release
    // comes only after it.
    err_report_fmt_noloc(ERR_FILE_MISSING, 1, "second.png");
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_STREQ(g_err_message, "[second.png]ファイルが\n存在しません。");
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    const auto d = dialogs();
    ASSERT_EQ(d.size(), 1u);
    // The dialog keeps the text it was opened with, although the kept message already belongs to
    // the second report.
    EXPECT_EQ(d[0].text, "[first.png]ファイルを\r\n読み込めませんでした。");
    EXPECT_EQ(std::string(g_err_dialog_text), d[0].text);
}

TEST_F(Err, ReportsFromTwoThreadsNeverMixTheirTexts) {
    // Each name is 300 equal letters, so a single byte from the other thread makes the comparison
    // fail.
    const std::string a = "[" + std::string(300, 'a') + "]ファイルを\n読み込めませんでした。";
    const std::string b = "[" + std::string(300, 'b') + "]ファイルが\n存在しません。";
    const std::string name_a(300, 'a'), name_b(300, 'b');
    auto run = [](uint32_t code, const std::string& name) {
        for (int i = 0; i < 300; ++i) {
            err_report_fmt_noloc(code, 0, name);
            // The message box has its own buffer, so it is mixed into the same loop to check it
            // under the same load.
            err_msgbox("", "%s", name);
        }
    };
    // std::cref avoids a copy; the names outlive both threads because these are joined before the
    // test ends.
    std::thread ta(run, ERR_FILE_READ, std::cref(name_a));
    std::thread tb(run, ERR_FILE_MISSING, std::cref(name_b));
    ta.join();
    tb.join();
    const std::string last = g_err_message;
    // Which thread reports last is open, so either message is accepted as long as it is complete.
    EXPECT_TRUE(last == a || last == b) << last;
    const auto d = dialogs();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].text == with_crlf(a) || d[0].text == with_crlf(b));
    const auto boxes = ui.calls_of(UI_MESSAGE_BOX);
    // Two threads with 300 rounds each give 600 boxes, so none may be lost.
    EXPECT_EQ(boxes.size(), 600u);
    for (const UiCall& box : boxes) EXPECT_TRUE(box.text == name_a || box.text == name_b);
}

namespace {
std::mutex g_engine_lock;  // stands for an engine lock the script module takes
std::atomic<bool> g_locator_entered{false};
bool locking_locator(const char** file, int32_t* line) {
    // Set before the lock is taken, so the test can see that the thread has reached the locator
    // even though it goes no further.
    g_locator_entered.store(true);
    std::lock_guard<std::mutex> g(g_engine_lock);
    *file = "a.kst";
    *line = 2;
    return true;
}
}  // namespace

// The location is asked for before the report lock is taken: a thread that holds an
// engine lock can still report while another thread's locator waits for that lock.
TEST_F(Err, LocatorWaitingOnAnEngineLockBlocksNoOtherReport) {
    g_locator_entered.store(false);
    err_set_locator(locking_locator);
    // The main thread holds the engine lock across its own report. If the other thread held the
    // report lock while its locator waits, each would wait for the other.
    g_engine_lock.lock();
    std::thread located([] { err_report_at(ERR_OUT_OF_MEMORY, 0); });
    ASSERT_TRUE(wait_until([] { return g_locator_entered.load(); })) << "waited for the locator to be asked";
    err_report(ERR_FILE_READ, 1);
    // This lets the locator finish, so the located report completes last and its file is the one
    // left in g_err_file. The quit byte and the single dialog come from the report made in
    // between.
    g_engine_lock.unlock();
    located.join();
    EXPECT_STREQ(g_err_file, "a.kst");
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(dialogs().size(), 1u);
}
