// Plain file and folder services scripts reach through the system command: appending,
// writing and deleting files, folder listings, the working folder, free disk space, the
// administrator test, and the engine's own store of registry-like settings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends bytes (creating the file, mode 0644); false when it cannot be opened.
bool plat_file_append(const std::string& path, std::string_view bytes);
// Replaces the file's contents; false when it cannot be opened.
bool plat_file_write(const std::string& path, std::string_view bytes);
bool plat_file_remove(const std::string& path);

struct PlatDirEntry {
    std::string name;  // UTF-8
    bool is_dir;
};
// The entries of a folder ("." and ".." left out) in the order the system returns them;
// false when it cannot be opened.
bool plat_list_folder(const std::string& folder, std::vector<PlatDirEntry>* out);
bool plat_set_current_dir(const std::string& folder);
// Bytes available to this user on the file system of `path`, or of its nearest existing
// parent folder; 0 when none can be asked.
uint64_t plat_disk_free(const std::string& path);
bool plat_is_admin();

// The engine's settings store: "key=value" lines in settings.txt of the configuration
// folder. Deletes a value, or with an empty value name every value of the key.
void plat_config_delete(std::string_view key, std::string_view value);
