// A packed 320 x 240 game for tests that look at the real program's window on a private
// X server: a red picture with a 32 x 32 green square in its top-left corner and a blue
// one in its bottom-right corner, then script steps of the test's own. A step waits for
// a folder the test makes once it has seen what it looked for (call *await with `step`
// naming it), so nothing depends on how fast a loaded machine runs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/packer/kvpack.h"

constexpr uint32_t MARKED_RED = 0xC83232, MARKED_GREEN = 0x32C832, MARKED_BLUE = 0x3232C8;

struct MarkedGame {
    TempDir dir;
    std::string path;  // the game folder, dir/game
    // steps: the script's lines after the picture is up (indented two spaces);
    // declarations: lines of its own before "script main" (commands, variables);
    // files: pictures of its own, packed beside the game's.
    explicit MarkedGame(const std::function<std::string(const MarkedGame&)>& steps,
                        const std::string& declarations = "", std::vector<KvPackFile> files = {});
    // A step's lines that wait for the folder `name` under dir.
    std::string await(const std::string& name) const;
    // Makes that folder: the script goes on.
    void next(const std::string& name) const;
    // The debug log's lines so far (the script writes them with system service 52), without
    // the log's own header lines.
    std::vector<std::string> log() const;
    // Whether the debug log holds the line.
    bool logged(const std::string& line) const;
};
