/*
 * Finds the user's folders from environment variables, with fixed places under the home folder as
 * fallback, and answers simple questions about paths. The documents folder has an extra step
 * between the two: the user's own folder configuration file is read. The lookups create nothing
 * and do not check that the result exists; only the write probe touches the disk, briefly.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string home() {
    std::string h = env("HOME");
    // A missing HOME gives /tmp, so the paths built on it stay absolute.
    return h.empty() ? std::string("/tmp") : h;
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents". Only "$HOME/" is
// expanded, as xdg-user-dirs writes it; anything else must be an absolute path.
std::string documents_from_user_dirs() {
    std::string cfg = env("XDG_CONFIG_HOME");
    if (cfg.empty()) cfg = home() + "/.config";
    FILE* f = std::fopen((cfg + "/user-dirs.dirs").c_str(), "r");
    if (!f) return std::string();
    std::string found;
    char line[1024];
    static const char key[] = "XDG_DOCUMENTS_DIR=\"";
    while (std::fgets(line, sizeof line, f)) {
        // sizeof key counts the terminating zero, hence the - 1; the match is from the first
        // column, so commented or indented lines are skipped.
        if (std::strncmp(line, key, sizeof key - 1) != 0) continue;
        std::string v(line + sizeof key - 1);
        size_t q = v.find('"');
        if (q == std::string::npos) continue;
        v.resize(q);
        // Five characters are dropped and the slash stays: "$HOME/Docs" with home /home/u gives
        // /home/u/Docs. The loop goes on, so the last usable line wins.
        if (v.rfind("$HOME", 0) == 0)
            found = home() + v.substr(5);
        else if (!v.empty() && v[0] == '/')
            found = v;
    }
    std::fclose(f);
    return found;
}

}  // namespace

std::string plat_appdata_dir() {
    std::string d = env("XDG_DATA_HOME");
    if (!d.empty() && d[0] == '/') return d;
    return home() + "/.local/share";
}

std::string plat_config_dir() {
    std::string d = env("XDG_CONFIG_HOME");
    // A relative value is ignored like an empty one, since it would depend on the current folder.
    if (d.empty() || d[0] != '/') d = home() + "/.config";
    return d + "/kavrin";
}

std::string plat_documents_dir() {
    std::string d = env("XDG_DOCUMENTS_DIR");
    if (!d.empty() && d[0] == '/') return d;
    d = documents_from_user_dirs();
    if (!d.empty()) return d;
    return home() + "/Documents";
}

int plat_path_kind(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return PLAT_PATH_NONE;
    return S_ISDIR(st.st_mode) ? PLAT_PATH_DIR : PLAT_PATH_FILE;
}

bool plat_probe_writable(const std::string& folder, const char* prefix) {
    std::string tmpl = (folder.empty() ? std::string(".") : folder) + "/" + prefix + "XXXXXX";
    // mkstemp overwrites the six X characters in place, so it needs a writable, zero-terminated
    // copy, which afterwards holds the real name for unlink.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = ::close(fd) == 0;
    // unlink comes first in the expression so that the file is removed even when close failed.
    ok = (::unlink(name.data()) == 0) && ok;
    return ok;
}
