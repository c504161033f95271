// A writer-built game for command tests: a scratch game folder that is also the current
// folder, the script system, the file reader and decoder threads and the imaging
// commands. Tear-down frees every tree the game made (layers, tasks, sounds, menus), so
// any number of such tests run one after another in one process.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/tree.h"
#include "core/window.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

// The handler of command 30 ("hold", optional frame count): parks the script, for good
// without a count.
int32_t game_cmd_hold();

class GameFixture : public testing::Test {
protected:
    RecordingUiScope ui_;
    TempDir dir_;
    std::filesystem::path old_cwd_;
    bool game_made_ = false;

    // Command 30 ("hold", optional frame count) parks the script, for good without a
    // count; command 31 ("pause") ends its turn for one frame.
    void SetUp() override;
    void TearDown() override;

    // Writes a file into the game folder.
    void put(const std::string& name, const std::vector<uint8_t>& bytes) { put<std::vector<uint8_t>>(name, bytes); }
    template <class B>
    void put(const std::string& name, const B& bytes) {
        dir_.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // The commands the games use: the imaging commands, hold and pause. Made again for
    // each game, since ending one forgets them.
    virtual void register_commands();
    // Compiles header + body (then a hold and the end) into the game folder, makes the
    // window records with window 0 and the layer canvas of w x h, makes the trees and
    // starts the script system. A game that ran before in the same test goes first.
    void start_game(const std::string& header, const std::string& body, int32_t w, int32_t h);
    // Frees what start_game made: canvases, window records, scripts and trees.
    void end_game();
    // One script pass over the task tree.
    void pass();
    // Shows window 0 with W0 as its root and a canvas of its size.
    WindowRec* show_window0();
};
