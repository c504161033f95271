// Every test program runs headless, whether started by CTest or by hand, and keeps its
// named locks (lock files in the runtime folder) to itself: test programs run side by
// side, and one program's start-up lock must not make another's engine exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui.h"
#include "tests/support/thread_census.h"

int main(int argc, char** argv) {
    // The engine run inside a test shows the desktop's message box by starting its own
    // program, this one, as the box.
    if (const int box = plat_ui_box_process(argc, argv); box >= 0) return box;
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // No session bus but the one a test's X server brings (tests/support/xvfb.h): none of
    // the user's, and none the D-Bus library would start itself for a display, which
    // outlives the test.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    std::string runtime = (std::filesystem::temp_directory_path() / "kavrin-rt-XXXXXX").string();
    const bool own_runtime = ::mkdtemp(runtime.data()) != nullptr;
    if (own_runtime) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    census_install();
    const int result = RUN_ALL_TESTS();
    if (own_runtime) {
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
    }
    return result;
}
