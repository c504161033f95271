// The message box, the input dialog and the clipboard commands from writer-built
// scripts: what the box is asked to show, how its answer reaches the script, and the
// clipboard through the desktop's own store.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "core/log.h"
#include "core/shell.h"
#include "imaging/imaging_cmds.h"
#include "platform/clipboard.h"
#include "platform/path.h"
#include "platform/ui.h"
#include "tests/script/flow_fixture.h"
#include "tests/support/run_program.h"

namespace {

const char* const k_decls =
    "command 10 msgbox caption:str text:str a2:num a3:num a4:num a5:num a6:num a7:num a8:num init:str out:num "
    "res:num a12:num okc:num yn:num ync:num input:num limit:num def:num icon:num skip:num\n"
    "command 5 clipset on:num text:str\n"
    "command 6 clipget on:num out:num\n"
    "int r[2] id 1500\nreal f[1] id 1501\nstr t[2] id 1502\n";

class Dialogs : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        ASSERT_EQ(imaging_register_commands(), 0);
    }
    void go(const std::string& body) {
        g_vm_last_error = 0;
        g_quit.store(0);  // the previous game's end raised it
        run_game(std::string(k_decls) + "script main\n*SYSTEM_START\n" + body + "  end\n");
    }
};

TEST_F(Dialogs, MessageBoxAsksAndStoresTheButton) {
    struct Case {
        const char* args;
        int answer;  // what the box answers
        PlatUiButtons buttons;
        PlatUiIcon icon;
        int default_button;
        int64_t stored;
    } cases[] = {
        {"okc=1, ync=1", PLAT_UI_ANSWER_CANCEL, PLAT_UI_YES_NO_CANCEL, PLAT_UI_ICON_NONE, 0, 3},
        {"okc=1, yn=1, ync=1", PLAT_UI_ANSWER_YES, PLAT_UI_YES_NO_CANCEL, PLAT_UI_ICON_NONE, 0, 1},
        {"yn=1, def=2, icon=2", PLAT_UI_ANSWER_NO, PLAT_UI_YES_NO, PLAT_UI_ICON_QUESTION, 1, 2},
        {"okc=1, def=3, icon=4", PLAT_UI_ANSWER_CANCEL, PLAT_UI_OK_CANCEL, PLAT_UI_ICON_ERROR, 2, 2},
        {"okc=1, icon=9", PLAT_UI_ANSWER_OK, PLAT_UI_OK_CANCEL, PLAT_UI_ICON_NONE, 0, 1},
        {"icon=1", PLAT_UI_ANSWER_OK, PLAT_UI_OK, PLAT_UI_ICON_INFORMATION, 0, 1},
    };
    for (const Case& c : cases) {
        ui.ui().calls.clear();
        ui.ui().answers = {c.answer};
        go("  r[0] = 0\n  f[0] = 0\n  msgbox caption=\"Cap\", text=\"Body\", res=r[0], " + std::string(c.args) +
           "\n  msgbox text=\"Again\", res=f[0], " + std::string(c.args) + "\n");
        EXPECT_EQ(g_vm_last_error, 0u) << c.args;
        const std::vector<UiCall> boxes = ui.ui().calls_of(UI_MESSAGE_BOX);
        ASSERT_EQ(boxes.size(), 2u) << c.args;
        EXPECT_EQ(boxes[0].caption, "Cap");
        EXPECT_EQ(boxes[0].text, "Body");
        EXPECT_EQ(boxes[0].buttons, c.buttons) << c.args;
        EXPECT_EQ(boxes[0].icon, c.icon) << c.args;
        EXPECT_EQ(boxes[0].default_button, c.default_button) << c.args;
        EXPECT_EQ(var_get_int(1500, 0), c.stored) << c.args;
        // The second box answers its default button: the real variable gets a number too.
        EXPECT_NE(var_get_fp(1501, 0), 0.0) << c.args;
    }
}

TEST_F(Dialogs, SkipSwitchShowsNothingAndTextResultIsRefused) {
    go("  msgbox text=\"x\", skip=1, res=r[0]\n");
    EXPECT_TRUE(ui.ui().calls_of(UI_MESSAGE_BOX).empty());
    go("  msgbox text=\"x\", res=`t[0]\n");
    EXPECT_EQ(g_vm_last_error, 101140u);
}

