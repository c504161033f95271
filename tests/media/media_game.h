// A writer-built game for the movie, OGV and Flash commands: window 0 of 320 x 240, the
// layer and task trees, files in a scratch game folder that is also the current folder.
#pragma once
#include <string>
#include <vector>

#include "core/tree.h"
#include "tests/support/game_fixture.h"

class MediaGame : public GameFixture {
protected:
    void register_commands() override;

    // Builds the game (window 0 of 320 x 240) and runs its start to the first hold.
    void run(const std::string& body);
    // Runs the parked script on to its next hold.
    void resume();
    int64_t var(int n);  // v1 .. v8
    // The layer at a path below W0 (null when missing).
    ObjNode* layer(const char* path);
    std::vector<std::string> boxes();  // message-box texts so far
};
