// The system services from writer-built scripts: unknown numbers, folder and pack
// listings, string lengths, the timers' pause against the window pause, the dialogs, the
// host facts, the debug log.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/codecs.h"
#include "core/pack.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/sys.h"
#include "core/window.h"
#include "imaging/edit_child.h"
#include "imaging/imaging_cmds.h"
#include "imaging/svc.h"
#include "platform/folders.h"
#include "platform/path.h"
#include "platform/window_msg.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/window_double.h"
#include "tools/packer/kvpack.h"

namespace {
// Each test feeds a short script to the engine and reads the answers back from script variables by
// id. The scratch folder stands behind drive t: and is also the game folder, so a file can be
// reached as t:\name from the script and through dir from the test.
class Svc : public FlowTest {
protected:
    // The value of g_game_dir before the test; the global is overwritten in SetUp and outlives the
    // test, so TearDown needs this copy.
    std::string saved_game_dir;
    void SetUp() override {
        FlowTest::SetUp();
        ASSERT_EQ(imaging_register_commands(), 0);
        svc_reset();
        saved_game_dir = g_game_dir;
        // The root that comes back gets a backslash added, so g_game_dir ends in a separator and a
        // bare file name can be put straight after it.
        const std::string root = plat_root_set('t', dir.path);
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s\\", root.c_str());
        // Makes the next debug log write count as the first of a run, which replaces an old file
        // and writes the banner. The flag is global, so it is set on both sides of a test.
        g_log_first_write = 1;
        // drop_list() reads a global list; emptying it keeps names from an earlier listing out of
        // this one.
        wnd_drop_list_set(nullptr, 0);
    }
    // Undoes SetUp, with the base class last. Several tests call TearDown and SetUp themselves to
    // give every case fresh engine state, so the pair must stand being repeated. Files already
    // written to dir survive the pair, and the folder and pack listings rely on that.
    void TearDown() override {
        svc_reset();
        wnd_drop_list_set(nullptr, 0);
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s", saved_game_dir.c_str());
        plat_root_set('t', "");
        g_log_first_write = 1;
        FlowTest::TearDown();
    }
    // Fixed ids: r 1500 (integers), t 1501 (texts), lens 1502, strs 1503.
    void go(const std::string& body, const std::string& decls = "") {
        // Cleared here so that a check of the error after go() speaks of this run alone.
        g_vm_last_error = 0;
        // The declarations must come before "script main", and the closing "end" is joined
        // directly to the body, so both body and decls have to finish with a newline.
        run_game("int r[4] id 1500\nstr t[2] id 1501\n" + decls + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
    // Collects entries from 0 up to the first index that has no name. The stored order is kept, so
    // a test can check the sorting done by the service itself.
    std::vector<std::string> drop_list() {
        std::vector<std::string> out;
        char buf[600];
        for (int32_t e = 0; wnd_drop_name(e, buf, sizeof buf); ++e) out.push_back(buf);
        return out;
    }
};
}  // namespace

TEST_F(Svc, UnlistedNumbersDoNothing) {
    // 4294967297 is 2^32 + 1, whose low 32 bits are 1. Were the number cut to 32 bits, service 1
    // would run and r[0] would hold 502 in place of the 7 put there beforehand.
    go("  r[0] = 7\n  system 3, r[0]\n  system 4294967297, r[0]\n  r[1] = 7\n  system 1, r[1]\n");
    EXPECT_EQ(var_get_int(1500, 0), 7);  // 3, and 1 with a high bit set, store nothing
    EXPECT_EQ(var_get_int(1500, 1), 502);
    // An unknown number is passed over silently, with no message box or other dialog.
    EXPECT_TRUE(ui.ui().calls.empty());
}

// Names come in name order with letter case ignored (letters taken as capitals, so "_"
// after "Z"), whatever order the folder keeps them in.
TEST_F(Svc, FolderListingInNameOrder) {
    // Written out of order on purpose, with mixed case. The file inside D is there only to make D
    // exist as a folder.
    for (const char* name : {"list/zeta.txt", "list/_under.txt", "list/Mid.TXT", "list/b.txt", "list/c.png",
                             "list/alpha.txt", "list/D/e.txt", "list/a.txt", "list/\xEF\xBD\x82.txt",
                             "list/\xEF\xBC\xA1.txt"})  // full-width b, full-width A
        dir.write(name, "1");
    // The doubled backslashes are halved twice, once by C++ and once by the script's own string
    // rules, leaving t:\list. The extension is matched without regard to case: "txt" takes Mid.TXT
    // and leaves out c.png.
    go("  system 21, s1=\"t:\\\\list\", s2=\"txt\", i1=1\n");
    // D/ stands between b.txt and Mid.TXT because folders are sorted in among the files, not
    // grouped. The full-width names were written in UTF-8 and come back in CP932, where A (82 60)
    // sorts before b (82 82).
    EXPECT_EQ(drop_list(), (std::vector<std::string>{"a.txt", "alpha.txt", "b.txt", "D/", "Mid.TXT", "zeta.txt",
                                                     "_under.txt", "\x82\x60.txt", "\x82\x82.txt"}));
    // A fresh fixture empties the drop list while the files stay on disk, so the second listing
    // works on the same folder.
    TearDown();
    SetUp();
    go("  system 21, s1=\"t:/list\", s2=\"\"\n");  // slashes are fixed; no folders without i1
    EXPECT_EQ(drop_list(), (std::vector<std::string>{"a.txt", "alpha.txt", "b.txt", "c.png", "Mid.TXT", "zeta.txt",
                                                     "_under.txt", "\x82\x60.txt", "\x82\x82.txt"}));
}

TEST_F(Svc, StringLengthsAndBadReferences) {
    const std::string decls = "int lens[4] id 1502\nstr strs[4] id 1503\n";
    // The count ends at the first empty string: strs[1] is never set, so the call from strs[0]
    // answers 1 even though strs[2] and strs[3] hold text.
    go("  strs[0] = \"ab\"\n  strs[2] = \"cde\"\n  strs[3] = \"x\"\n  lens[2] = 9\n"
       "  system 23, r[0], i1=#strs[0], i2=#lens[0]\n"
       "  system 23, r[1], i1=#lens[0], i2=#lens[0]\n"        // not a string array: nothing
       "  r[2] = 5\n  system 23, r[2], i1=(9000 * 4294967296), i2=#lens[0]\n"  // no variable
       "  system 23, r[3], i1=#strs[2], i2=#lens[2]\n",       // runs to the end of the arrays
       decls);
    // Neither the reference of the wrong type nor the one to an undeclared variable raises a
    // script error.
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1500, 0), 1);
    EXPECT_EQ(var_get_int(1500, 1), 0);
    // r[2] held 5 before the call, so this 0 was really stored by the service and is not just a
    // fresh variable.
    EXPECT_EQ(var_get_int(1500, 2), 0);
    // Starting at strs[2], "cde" and "x" are counted and the walk stops with the array. Their
    // lengths 3 and 1 land in lens[2] and lens[3], replacing the 9.
    EXPECT_EQ(var_get_int(1500, 3), 2);
    EXPECT_EQ(var_get_int(1502, 0), 2);
    EXPECT_EQ(var_get_int(1502, 1), 0);
    EXPECT_EQ(var_get_int(1502, 2), 3);
    EXPECT_EQ(var_get_int(1502, 3), 1);
}

