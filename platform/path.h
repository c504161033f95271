// Maps engine paths to real files. Engine paths are CP932 with "\" separators and
// lower-cased names; game files keep whatever case they were shipped with, so each
// component below an existing folder is matched case-insensitively (ASCII letters).
#pragma once
#include <string>
#include <string_view>

// The real UTF-8 path for an engine path (absolute or relative to the current folder).
// Components that exist under no case are kept as given (lower-cased), so the result
// can still be used to create a file.
std::string plat_map_path(std::string_view engine_path);
// Folder listings are cached; a folder is read again when a name is missing from it and
// the folder changed since. This forgets every listing (a benchmark's cold start).
void plat_path_cache_clear();
