#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

// Sets an environment variable for one scope and puts the old value back.
struct EnvScope {
    std::string name;
    bool had;
    std::string old;
    EnvScope(const char* n, const char* value) : name(n) {
        const char* v = std::getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value) ::setenv(n, value, 1);
        else ::unsetenv(n);
    }
    ~EnvScope() {
        if (had) ::setenv(name.c_str(), old.c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

}  // namespace

// Under the dummy video driver no box can be shown: the text goes to standard
// error as UTF-8 and the default button answers, at once.
TEST(PlatUiSdl, HeadlessBoxAnswersItsDefaultButton) {
    EnvScope driver("SDL_VIDEODRIVER", "dummy");
    struct Case {
        PlatUiButtons buttons;
        uint8_t default_button;
        int want;
    } cases[] = {
        {PLAT_UI_OK, 0, PLAT_UI_ANSWER_OK},
        {PLAT_UI_OK, 2, PLAT_UI_ANSWER_OK},  // beyond the last button: the last one
        {PLAT_UI_OK_CANCEL, 1, PLAT_UI_ANSWER_CANCEL},
        {PLAT_UI_YES_NO, 0, PLAT_UI_ANSWER_YES},
        {PLAT_UI_YES_NO, 1, PLAT_UI_ANSWER_NO},
        {PLAT_UI_YES_NO_CANCEL, 2, PLAT_UI_ANSWER_CANCEL},
    };
    for (const Case& c : cases) {
        PlatMsgBox box{"確認", "終了します。\r\nよろしいですか？", c.buttons, PLAT_UI_ICON_QUESTION,
                       c.default_button, 1};
        ::testing::internal::CaptureStderr();
        const int got = g_plat_ui_sdl.message_box(&box);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.want) << int(c.buttons) << " " << int(c.default_button);
        EXPECT_NE(err.find(plat_cp932_to_utf8("終了します。\nよろしいですか？")), std::string::npos) << err;
        EXPECT_NE(err.find(plat_cp932_to_utf8("確認")), std::string::npos);
    }
    // A null caption still writes the text.
    PlatMsgBox box{nullptr, "FS", PLAT_UI_OK, PLAT_UI_ICON_NONE, 0, 0};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(g_plat_ui_sdl.message_box(&box), PLAT_UI_ANSWER_OK);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("FS"), std::string::npos);
}

TEST(PlatUiSdl, HeadlessErrorDialogAnswersExitEvenWhenEditIsTheDefault) {
    EnvScope driver("SDL_VIDEODRIVER", "dummy");
    PlatErrDialog dialog{"Kavrin Debug Info.", "[a.png]ファイルが\r\n存在しません。", "編集(&E)", "終了(&X)", 1, 1, 1};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(g_plat_ui_sdl.error_dialog(&dialog), PLAT_ERR_EXIT);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(plat_cp932_to_utf8("[a.png]ファイルが\n存在しません。")), std::string::npos) << err;
    g_plat_ui_sdl.show_cursor();  // without video: nothing to do, and no crash
}

TEST(PlatUi, SetterInstallsAndRestores) {
    EXPECT_EQ(plat_ui(), &g_plat_ui_sdl);
    {
        RecordingUiScope scope;
        EXPECT_EQ(plat_ui(), &g_recording_ui);
        scope.ui().answers = {PLAT_UI_ANSWER_NO, PLAT_UI_ANSWER_YES};
        EXPECT_FALSE(plat_ui_ask_yes_no("", "q", PLAT_UI_ICON_INFORMATION, false));
        EXPECT_TRUE(plat_ui_ask_yes_no("", "q", PLAT_UI_ICON_INFORMATION, true));
        const auto boxes = scope.ui().calls_of(UI_MESSAGE_BOX);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].buttons, PLAT_UI_YES_NO);
        EXPECT_EQ(boxes[0].default_button, 0);
        EXPECT_EQ(boxes[1].default_button, 1);
        EXPECT_EQ(boxes[1].icon, PLAT_UI_ICON_INFORMATION);
    }
    EXPECT_EQ(plat_ui(), &g_plat_ui_sdl);
}

