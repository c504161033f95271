// Save files written so that a failed or interrupted save never damages the previous
// one: the whole new file goes to a temporary name in the same folder, every write is
// checked, the data is flushed to disk, and only then is it renamed over the old file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The steps of one save, in order; the fault hook is asked before each.
enum PlatSaveStep : int {
    PLAT_SAVE_OPEN = 0,  // create the temporary file
    PLAT_SAVE_WRITE,     // one write call (large files take several)
    PLAT_SAVE_SYNC,      // flush the file's data to disk
    PLAT_SAVE_CLOSE,
    PLAT_SAVE_RENAME,    // the temporary file replaces the save
};

// Writes `bytes` as the whole file at `path` (a real UTF-8 path). 0, or -1 with
// *error_number set (the C library's error number) and the old file untouched. An
// existing file that is read-only is refused (EACCES); temporaries of `path` left by a
// killed save are removed first.
int plat_save_write(const std::string& path, std::span<const uint8_t> bytes, int* error_number);

// Creates `folder` (a real path) and every missing parent. 0, or -1 with *error_number.
int plat_make_dirs(const std::string& folder, int* error_number);

// The C library's text for an error number (ASCII in the "C" locale).
const char* plat_error_text(int error_number);
// The number the Windows C runtime gives the same error (ENAMETOOLONG is 38 there, 36
// here), which is what a game's error-number texts are listed by; -1 when it has none.
int plat_error_crt_number(int error_number);

// Test hook: asked before every step with the step and how many steps this save has
// taken before it; a nonzero answer fails that step with that error number, as if the
// system call had failed. Null restores normal saving.
using PlatSaveFault = int (*)(PlatSaveStep step, int step_index);
void plat_save_set_fault(PlatSaveFault fault);

// Largest single write; larger files are written in several calls.
constexpr size_t PLAT_SAVE_CHUNK = size_t(1) << 20;
