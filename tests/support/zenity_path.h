// The desktop's dialog program as a game's PATH offers it. Players' desktops differ in
// whether zenity is installed, and SDL looks for it in the PATH the program was started
// with. With zenity, the PATH's first folder holds a stand-in that records each start and
// hands it on to the real zenity where one is installed (else it answers as a box closed
// at once), so a test sees zenity reached on a machine without it too; without zenity, the
// PATH's one folder holds no program at all.
#pragma once
#include <string>

#include "tests/support/temp_dir.h"

struct ZenityPath {
    explicit ZenityPath(bool with_zenity);
    bool with_zenity;
    std::string path;  // the PATH to start the program with
    // The stand-in's starts so far, the arguments of each on a line; empty when none.
    std::string starts() const;
    TempDir dir;
};

// "WithZenity" or "WithoutZenity", for test names.
const char* zenity_path_name(bool with_zenity);