TEST_F(Svc, TimersPauseCountsOverlapsOnce) {
    // Time moves only when the script's tick command advances it, so the paused totals below are
    // exact.
    FakeClockScope clock(1000);
    // Commands 34 to 36 exist for this test only. The script knows their names and arguments from
    // the command lines passed as declarations, whose numbers must agree with these registrations.
    vm_register_cmd(34, [] {
        if (arg_fetch(34) != 0) return -1;
        fake_clock_advance(static_cast<uint32_t>(arg_int(0)));
        return 0;
    });
    // Goes straight to the window's pause and resume, so the script can overlap it with the
    // service pause of 20013 and 20014.
    vm_register_cmd(35, [] {
        if (arg_fetch(35) != 0) return -1;
        if (arg_int(0)) vm_pause();
        else vm_resume();
        return 0;
    });
    // Logs the running total of the first timer, which the test compares after each stage.
    vm_register_cmd(36, [] {
        g_flow_log.push_back(g_timer_paused_total[0]);
        return 0;
    });
    go("  system 20013\n  tick 50\n  system 20013\n"  // a second pause keeps the first start
       "  winpause 1\n  tick 30\n  winpause 0\n"      // the window pause inside the service pause
       "  tick 20\n  system 20014\n  total\n"
       "  system 20014\n  total\n"                    // resume without a pause changes nothing
       "  winpause 1\n  tick 7\n  winpause 0\n  total\n"  // a window pause alone still counts
       "  winpause 1\n  tick 5\n  system 20013\n  tick 5\n  winpause 0\n  tick 5\n  system 20014\n  total\n",
       "command 34 tick ms:num\ncommand 35 winpause on:num\ncommand 36 total\n");
    // First total: 50 + 30 + 20 = 100. Adding the inner window pause again would give 130, and
    // restarting at the second 20013 would give 50. The lone window pause adds 7. The last stretch
    // has the two pauses overlap by 5, yet adds 5 + 5 + 5 = 15, not 20.
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{100, 100, 107, 122}));
}