// Menus and buttons read their captions by one rule: a mark before the access key, a
// doubled mark for the character itself, the shortcut after the first tab.
TEST(PlatUi, CaptionMarksAndShortcut) {
    const struct Case {
        const char* caption;
        const char* text;
        int32_t key_at;
        const char* shortcut;
        int32_t key;
    } cases[] = {
        {"セーブ(&S)\tCtrl+S", "セーブ(S)", 7, "Ctrl+S", 'S'},
        {"R&&D", "R&D", -1, "", 0},
        {"&File", "File", 0, "", 'F'},
        {"e&xit", "exit", 1, "", 'X'},
        {"&&&a", "&a", 1, "", 'A'},
        {"a&b&c", "abc", 1, "", 'B'},             // the first mark names the key
        {"&1 One", "1 One", 0, "", '1'},
        {"A&", "A", -1, "", 0},                   // a mark with nothing after it
        {"&\tX", "", -1, "X", 0},                // nor with only the shortcut after it
        {"x\ty\tz", "x", -1, "y\tz", 0},         // only the first tab splits
        {"Open\t&&Go", "Open", -1, "&Go", 0},     // the shortcut is shown by the same rule
        {"&あい", "あい", 0, "", 0},              // a two-byte key has no virtual key
        {"", "", -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const PlatCaption got = plat_caption_parse(c.caption);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.key_at, c.key_at);
        EXPECT_EQ(got.shortcut, c.shortcut);
        EXPECT_EQ(plat_caption_key(c.caption), c.key);
    }
    EXPECT_EQ(plat_caption_parse("&あい").key_len, 2);
}

TEST(PlatUi, SplitCommand) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"vim", {"vim"}},
        {" \"/a b/c.kst\" -Y=12", {"/a b/c.kst", "-Y=12"}},
        {"emacsclient -n\t+3", {"emacsclient", "-n", "+3"}},
        {"\"\" x", {"", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {" /j7 \"p\"", {"/j7", "p"}},
    };
    for (const Case& c : cases) EXPECT_EQ(plat_split_command(c.text), c.want) << c.text;
}

