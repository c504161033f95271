// The engine-drawn popup in the program as it is wired: a writer-built game shows a
// menu whose captions carry access keys and shortcuts, and the player's letter chooses.
#include <gtest/gtest.h>

#include <string>

#include "core/frame.h"
#include "core/window.h"
#include "platform/window_msg.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/player_hand.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The player's hand, once the popup is up: one letter, then Escape (which dismisses the
// menu when the letter chose nothing).
struct Hand {
    int64_t letter;
    bool typed;
};
Hand g_hand;

void type_letter() {
    if (g_hand.typed || g_window_alive[0] != 1 || g_popup_request.set != 1) return;
    plat_post_message(0, WM_KEYDOWN, g_hand.letter, 0);
    plat_post_message(0, WM_KEYDOWN, 0x1B, 0);
    g_hand.typed = true;
}

struct GameRun {
    int code = -1;
    bool typed = false;
};

void run_game(void* ctx, void* out) {
    auto& r = *static_cast<GameRun*>(out);
    r.code = run_program_with_hand(*static_cast<std::string*>(ctx), type_letter);
    r.typed = g_hand.typed;
}

}  // namespace

TEST(MenuKeysProgram, TheUnderlinedLetterChoosesItsItem) {
    const struct Case {
        int64_t letter;
        const char* logged;
    } cases[] = {
        {'L', "chosen 6"},  // ロード(&L)
        {'S', "chosen 5"},  // セーブ(&S), with its shortcut after the tab
        {'D', "chosen 0"},  // R&&D marks no key: Escape dismisses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        TempDir dir;
        const std::string game =
            "set window 320 240\nset shown 1\n"
            "command 62 menuitem path:str text:str order:num visible:num enabled:num check:num id:num\n"
            "command 63 menupopup path:str show:num\n"
            "int menu_event id 132\n"
            "script main \"main.ks\"\n*SYSTEM_START\n"
            "  menuitem \"p/\", text=\"p\", order=1\n"
            "  menuitem \"p/save\", text=\"セーブ(&S)\\tCtrl+S\", order=1, id=5\n"
            "  menuitem \"p/load\", text=\"ロード(&L)\", order=2, id=6\n"
            "  menuitem \"p/rd\", text=\"R&&D\", order=3, id=7\n"
            "  wait 2\n  menu_event = 0\n  menupopup \"p/\", show=1\n  wait 1\n"
            "  system 52, s1=\"chosen \" + str(menu_event)\n  end\n";
        ASSERT_EQ(write_loose_game(dir.path, game), "");  // a loose folder runs in development mode
        g_hand = Hand{c.letter, false};
        std::string path = dir.path;
        GameRun r;
        ASSERT_TRUE(run_in_child(run_game, &path, &r, sizeof r)) << "the run did not finish";
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.typed) << "the popup never showed";
        const std::string log = read_file_bytes(dir.join("debuglog.txt"));
        EXPECT_NE(log.find(std::string("\n") + c.logged + "\n"), std::string::npos) << log;
    }
}
