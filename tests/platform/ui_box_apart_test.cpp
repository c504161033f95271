// The desktop box's request as the box process reads it on its standard input, and the box
// process started for a game that is gone before it could tie itself to it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ui_box_apart.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

PlatBoxRequest request_of(std::string title, std::string text, int count) {
    PlatBoxRequest r;
    r.flags = 0x10 | 0x80;
    r.title = std::move(title);
    r.text = std::move(text);
    for (int k = 0; k < count; ++k) r.buttons.push_back({6 + k, uint32_t(k == 0 ? 1 : 2), k == 2 ? 0 : 'Y' - k, "b" + std::to_string(k)});
    return r;
}

bool same(const PlatBoxRequest& a, const PlatBoxRequest& b) {
    if (a.flags != b.flags || a.title != b.title || a.text != b.text || a.buttons.size() != b.buttons.size()) return false;
    for (size_t k = 0; k < a.buttons.size(); ++k)
        if (a.buttons[k].id != b.buttons[k].id || a.buttons[k].flags != b.buttons[k].flags ||
            a.buttons[k].key != b.buttons[k].key || a.buttons[k].label != b.buttons[k].label)
            return false;
    return true;
}

}  // namespace

// Any text arrives whole, however long (a program argument holds 128 KiB at most) and
// whatever bytes it holds, the field marks and digits among them.
TEST(PlatBoxRequest, TextsOfAnyLengthAndBytesArriveWhole) {
    std::string every_byte;
    for (int k = 0; k < 256; ++k) every_byte += char(k);
    std::string long_text;
    while (long_text.size() < 300 * 1024) long_text += "12:34 \xE7\xA2\xBA\xE8\xAA\x8D\n" + every_byte;
    const struct Case {
        const char* what;
        PlatBoxRequest request;
    } cases[] = {
        {"empty texts", request_of("", "", 1)},
        {"every byte", request_of(every_byte, every_byte, 2)},
        {"longer than a program argument", request_of("t", long_text, 3)},
        {"texts that look like fields", request_of("3:abc", "0:", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatBoxRequest got;
        ASSERT_TRUE(plat_box_decode(plat_box_encode(c.request), &got));
        EXPECT_TRUE(same(got, c.request));
    }
}

// Bytes that are not a whole request are refused, never read past their end.
TEST(PlatBoxRequest, AnythingButAWholeRequestIsRefused) {
    const std::string whole = plat_box_encode(request_of("caption", "text", 3));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        PlatBoxRequest got;
        EXPECT_FALSE(plat_box_decode(whole.substr(0, cut), &got)) << "cut at " << cut;
    }
    const auto with_buttons = [](const std::string& buttons) {
        return std::string("kavrin-box 1\n") + "1:0" + "1:t" + "1:x" + buttons;
    };
    const struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a byte after the end", whole + "x"},
        {"another format", "kavrin-box 2\n" + whole.substr(13)},
        {"no button", with_buttons("1:0")},
        {"four buttons", with_buttons("1:4" + std::string(4, '\0'))},
        {"a negative id", with_buttons("1:1" "2:-1" "1:0" "1:0" "1:a")},
        {"a key beyond ASCII", with_buttons("1:1" "1:1" "1:0" "3:200" "1:a")},
        {"a length beyond the bytes", with_buttons("1:1" "1:1" "1:0" "1:0" "9:a")},
        {"a length with no digits", with_buttons("1:1" "1:1" "1:0" "1:0" ":a")},
        {"a length too long to be one", with_buttons("1:1" "1:1" "1:0" "1:0" "99999999999:a")},
        {"a number with a sign", with_buttons("1:1" "2:+1" "1:0" "1:0" "1:a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatBoxRequest got;
        EXPECT_FALSE(plat_box_decode(c.bytes, &got));
    }
    PlatBoxRequest got;
    EXPECT_TRUE(plat_box_decode(with_buttons("1:1" "1:1" "1:0" "2:89" "1:a"), &got)) << "the table's own form";
}

// A box process whose game has gone before the box process could tie itself to it shows no
// box and ends at once: nothing is left that could answer it. Its parent is then another
// process than the game it was started for (here it is told a game of id 1).
TEST(PlatBoxProcess, ForAGameAlreadyGoneShowsNothingAndEnds) {
    Xvfb x;
    if (!x.start(320, 240, true)) GTEST_SKIP() << "no Xvfb";
    const std::string request = plat_box_encode(request_of("gone", "nobody asks", 2));
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    TempDir dir;
    const std::string input = dir.write("request", request);
    const ProgramRun run =
        program_run({"/bin/sh", "-c", "exec \"$0\" " + std::string(PLAT_BOX_MODE) + " 1 < \"$1\"", self, input},
                    {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11"}, 60000);
    EXPECT_FALSE(run.timed_out) << "the box process waited for a player";
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(x.dialogs(), 0);
}