TEST_F(Svc, EditDialogAnswers) {
    struct Case {
        const char* name;
        int answer;
        std::string typed;
        int64_t result;     // r[0] afterwards
        std::string kept;   // what 10205 reads afterwards
        bool goes_on;       // the statement after the service still runs
    };
    const std::string longer(5000, 'x');
    // In the second case 5002 bytes are typed and 4095 are kept: the two-byte character and 4093
    // of the x's.
    const std::vector<Case> cases = {
        {"OK keeps the text", PLAT_EDIT_OK, "typed", 1, "typed", true},
        {"OK cuts what its buffer cannot hold", PLAT_EDIT_OK, "\x82\xA0" + longer, 1, "\x82\xA0" + longer.substr(0, 4093), true},
        {"cancel keeps the earlier text", PLAT_EDIT_CANCELLED, "typed", 0, "earlier", true},
        {"cannot be shown ends the command with -1", PLAT_EDIT_CANNOT_SHOW, "typed", 7, "earlier", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ui.ui().calls.clear();
        // Stands for text left by an earlier dialog. It is set after SetUp, because SetUp resets
        // the services.
        g_edit_dlg_text = "earlier";
        ui.ui().edit_answer = c.answer;
        ui.ui().edit_text = c.typed;
        // r[0] starts at 7, a value the dialog does not answer, so a command that ends with -1 is
        // seen to store nothing. t[1] shows that the script carries on after the service in every
        // case.
        go("  r[0] = 7\n  system 10201, r[0], s1=\"init\"\n  system 10205, t[0]\n  t[1] = \"after\"\n");
        EXPECT_EQ(var_get_int(1500, 0), c.result);
        EXPECT_EQ(std::string(var_get_string(1501, 0)), c.kept);
        EXPECT_EQ(std::string(var_get_string(1501, 1)), "after");
        const std::vector<UiCall> boxes = ui.ui().calls_of(UI_EDIT_BOX);
        // An ASSERT, since the checks below index the first box and must not run without one.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "\x95\xD2\x8F\x57");  // 編集
        EXPECT_EQ(boxes[0].text, "init");
        // The limit is only passed to the dialog. The test double returns its text whatever the
        // limit, which is how the over-long case above gets more than 256 bytes to the service.
        EXPECT_EQ(boxes[0].limit, 256u);
        EXPECT_TRUE(boxes[0].multi_line);
        EXPECT_TRUE(boxes[0].cancel_button);
        EXPECT_EQ(boxes[0].ok_label, "OK");
        EXPECT_EQ(boxes[0].cancel_label, "\xB7\xAC\xDD\xBE\xD9");  // half-width kana
    }
}

TEST_F(Svc, SaveAndFolderDialogs) {
    struct Case {
        const char* name;
        std::string body;
        std::string chosen;  // the dialog's answer; empty: cancelled
        UiCallKind kind;
        std::string title, filter, initial;
        std::string result;  // t[0] afterwards
    };
    const char* save_title = "\x95\xDB\x91\xB6\x82\xB7\x82\xE9\x8F\xEA\x8F\x8A\x82\xF0\x8E\x77\x92\xE8\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42";
    // The two cancelled cases differ: the save dialog leaves t[0] as it was, while the folder
    // dialog empties it. The first folder case also shows g:/saves reaching the dialog with a
    // backslash.
    const std::vector<Case> cases = {
        {"PNG chosen", "  system 26, t[0], s1=\"shot\"\n", "g:\\shots\\a.png", UI_SAVE_DIALOG, save_title,
         "PNG File(*.png)|*.png", "shot", "g:\\shots\\a.png"},
        {"BMP cancelled leaves the result", "  system 25, t[0], s1=\"shot\"\n", "", UI_SAVE_DIALOG, save_title,
         "BMP File(*.bmp)|*.bmp", "shot", "unchanged"},
        {"folder chosen", "  system 21000, t[0], s1=\"g:/saves\", s2=\"where\"\n", "g:\\saves\\b", UI_FOLDER_DIALOG,
         "where", "|", "g:\\saves", "g:\\saves\\b"},
        {"folder cancelled empties the result", "  system 21000, t[0], s1=\"\", s2=\"where\"\n", "", UI_FOLDER_DIALOG,
         "where", "|", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ui.ui().calls.clear();
        ui.ui().chosen_path = c.chosen;
        // The known text in t[0] tells a result left alone from one that was emptied.
        go("  t[0] = \"unchanged\"\n" + c.body);
        EXPECT_EQ(g_vm_last_error, 0u);
        EXPECT_EQ(std::string(var_get_string(1501, 0)), c.result);
        const std::vector<UiCall> calls = ui.ui().calls_of(c.kind);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].caption, c.title);
        // Name and pattern are joined with a bar for a single comparison; a folder dialog has
        // neither, which gives the lone "|" in the table.
        EXPECT_EQ(calls[0].filter_name + "|" + calls[0].filter_pattern, c.filter);
        EXPECT_EQ(calls[0].text, c.initial);
    }
}

