/*
 * Answers the host table from one static record, noting each path or target before returning the
 * set fact. The scope clears the record at both ends, so facts are set after it is made and read
 * before it goes.
 */
#include "tests/support/recording_host.h"

namespace {
uint64_t rec_disk_free(const std::string& path) {
    recording_host().free_asked.push_back(path);
    return recording_host().free_bytes;
}
bool rec_is_admin() { return recording_host().admin; }
int rec_open(const std::string& target) {
    recording_host().opened.push_back(target);
    return recording_host().open_result;
}
const PlatHostApi k_recording_host{rec_disk_free, rec_is_admin, rec_open};
}  // namespace

RecordingHost& recording_host() {
    static RecordingHost host;
    return host;
}

RecordingHostScope::RecordingHostScope() {
    recording_host() = RecordingHost{};
    plat_host_use(&k_recording_host);
}

RecordingHostScope::~RecordingHostScope() {
    plat_host_use(nullptr);
    recording_host() = RecordingHost{};
}
