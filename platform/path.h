// Maps engine paths to real files. Engine paths are CP932 with "\" separators and
// lower-cased names; game files keep whatever case they were shipped with, so each
// component below an existing folder is matched case-insensitively (ASCII letters).
//
// Native folders may hold any character and be as long as the system allows, which the
// engine's CP932 text and 261-byte buffers cannot carry. The engine names them by
// stand-in roots instead: a letter and a colon ("g:"), like a drive, set here to a native
// folder. "g:\cg\bg.png" is then that folder's cg/bg.png, found as above.
#pragma once
#include <string>
#include <string_view>

// The real UTF-8 path for an engine path (absolute or relative to the current folder).
// Components that exist under no case are kept as given (lower-cased), so the result
// can still be used to create a file.
std::string plat_map_path(std::string_view engine_path);
// Sets the stand-in root `letter` ("a" to "z", either case) to a native folder (UTF-8,
// absolute); an empty folder removes it. Returns the root's engine name ("g:"), or ""
// for a letter out of range. A path under a root that is not set is taken as it stands.
std::string plat_root_set(char letter, const std::string& native_folder);
// The engine form of a native path (UTF-8): under a root, that root and the rest
// (g:\save\a.sd), else the path itself in CP932 with "\" separators. False (and *out
// empty) when a name in it has no CP932 form.
bool plat_engine_path(const std::string& native, std::string* out);
// Folder listings are cached; a folder is read again when a name is missing from it and
// the folder changed since. This forgets every listing (a benchmark's cold start).
void plat_path_cache_clear();
