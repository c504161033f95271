// A host double for the system services: records the free-space questions and the
// addresses opened, and answers with set facts. Install it with RecordingHostScope.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_files.h"

struct RecordingHost {
    std::vector<std::string> free_asked;  // native paths asked for their free space
    std::vector<std::string> opened;      // what was handed to the desktop
    uint64_t free_bytes = 0;
    bool admin = false;
    int open_result = 0;
};

RecordingHost& recording_host();

struct RecordingHostScope {
    RecordingHostScope();
    ~RecordingHostScope();
    RecordingHostScope(const RecordingHostScope&) = delete;
    RecordingHostScope& operator=(const RecordingHostScope&) = delete;
    RecordingHost& host() { return recording_host(); }
};
