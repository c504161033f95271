// Error reports by six-digit code with a fatal flag, and plain notices.
#pragma once
#include <cstdint>

enum ErrCode : uint32_t {
    ERR_LICENSE_INFO = 100000,
    ERR_OUT_OF_MEMORY = 100010,
    ERR_FILE_READ = 104010,
    ERR_FILE_READ_MEMORY = 104030,
    ERR_FILE_MISSING = 104060,
    ERR_PACK_DAMAGED = 104100,
    ERR_PACK_TOO_MANY_FOLDERS = 104110,
    ERR_PACK_TOO_DEEP = 104111,
    ERR_PACK_VERSION = 104120,
    ERR_PACK_TOO_MANY_PACKS = 104130,
    ERR_PACK_TOO_MANY_ENTRIES = 104140,
    ERR_PACK_DUPLICATE = 104150,
    ERR_INFLATE_MEMORY = 106010,
    ERR_INFLATE_BUFFER = 900040,
    ERR_PACK_OPEN = 901040,
};

// Plain text, no location, no arguments.
void err_report(uint32_t code, uint8_t fatal);
// Text with the script location when a task runs; no arguments.
void err_report_at(uint32_t code, uint8_t fatal);
// Located text used as a format for the arguments (checked against them).
void err_report_fmt(uint32_t code, uint8_t fatal, ...);
// Plain text used as a format for the arguments.
void err_report_fmt_noloc(uint32_t code, uint8_t fatal, ...);
// A system-modal notice with an OK button; returns the box's result.
int err_msgbox(const char* caption, const char* format, ...);

// The text selected for a code (error-text file, built-in texts, default text).
const char* err_text(uint32_t code);
