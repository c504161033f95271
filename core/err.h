// Error reports by six-digit code with a fatal flag, the error dialog, and plain
// notices. Texts are CP932. Texts from the game's error-text file are formats: they
// are filled by err_format, which checks each conversion against its argument, so
// arguments are passed as typed records (built by the templates below; call sites
// read `err_report_fmt(code, fatal, name, n)`).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/err_format.h"

enum ErrCode : uint32_t {
    ERR_LICENSE_INFO = 100000,
    ERR_OUT_OF_MEMORY = 100010,
    ERR_WRONG_FILE_TYPE = 100030,  // a layer or sound command given a file of another kind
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
    ERR_CMD_REGISTERED_TWICE = 901200,  // two owners claim one command slot (arg: slot)
};

constexpr int ERR_TEXT_MAX = 256;              // entries of the error-text file held
constexpr size_t ERR_TEXT_SIZE = 1024;         // located text and final message
constexpr size_t ERR_DIALOG_TEXT_SIZE = 2048;  // the message with CR LF line breaks

// The error-text file's entries (set through err_set_texts).
extern uint32_t g_err_codes[ERR_TEXT_MAX];
extern const char* g_err_texts[ERR_TEXT_MAX];
extern int32_t g_err_text_count;
// The last report: selected text (a format; '%' in the script name doubled), final
// message, script file (null without a location) and line (1 without one).
extern char g_err_located_text[ERR_TEXT_SIZE];
extern char g_err_message[ERR_TEXT_SIZE];
extern const char* g_err_file;
extern int32_t g_err_line;
// Set by the first report of a run; never cleared (but by err_reset_state).
extern std::atomic<uint8_t> g_err_dialog_shown;
// Set by every fatal report but the license notice; never cleared (but by
// err_reset_state): the program then exits with a non-zero status.
extern std::atomic<uint8_t> g_err_fatal_reported;
// The text shown in the error dialog (CR LF line breaks).
extern const char* g_err_dialog_text;
// The dialog caption: "Kavrin Debug Info.", or "License Information" for "/info".
extern const char* g_err_caption;
// Debug mode of the project settings: the dialog then offers its edit button.
extern std::atomic<uint8_t> g_err_debug_mode;

// The script module tells where a report happens: true with the running task's
// source file name and line, false when no script list is loaded or no task runs.
using ErrLocator = bool (*)(const char** file, int32_t* line);
void err_set_locator(ErrLocator locator);
// Called when the error dialog opens, to keep the mouse cursor shown (input module).
void err_set_cursor_request(void (*request)());
// Stores the error-text file's entries (at most ERR_TEXT_MAX; the texts are copied).
void err_set_texts(const uint32_t* codes, const char* const* texts, int32_t count);

// Plain text, no location, no arguments (the text is still read as a format: "%%"
// prints one '%').
void err_report(uint32_t code, uint8_t fatal);
// Text with the script location when a task runs; no arguments.
void err_report_at(uint32_t code, uint8_t fatal);
// Located / plain text used as a format for the arguments.
void err_report_fmt_args(uint32_t code, uint8_t fatal, std::span<const ErrArg> args);
void err_report_fmt_noloc_args(uint32_t code, uint8_t fatal, std::span<const ErrArg> args);
// A system-modal notice with an OK button; returns the box's result.
int err_msgbox_args(const char* caption, const char* format, std::span<const ErrArg> args);

template <class... A>
void err_report_fmt(uint32_t code, uint8_t fatal, const A&... args) {
    const ErrArg list[sizeof...(A) + 1] = {err_arg(args)...};
    err_report_fmt_args(code, fatal, std::span<const ErrArg>(list, sizeof...(A)));
}
template <class... A>
void err_report_fmt_noloc(uint32_t code, uint8_t fatal, const A&... args) {
    const ErrArg list[sizeof...(A) + 1] = {err_arg(args)...};
    err_report_fmt_noloc_args(code, fatal, std::span<const ErrArg>(list, sizeof...(A)));
}
template <class... A>
int err_msgbox(const char* caption, const char* format, const A&... args) {
    const ErrArg list[sizeof...(A) + 1] = {err_arg(args)...};
    return err_msgbox_args(caption, format, std::span<const ErrArg>(list, sizeof...(A)));
}

// The text selected for a code: a built-in text, else the error-text file's first
// entry for it, else the engine's refusal text, else the default text.
const char* err_text(uint32_t code);
// Select, add (located) or omit (plain) the location, set g_err_file and g_err_line,
// raise g_quit when fatal; returns g_err_located_text.
const char* err_text_located(uint32_t code, uint8_t fatal);
const char* err_text_plain(uint32_t code, uint8_t fatal);
// Opens the error dialog with text, once per run; loops while the edit button is used.
void err_dialog_show(const char* text);
// The dialog's text: every LF becomes CR LF, cut on a character boundary to fit
// out_size (ERR_DIALOG_TEXT_SIZE in the dialog). Returns the length.
size_t err_set_dialog_text(char* out, size_t out_size, const char* text);

// The argument text for an editor program (by its file name, case ignored) that
// opens path at line.
std::string err_editor_args(const char* program_name, const char* path, int32_t line);
// 1 with the part after the last "\" or "/" in out (cut to out_size); 0 with an
// empty out when there is no separator or nothing follows it.
int util_path_file_name(char* out, size_t out_size, const char* path);

// Forgets the last report and the dialog-shown mark (tests; an in-process restart).
void err_reset_state();

// Built-in texts (err_texts.cpp).
const char* err_builtin_text(uint32_t code);
// The engine's texts for its own refusals (9000xx, 9001xx), used only when the game's
// error-text file has no text for the code; null for other codes.
const char* err_refusal_text(uint32_t code);
// The codes that have such a text, in order.
std::span<const uint32_t> err_refusal_codes();
extern const char* const g_err_default_text;
extern const char* const g_err_location_prefix;
