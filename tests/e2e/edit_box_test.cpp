// The modal edit dialog in the program as it is wired: a writer-built game asks for it
// once its window shows, the box is drawn over the real main window by the installed
// painter, and the script gets the answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/frame.h"
#include "core/shell.h"
#include "tests/support/compiler_standin.h"
#include "tests/support/recording_ui.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

struct RunResult {
    int code = -1;
    int boxes = 0;  // edit boxes asked for
    bool has_painter = false;
    int paint_result = -2;
};

void run_body(void* ctx, void* out) {
    auto* dir = static_cast<TempDir*>(ctx);
    RunResult& r = *static_cast<RunResult*>(out);
    RecordingUiScope ui;
    ui.ui().paint_box = true;
    ui.ui().edit_answer = PLAT_EDIT_OK;
    ui.ui().edit_text = "typed";
    char* argv[] = {const_cast<char*>("kavrin"), dir->path.data(), nullptr};
    app_set_command_line(2, argv);
    app_wire_subsystems();
    r.code = app_main(1);
    const std::vector<UiCall> boxes = ui.ui().calls_of(UI_EDIT_BOX);
    r.boxes = int(boxes.size());
    if (!boxes.empty()) {
        r.has_painter = boxes[0].has_painter;
        r.paint_result = boxes[0].paint_result;
    }
}

}  // namespace

TEST(EditBoxProgram, DrawnOverTheMainWindowAndAnswered) {
    TempDir dir;
    const std::string game =
        "set window 320 240\nset shown 1\nint r = 5\nstr t\nscript main \"main.ks\"\n*SYSTEM_START\n"
        "  wait 2\n  system 10201, r, s1=\"init\"\n  system 10205, t\n"
        "  if r == 1\n    system 52, s1=t\n  endif\n  end\n";
    ASSERT_EQ(write_loose_game(dir.path, game), "");  // a loose folder runs in development mode
    RunResult r;
    ASSERT_TRUE(run_in_child(run_body, &dir, &r, sizeof r)) << "the run did not finish";
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.boxes, 1);
    EXPECT_TRUE(r.has_painter);
    EXPECT_EQ(r.paint_result, 0);  // window 0 had its picture and the box went on it
    EXPECT_NE(read_file_bytes(dir.join("debuglog.txt")).find("typed"), std::string::npos);
}