TEST_F(Dialogs, InputDialogTakesPromptTextAndLimit) {
    ui.ui().edit_answer = PLAT_EDIT_OK;
    ui.ui().edit_text = "typed \x95\x5C";
    go("  msgbox caption=\"Name\", text=\"Your name?\", init=\"Aoi\", limit=8, input=1, out=`t[0], res=r[0]\n");
    EXPECT_EQ(g_vm_last_error, 0u);
    const std::vector<UiCall> boxes = ui.ui().calls_of(UI_EDIT_BOX);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Name");
    EXPECT_EQ(boxes[0].prompt, "Your name?");
    EXPECT_EQ(boxes[0].text, "Aoi");
    EXPECT_EQ(boxes[0].limit, 8u);
    EXPECT_FALSE(boxes[0].cancel_button);
    EXPECT_FALSE(boxes[0].multi_line);
    EXPECT_STREQ(var_get_string(1502, 0), "typed \x95\x5C");
    EXPECT_EQ(var_get_int(1500, 0), 1);
}

TEST_F(Dialogs, InputDialogThatCannotShowStopsTheCommand) {
    ui.ui().edit_answer = PLAT_EDIT_CANNOT_SHOW;
    go("  r[0] = 5\n  msgbox text=\"?\", input=1, res=r[0]\n");
    EXPECT_EQ(var_get_int(1500, 0), 5);
}

TEST_F(Dialogs, ClipboardRoundTripDropsControlCharacters) {
    struct Case {
        std::string put, want;
    } cases[] = {
        {"A\tB", "AB"},
        {"line1\r\nline2", "line1line2"},
        {"\x82\xA0\x95\x5C!", "\x82\xA0\x95\x5C!"},
        // 1,023 single bytes and a double-byte character: the cut never splits it.
        {std::string(1023, 'a') + "\x82\xA0", std::string(1023, 'a')},
        {std::string(1022, 'a') + "\x82\xA0", std::string(1022, 'a') + "\x82\xA0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(plat_clipboard_set_text(c.put.c_str()), 0);
        go("  clipget on=1, out=`t[0]\n");
        EXPECT_EQ(g_vm_last_error, 0u);
        const char* got = var_get_string(1502, 0);
        EXPECT_EQ(std::string(got ? got : "<null>"), c.want) << c.put.size();
    }
    // The script's own text goes there and back.
    go("  clipset on=1, text=\"from script\"\n  clipget on=1, out=`t[1]\n");
    EXPECT_STREQ(var_get_string(1502, 1), "from script");
}

// A text the clipboard refuses (here: no video system can start to take it) leaves the
// game's debug log alone, which belongs to its scripts; a line on standard error says why.
// Run in a child, which may shut the video system down for good.
TEST_F(Dialogs, ARefusedClipboardTextIsNotLoggedForTheScripts) {
    struct Outcome {
        uint32_t error;
        int64_t went_on;
    } out{};
    const std::string err_path = dir.join("stderr.txt");
    using Self = std::remove_pointer_t<decltype(this)>;
    struct Ctx {
        Self* test;
        const char* err_path;
    } ctx{this, err_path.c_str()};
    auto body = [](void* c, void* result) {
        auto* x = static_cast<Ctx*>(c);
        SDL_Quit();
        ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
        const int fd = ::open(x->err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        const std::string root = plat_root_set('t', x->test->dir.path);
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s\\", root.c_str());
        g_log_first_write = 1;
        x->test->go("  clipset on=1, text=\"refused\"\n  r[0] = 1\n");
        *static_cast<Outcome*>(result) = {g_vm_last_error, var_get_int(1500, 0)};
    };
    ASSERT_TRUE(run_in_child(body, &ctx, &out, sizeof out));
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(out.went_on, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.join("debuglog.txt"))) << read_file_bytes(dir.join("debuglog.txt"));
    EXPECT_NE(read_file_bytes(err_path).find("clipboard"), std::string::npos) << read_file_bytes(err_path);
}

}  // namespace
