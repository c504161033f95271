// The host services scripts reach through the system command beside platform/file.h:
// appending and writing files, free disk space, the administrator test, and the engine's own store of registry-like settings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends bytes (creating the file, mode 0644); false when it cannot be opened.
bool plat_file_append(const std::string& path, std::string_view bytes);
// Replaces the file's contents; false when it cannot be opened.
bool plat_file_write(const std::string& path, std::string_view bytes);
// Bytes available to this user on the file system of `path`, or of its nearest existing
// parent folder; 0 when none can be asked.
uint64_t plat_disk_free(const std::string& path);
bool plat_is_admin();
// One line for whoever started the program (standard error, written whole, UTF-8, the
// line break added): for failures the player is not told about.
void plat_note(std::string_view utf8);
// Opens an address or a file with the desktop's handler (xdg-open, found in PATH and
// started without a shell; reaped when it ends); 0 started, -1 not.
int plat_open_with_desktop(const std::string& target);

// The host facts and actions the system services ask for, as one table so that a test
// can answer them instead of the machine it runs on.
struct PlatHostApi {
    uint64_t (*disk_free)(const std::string& path);  // native path
    bool (*is_admin)();
    int (*open_target)(const std::string& target);  // UTF-8 address or native path
};
// The table in use: the real one unless a test installed another.
const PlatHostApi* plat_host();
// nullptr restores the real table.
void plat_host_use(const PlatHostApi* api);

// The engine's store of registry-like values: settings.txt in the configuration folder,
// one value a line, "key\value=data" (the key's parts and the value name in the engine's
// CP932 bytes, the data running to the end of the line). Games expect values that their
// installers wrote; the user puts them there, the engine only reads and deletes them.

// Key and value names are compared as the registry compares them, ASCII letters without
// regard to case (a double-byte character's trail byte as it stands). A key's default
// value is the one with the empty name ("key\=data").

// Deletes every line of the value; true when there was one.
bool plat_config_delete_value(std::string_view key, std::string_view value);
// Deletes the key with its values, only when it has no subkeys, as the registry deletes a
// key: false when it has subkeys (nothing is deleted) or nothing lies under it.
bool plat_config_delete_key(std::string_view key);
// Reads a value: true with its data (the first line naming it), false when the store or
// the value is missing.
bool plat_config_read(std::string_view key, std::string_view value, std::string* data);
// The lookup of plat_config_read over the store's text.
bool plat_config_find(std::string_view text, std::string_view key, std::string_view value, std::string_view* data);