TEST_F(Svc, HostFacts) {
    RecordingHostScope host;
    host.host().free_bytes = 5'000'000'000'123ull;  // past 32 bits
    host.host().admin = true;
    // The system code is global and is changed several times below, so the old value is kept for
    // the end of the test.
    const uint8_t saved_os = g_os_code;
    g_os_code = 50;
    const std::string drive_root = plat_map_path("t:\\");
    go("  system 34, r[0], s1=\"t:\\\\games\\\\x\"\n"  // a drive: only its root is asked
       "  system 34, r[1], s1=\"t:/saves\"\n"
       "  system 34, r[2], s1=\"save/x\"\n"             // no drive: the path as it stands
       "  system 38, r[3]\n"
       "  system 120, s1=\"https://example.org/?a=1&b=\\\"2\\\"\"\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1500, 0), 5'000'000'000'123ll);
    // Both t: paths lead to a question about the same mapped root, while the path without a drive
    // has its slash turned and is then mapped whole.
    EXPECT_EQ(host.host().free_asked,
              (std::vector<std::string>{drive_root, drive_root, plat_map_path("save\\x")}));
    EXPECT_EQ(var_get_int(1500, 3), 1);
    EXPECT_EQ(host.host().opened, (std::vector<std::string>{"https://example.org/?a=1&b=\"2\""}));
    // The administrator answer comes from the host unless the system is one that has no
    // such distinction.
    struct Case {
        uint8_t os;
        bool admin;
        int64_t want;
    };
    // Only code 25 overrides the host here: it answers 1 although admin is false. Code 19 still
    // follows the host and gives 0. The 9 put in r[0] first proves that an answer was stored.
    for (const Case& c : {Case{50, false, 0}, Case{40, true, 1}, Case{25, false, 1}, Case{19, false, 0}}) {
        SCOPED_TRACE(int(c.os));
        TearDown();
        SetUp();
        // Set after SetUp and before the script runs. The recording host belongs to the test body,
        // not the fixture, so it stays in place across the cases.
        g_os_code = c.os;
        host.host().admin = c.admin;
        go("  r[0] = 9\n  system 38, r[0]\n");
        EXPECT_EQ(var_get_int(1500, 0), c.want);
    }
    g_os_code = saved_os;
}

// The shipped host table answers from this machine: the free space of an existing folder.
TEST_F(Svc, RealFreeSpace) {
    go("  system 34, r[0], s1=\"t:\\\\\"\n");
    // The amount depends on the machine, so only a positive answer can be expected.
    EXPECT_GT(var_get_int(1500, 0), 0);
}

TEST_F(Svc, PackListingTakesEachNameOnce) {
    auto bytes = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    std::string err;
    // Both packs hold cg\pic_aaa01.png, the name that must be listed once; the other names are in
    // one pack each.
    ASSERT_EQ(kvpack_write_file(dir.join("a.kpf"),
                                std::vector<KvPackFile>{{"cg\\pic_aaa01.png", bytes("1")},
                                                        {"cg\\pic_aaa02.png", bytes("2")},
                                                        {"cg\\other.png", bytes("3")}},
                                KvPackOptions{}, &err),
              0)
        << err;
    ASSERT_EQ(kvpack_write_file(dir.join("update1.kpf"),
                                std::vector<KvPackFile>{{"cg\\pic_aaa01.png", bytes("4")}, {"cg\\pic_aab.png", bytes("5")}},
                                KvPackOptions{}, &err),
              0)
        << err;
    struct Case {
        const char* pattern;
        std::vector<std::string> names;  // sorted
    };
    // "cg\pic_aa" is exactly nine bytes, so the full name pic_aaa01.png also brings in pic_aaa02
    // and pic_aab, which share those nine. "cg/other" has eight and equals no stored name, so it
    // finds nothing. Case and slash direction do not matter.
    for (const Case& c : {Case{"CG/PIC_AA", {"cg\\pic_aaa01.png", "cg\\pic_aaa02.png", "cg\\pic_aab.png"}},
                          Case{"cg\\\\pic_aaa01.png", {"cg\\pic_aaa01.png", "cg\\pic_aaa02.png", "cg\\pic_aab.png"}},  // nine bytes decide
                          Case{"cg/other", {}},                                  // shorter: only an equal name
                          Case{"cg/other.png", {"cg\\other.png"}}}) {
        SCOPED_TRACE(c.pattern);
        TearDown();
        SetUp();
        // Remembered paths are dropped, and the scramble tables and zlib made ready, before the
        // registry is built from the packs in the folder. zlib is bound only if that has not been
        // done yet.
        plat_path_cache_clear();
        app_make_scramble_tables();
        if (!g_zlib_dll) codec_bind_zlib();
        ASSERT_EQ(pack_registry_build(), 0) << (ui.ui().calls.empty() ? "" : ui.ui().calls.back().text);
        go(std::string("  system 24, s1=\"") + c.pattern + "\"\n");
        EXPECT_EQ(g_vm_last_error, 0u);
        std::vector<std::string> got;
        char buf[600];
        for (int32_t e = 0; wnd_drop_name(e, buf, sizeof buf); ++e) got.push_back(buf);
        // The order of a pack listing is not part of what is tested, so both sides are compared
        // sorted.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.names);
    }
    // The registry is global; without this, later tests would still see these packs.
    pack_registry_reset();
}

TEST_F(Svc, EditBoxOnTheMainWindowIsALiveField) {
    struct Case {
        const char* name;
        std::string body;  // after the box is made with "hello" at (10, 20) 100 x 16
        std::string text;  // what 10105 reads at the end
        bool open, focused;
    };
    // In the last case "none" is put in t[0] after the box is closed, so the final 10105 is seen
    // to leave its target alone and not store an empty text.
    const std::vector<Case> cases = {
        {"made with its text, without the focus", "", "hello", true, false},
        {"its text set", "  system 10104, s1=\"set\"\n", "set", true, false},
        {"given the focus", "  system 20005\n", "hello", true, true},
        {"and the focus taken away", "  system 20005\n  system 20006\n", "hello", true, false},
        {"a closed box takes no focus and reads nothing",
         "  system 10103\n  system 20005\n  system 10104, s1=\"set\"\n  t[0] = \"none\"\n", "none", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ui.ui().calls.clear();
        // The case's statements run between making the box and reading it, so the text read back
        // reflects whatever they did.
        go("  system 10102, s1=\"hello\", i1=10, i2=20, i3=100, i4=16\n" + c.body + "  system 10105, t[0]\n");
        EXPECT_EQ(g_vm_last_error, 0u);
        EXPECT_EQ(std::string(var_get_string(1501, 0)), c.text);
        EXPECT_EQ(g_edit_child.open, c.open);
        EXPECT_EQ(g_edit_child.focused, c.focused);
        // Checked for the closed box too: closing keeps the position and size.
        EXPECT_EQ((std::vector<int32_t>{g_edit_child.at[0], g_edit_child.at[1], g_edit_child.at[2], g_edit_child.at[3]}),
                  (std::vector<int32_t>{10, 20, 100, 16}));
        EXPECT_EQ(g_edit_child.field.limit, 256u);
        // The game goes on while the box waits for typing: no modal box is ever shown.
        EXPECT_TRUE(ui.ui().calls_of(UI_EDIT_BOX).empty());
    }
}

// Typing reaches the box through window 0's messages while it has the focus, which a
// click on it gives and a click elsewhere takes; without the focus the game gets them.
TEST(EditChild, TypingGoesIntoTheFocusedFieldThroughTheWindow) {
    EngineWindowsScope windows(1, 320, 240);
    // The window passes input to the field through this hook; without it, clicks and typing would
    // not reach the box.
    g_wnd_hooks.edit_input = edit_child_input;
    edit_child_reset();
    // Left, top, width and height: the click at (15, 25) falls inside the box and the one at (200,
    // 200) well outside.
    const int32_t at[4] = {10, 20, 100, 16};
    svc_edit_create("ab", at);
    // WM_CHAR carries the UTF-8 bytes of one character packed into its number, whereas the field's
    // text is compared in CP932.
    auto typed = [](const char* utf8) { return PlatMsg{0, WM_CHAR, plat_pack_char(utf8, std::strlen(utf8)), 0}; };
    auto key = [](int64_t vk) { return PlatMsg{0, WM_KEYDOWN, vk, 0}; };
    auto click = [](int32_t x, int32_t y) { return PlatMsg{0, WM_LBUTTONDOWN, 0, plat_pack_xy(x, y)}; };
    // The steps share one field and build on each other, so their order matters. After "abc" the
    // left key puts the caret before c, the two-byte character goes in there, and one backspace
    // removes both its bytes. Windows also sends backspace as the character 08, which must not
    // delete a second time. The literal is split before "c" because c would be read as another hex
    // digit.
    const struct Step {
        const char* name;
        PlatMsg msg;
        std::string text;  // CP932
        bool focused;
        int32_t game_key, game_button;  // what the game saw of it
    } steps[] = {
        {"typing without the focus", typed("x"), "ab", false, 0, 0},
        {"a key without the focus is the game's", key(0x25), "ab", false, 0x25, 0},
        {"a click on the box", click(15, 25), "ab", true, 0, 0},
        {"typed", typed("c"), "abc", true, 0, 0},
        {"the caret left", key(0x25), "abc", true, 0, 0},
        {"a two-byte character at the caret", typed("\xE3\x81\x84"), "ab\x82\xA2" "c", true, 0, 0},
        {"backspace", key(0x08), "abc", true, 0, 0},
        {"a control character types nothing", typed("\x08"), "abc", true, 0, 0},
        {"a click elsewhere is the game's", click(200, 200), "abc", false, 0, 1},
        {"and typing no longer reaches the box", typed("z"), "abc", false, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Cleared before each message, so a nonzero value means that the game saw this very step.
        g_evt_key = g_evt_mouse_button = 0;
        window_double_inject(s.msg);
        windows.dispatch_all();
        EXPECT_EQ(svc_edit_get_text(), s.text);
        EXPECT_EQ(g_edit_child.focused, s.focused);
        EXPECT_EQ(g_evt_key, s.game_key);
        EXPECT_EQ(g_evt_mouse_button, s.game_button);
    }
    // The field is global; closing it keeps the box and its focus out of later tests.
    edit_child_reset();
}

TEST_F(Svc, FixedTextsAndEditBox) {
    // This box is made without a position or size, and its text can still be read back.
    go("  system 21031, t[0]\n  system 10102, s1=\"hello\"\n  system 10105, t[1]\n");
    EXPECT_EQ(std::string(var_get_string(1501, 0)), "C:\\WINDOWS");
    EXPECT_EQ(std::string(var_get_string(1501, 1)), "hello");
}

TEST_F(Svc, DebugLogBannerOnceRemoveOldAndBudget) {
    // Leftover content from a previous run, which the first write has to replace and not append
    // to.
    dir.write("debuglog.txt", "old run\n");
    EXPECT_GT(log_write("debuglog.txt", 1, LOG_BUDGET, "%s", "first"), 0);
    log_write("debuglog.txt", 1, LOG_BUDGET, "%s", "second");
    std::string text = read_file_bytes(dir.join("debuglog.txt"));
    EXPECT_EQ(text.find("old run"), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks that the file begins with
    // the banner.
    EXPECT_EQ(text.rfind("//--", 0), 0u);
    EXPECT_NE(text.find("time="), std::string::npos);
    EXPECT_NE(text.find("---\nfirst\nsecond\n"), std::string::npos);
    EXPECT_EQ(text.find("//", text.find("first")), std::string::npos);  // one banner only
    // Past the budget each line still goes in, followed by the warning, which is shown.
    log_write("debuglog.txt", 0, 0, "%s", "third");
    text = read_file_bytes(dir.join("debuglog.txt"));
    EXPECT_NE(text.find("third\nlog が 10MB"), std::string::npos);
    EXPECT_EQ(ui.ui().calls_of(UI_MESSAGE_BOX).size(), 1u);
    // A line longer than the buffer is cut on a character boundary.
    const std::string longer = std::string(2045, 'a') + "\x82\xA0" + "zz";
    log_write("debuglog.txt", 0, LOG_BUDGET, "%s", longer.c_str());
    text = read_file_bytes(dir.join("debuglog.txt"));
    EXPECT_NE(text.find(std::string(2045, 'a') + "\n"), std::string::npos);
}

TEST_F(Svc, DebugLogServiceAndDelete) {
    go("  system 52, s1=\"line one\"\n  system 52, s1=\"line two\"\n");
    ASSERT_EQ(g_vm_last_error, 0u);
    std::string text = read_file_bytes(dir.join("debuglog.txt"));
    EXPECT_NE(text.find("line one\nline two\n"), std::string::npos);
    // The two texts are 8 bytes each, so a count above 16 shows that more than the bare text is
    // counted; with a newline each they make 18 in the file.
    EXPECT_GT(g_svc_log_written, 16);
    // The log written above stays in the folder, so service 51 has a file to delete.
    TearDown();
    SetUp();
    go("  system 51\n");
    EXPECT_EQ(plat_path_kind(dir.join("debuglog.txt")), PLAT_PATH_NONE);
}
