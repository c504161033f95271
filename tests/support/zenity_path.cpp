/*
 * Builds a temporary bin folder, with or without a zenity script in it, and the PATH text that
 * leads there; this process's own PATH is read but not changed.
 */
#include "tests/support/zenity_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {
// The real zenity in this process's PATH, empty when none is installed.
std::string real_zenity() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry means the current folder: "/a::/b" tries /a/zenity, ./zenity, then
        // /b/zenity.
        const std::string file = (folder.empty() ? "." : folder) + "/zenity";
        if (::access(file.c_str(), X_OK) == 0) return file;
    }
    return "";
}
}  // namespace

ZenityPath::ZenityPath(bool with) : with_zenity(with) {
    if (!with) {
        dir.write("bin/.keep", "");
        path = dir.join("bin");
        return;
    }
    const std::string real = real_zenity();
    // The real program's path is fixed in the script now, because a PATH search from inside it
    // would find the script first. "$*" logs the arguments joined by spaces; "$@" passes each on
    // whole.
    const std::string script = "#!/bin/sh\necho \"$*\" >> '" + dir.join("starts.txt") + "'\n" +
                               (real.empty() ? std::string("exit 0\n") : "exec '" + real + "' \"$@\"\n");
    ::chmod(dir.write("bin/zenity", script).c_str(), 0755);
    const char* old = std::getenv("PATH");
    path = dir.join("bin") + ":" + (old && *old ? old : "/usr/bin:/bin");
}

std::string ZenityPath::starts() const { return read_file_bytes(dir.join("starts.txt")); }

const char* zenity_path_name(bool with_zenity) { return with_zenity ? "WithZenity" : "WithoutZenity"; }
