// The user's special folders (XDG) and the few plain file queries the engine shell needs.
#pragma once
#include <string>

// The application-data folder: $XDG_DATA_HOME, else $HOME/.local/share (UTF-8, not created).
std::string plat_appdata_dir();
// The configuration folder: $XDG_CONFIG_HOME/kavrin, else $HOME/.config/kavrin (UTF-8, not created).
std::string plat_config_dir();
// The documents folder: $XDG_DOCUMENTS_DIR, else the user-dirs.dirs entry, else $HOME/Documents.
std::string plat_documents_dir();

enum PlatPathKind { PLAT_PATH_NONE = 0, PLAT_PATH_FILE = 1, PLAT_PATH_DIR = 2 };
// What a real (UTF-8) path names; anything that is not a folder counts as a file.
int plat_path_kind(const std::string& path);
// Creates a uniquely named file starting with `prefix` in `folder`, closes and deletes it:
// true when all of that worked.
bool plat_probe_writable(const std::string& folder, const char* prefix);
