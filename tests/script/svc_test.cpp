// The system services from writer-built scripts: unknown numbers, folder listings, string
// lengths, the timers' pause against the window pause, the edit dialog, the debug log.
#include <cstring>
#include <set>
#include <string>

#include "core/log.h"
#include "core/shell.h"
#include "core/window.h"
#include "platform/folders.h"
#include "platform/path.h"
#include "script/svc.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/fake_clock.h"

namespace {
class Svc : public FlowTest {
protected:
    std::string saved_game_dir;
    void SetUp() override {
        FlowTest::SetUp();
        svc_reset();
        saved_game_dir = g_game_dir;
        const std::string root = plat_root_set('t', dir.path);
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s\\", root.c_str());
        g_log_first_write = 1;
        wnd_drop_list_set(nullptr, 0);
    }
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
        g_vm_last_error = 0;
        run_game("int r[4] id 1500\nstr t[2] id 1501\n" + decls + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
    std::set<std::string> drop_names() {
        std::set<std::string> out;
        char buf[600];
        for (int32_t e = 0; wnd_drop_name(e, buf, sizeof buf); ++e) out.insert(buf);
        return out;
    }
};
}  // namespace

TEST_F(Svc, UnlistedNumbersDoNothing) {
    go("  r[0] = 7\n  system 3, r[0]\n  system 4294967297, r[0]\n  r[1] = 7\n  system 1, r[1]\n");
    EXPECT_EQ(var_get_int(1500, 0), 7);  // 3, and 1 with a high bit set, store nothing
    EXPECT_EQ(var_get_int(1500, 1), 502);
    EXPECT_TRUE(ui.ui().calls.empty());
}

TEST_F(Svc, FolderListingAsASet) {
    dir.write("list/a.txt", "1");
    dir.write("list/b.TXT", "2");
    dir.write("list/c.png", "3");
    dir.write("list/d/e.txt", "4");
    go("  system 21, s1=\"t:\\\\list\", s2=\"txt\", i1=1\n");
    EXPECT_EQ(drop_names(), (std::set<std::string>{"a.txt", "b.TXT", "d/"}));
    TearDown();
    SetUp();
    go("  system 21, s1=\"t:/list\", s2=\"\"\n");  // slashes are fixed; no folders without i1
    EXPECT_EQ(drop_names(), (std::set<std::string>{"a.txt", "b.TXT", "c.png"}));
}

TEST_F(Svc, StringLengthsAndBadReferences) {
    const std::string decls = "int lens[4] id 1502\nstr strs[4] id 1503\n";
    go("  strs[0] = \"ab\"\n  strs[2] = \"cde\"\n  strs[3] = \"x\"\n  lens[2] = 9\n"
       "  system 23, r[0], i1=#strs[0], i2=#lens[0]\n"
       "  system 23, r[1], i1=#lens[0], i2=#lens[0]\n"        // not a string array: nothing
       "  r[2] = 5\n  system 23, r[2], i1=(9000 * 4294967296), i2=#lens[0]\n"  // no variable
       "  system 23, r[3], i1=#strs[2], i2=#lens[2]\n",       // runs to the end of the arrays
       decls);
    EXPECT_EQ(g_vm_last_error, 0u);
    EXPECT_EQ(var_get_int(1500, 0), 1);
    EXPECT_EQ(var_get_int(1500, 1), 0);
    EXPECT_EQ(var_get_int(1500, 2), 0);
    EXPECT_EQ(var_get_int(1500, 3), 2);
    EXPECT_EQ(var_get_int(1502, 0), 2);
    EXPECT_EQ(var_get_int(1502, 1), 0);
    EXPECT_EQ(var_get_int(1502, 2), 3);
    EXPECT_EQ(var_get_int(1502, 3), 1);
}

TEST_F(Svc, TimersPauseCountsOverlapsOnce) {
    FakeClockScope clock(1000);
    vm_register_cmd(34, [] {
        if (arg_fetch(34) != 0) return -1;
        fake_clock_advance(static_cast<uint32_t>(arg_int(0)));
        return 0;
    });
    vm_register_cmd(35, [] {
        if (arg_fetch(35) != 0) return -1;
        if (arg_int(0)) vm_pause();
        else vm_resume();
        return 0;
    });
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
    EXPECT_EQ(g_flow_log, (std::vector<int64_t>{100, 100, 107, 122}));
}

TEST_F(Svc, EditDialogCannotBeShownAndKeepsItsText) {
    g_edit_dlg_text = "earlier";
    go("  t[0] = \"x\"\n  system 10205, t[0]\n  system 10201, r[0], s1=\"init\"\n  t[1] = \"after\"\n");
    EXPECT_EQ(std::string(var_get_string(1501, 0)), "earlier");
    EXPECT_EQ(std::string(var_get_string(1501, 1)), "after");  // the command's -1 ends nothing else
}

TEST_F(Svc, FixedTextsAndEditBox) {
    go("  system 21031, t[0]\n  system 10102, s1=\"hello\"\n  system 10105, t[1]\n");
    EXPECT_EQ(std::string(var_get_string(1501, 0)), "C:\\WINDOWS");
    EXPECT_EQ(std::string(var_get_string(1501, 1)), "hello");
}

TEST_F(Svc, DebugLogBannerOnceRemoveOldAndBudget) {
    dir.write("debuglog.txt", "old run\n");
    EXPECT_GT(log_write("debuglog.txt", 1, LOG_BUDGET, "%s", "first"), 0);
    log_write("debuglog.txt", 1, LOG_BUDGET, "%s", "second");
    std::string text = read_file_bytes(dir.join("debuglog.txt"));
    EXPECT_EQ(text.find("old run"), std::string::npos);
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
    EXPECT_GT(g_svc_log_written, 16);
    TearDown();
    SetUp();
    go("  system 51\n");
    EXPECT_EQ(plat_path_kind(dir.join("debuglog.txt")), PLAT_PATH_NONE);
}