TEST(PlatUi, EditorFromVisualThenEditor) {
    struct Case {
        const char* visual;
        const char* editor;
        int want;
        const char* program;
    } cases[] = {
        {"code --wait", "vim", 1, "code --wait"},
        {"", "/usr/bin/vim", 1, "/usr/bin/vim"},
        {nullptr, "nano", 1, "nano"},
        {nullptr, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        EnvScope v("VISUAL", c.visual);
        EnvScope e("EDITOR", c.editor);
        char out[264];
        EXPECT_EQ(g_plat_ui_sdl.find_editor("/x.kst", out, sizeof out), c.want);
        EXPECT_STREQ(out, c.program);
    }
    EnvScope v("VISUAL", "/a/very/long/editor/path");
    char small[8];
    EXPECT_EQ(g_plat_ui_sdl.find_editor("/x.kst", small, sizeof small), 0);  // never a cut command
    EXPECT_STREQ(small, "");
}

TEST(PlatUi, StartProgramPassesArgumentsWithoutAShell) {
    TempDir dir;
    const std::string target = dir.path + "/a b;$(false).txt";
    const std::string args = " \"" + target + "\"";
    EXPECT_EQ(g_plat_ui_sdl.start_program("touch", args.c_str()), 0);
    struct stat st;
    EXPECT_TRUE(wait_until([&] { return ::stat(target.c_str(), &st) == 0; })) << "waited for " << target;
    EXPECT_EQ(g_plat_ui_sdl.start_program("kavrin-no-such-program", " x"), -1);
    EXPECT_EQ(g_plat_ui_sdl.start_program("", " x"), -1);
}

namespace {
// A stand-in for the desktop's dialog program, first in PATH: it writes its arguments,
// one a line, to args.txt beside it, prints `answer` (kept in answer.txt) and exits with `code`.
struct FakeDialogProgram {
    TempDir bin;
    EnvScope path;
    FakeDialogProgram(const std::string& answer, int code)
        : path("PATH", nullptr) {
        bin.write("answer.txt", answer.empty() ? answer : answer + "\n");
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + bin.join("args.txt") +
                                   "'\ncat '" + bin.join("answer.txt") + "'\nexit " + std::to_string(code) + "\n";
        ::chmod(bin.write("zenity", script).c_str(), 0755);
        const char* old = path.had ? path.old.c_str() : "/usr/bin:/bin";
        ::setenv("PATH", (bin.path + ":" + old).c_str(), 1);
    }
    std::string args() { return read_file_bytes(bin.join("args.txt")); }
};
}  // namespace

// Without a display nothing is started and every dialog answers as cancelled or not
// shown; the edit box never gets to its painter.
TEST(PlatUiSdl, HeadlessDialogsCancel) {
    EnvScope driver("SDL_VIDEODRIVER", "dummy");
    FakeDialogProgram program("/tmp/never.png", 0);
    std::string out = "before";
    const PlatSaveDialog save{"t", "PNG File(*.png)", "*.png", ""};
    EXPECT_EQ(g_plat_ui_sdl.save_dialog(&save, &out), 0);
    const PlatFolderDialog folder{"t", ""};
    EXPECT_EQ(g_plat_ui_sdl.folder_dialog(&folder, &out), 0);
    EXPECT_EQ(out, "before");
    EXPECT_EQ(read_file_bytes(program.bin.join("args.txt")), "");  // never started
    static int painted;
    painted = 0;
    const PlatEditBox box{"c", nullptr, "x", 256, 0, 1, "OK", "Cancel",
                          [](void*, PlatEditView*) { return ++painted, 0; }, nullptr, {}};
    EXPECT_EQ(g_plat_ui_sdl.edit_box(&box, &out), PLAT_EDIT_CANNOT_SHOW);
    EXPECT_EQ(painted, 0);
    EXPECT_EQ(out, "before");
}

// With a display the dialogs run the desktop's dialog program without a shell and read
// its answer back as an engine path; a cancel, a missing program or an answer the
// engine's text cannot carry is no choice.
TEST(PlatUiSdl, DialogsAskTheDialogProgram) {
    EnvScope driver("SDL_VIDEODRIVER", nullptr);
    EnvScope display("DISPLAY", ":kavrin-test");
    TempDir games;
    const std::string root = plat_root_set('q', games.path);
    const std::string odd = games.path + "/it's $(x) \"a\".png";
    {
        FakeDialogProgram program(odd, 0);
        std::string out;
        const PlatSaveDialog save{"\x95\xdb\x91\xb6", "PNG File(*.png)", "*.png", "q:\\shot.png"};  // 保存
        ASSERT_EQ(g_plat_ui_sdl.save_dialog(&save, &out), 1);
        EXPECT_EQ(out, "q:\\it's $(x) \"a\".png");
        EXPECT_EQ(program.args(), "--file-selection\n--save\n--confirm-overwrite\n--title=\xE4\xBF\x9D\xE5\xAD\x98\n"
                                  "--file-filter=PNG File(*.png) | *.png\n--filename=" + games.path + "/shot.png\n");
    }
    {
        FakeDialogProgram program(games.path + "/sub", 0);
        std::string out;
        const PlatFolderDialog folder{"pick", "q:\\"};
        ASSERT_EQ(g_plat_ui_sdl.folder_dialog(&folder, &out), 1);
        EXPECT_EQ(out, "q:\\sub");
        EXPECT_EQ(program.args(), "--file-selection\n--directory\n--title=pick\n--filename=" + games.path + "/\n");
    }
    struct Case {
        const char* name;
        std::string answer;
        int code;
    };
    for (const Case& c : {Case{"cancelled", games.path + "/a.png", 1},
                          Case{"a name without CP932", games.path + "/\xF0\x9F\x98\x80.png", 0},
                          Case{"nothing chosen", "", 0}}) {
        SCOPED_TRACE(c.name);
        FakeDialogProgram program(c.answer, c.code);
        std::string out = "before";
        const PlatSaveDialog save{"t", "BMP File(*.bmp)", "*.bmp", ""};
        EXPECT_EQ(g_plat_ui_sdl.save_dialog(&save, &out), 0);
        EXPECT_EQ(out, "before");
    }
    EnvScope no_program("PATH", "/nonexistent");
    std::string out = "before";
    const PlatFolderDialog folder{"t", ""};
    EXPECT_EQ(g_plat_ui_sdl.folder_dialog(&folder, &out), 0);
    EXPECT_EQ(out, "before");
    plat_root_set('q', "");
}
