// Error reports by six-digit code with a fatal flag, the error dialog, and plain
// notices. Texts are CP932. Texts from the game's error-text file are formats: they
// are filled by err_format, which checks each conversion against its argument, so
// arguments are passed as typed records (built by the templates below; call sites
// read `err_report_fmt(code, fatal, name, n)`).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

#include "core/err_format.h"

// Every error code the engine reports, in code order. Each row is
//     X(code, NAME, TEXT)
// code   the number the game's error-text file keys its texts by (it never changes)
// NAME   the code's one name
// TEXT   where its message comes from: GAME (the game's error-text file), BUILTIN (the
//        engine's own text, which wins over the file's: k_builtin in err_texts.cpp) or
//        REFUSAL (the engine's text for its refusals of damaged files, used when the
//        file has none: k_refusal in err_texts.cpp)
// A new code is one row at its place in the order, plus its text when TEXT is not GAME;
// static assertions refuse a list out of order and text tables that do not follow it.
// clang-format off
#define KV_ERR_CODES(X) \
    X(100000, ERR_LICENSE_INFO,           BUILTIN) /* the "/info" notice */ \
    X(100010, ERR_OUT_OF_MEMORY,          BUILTIN) /* a record, buffer or canvas cannot be had */ \
    X(100030, ERR_WRONG_FILE_TYPE,        GAME   ) /* a layer or sound command given a file of another kind */ \
    X(100070, IMG_ERR_BMP_NOT_BMP,        GAME   ) /* no "BM", or headers cut short */ \
    X(100080, IMG_ERR_BMP_OFFSET,         GAME   ) /* pixel data offset below 11 */ \
    X(100090, IMG_ERR_BMP_COMPRESSED,     GAME   ) /* 4 or 8 bpp with compression */ \
    X(100091, IMG_ERR_TOO_LARGE,          GAME   ) /* a side above 8192 (or not positive) */ \
    X(100092, IMG_ERR_BMP_TOP_DOWN,       GAME   ) /* negative height */ \
    X(100200, IMG_ERR_PNG_LIBRARY,        GAME   ) \
    X(100220, IMG_ERR_PSD,                GAME   ) \
    X(100230, TREE_ERR_NO_FOLDER,         GAME   ) /* arg: the missing folder part */ \
    X(100240, CG_ERR_NO_PRIORITY,         GAME   ) /* arg: command */ \
    X(100242, TREE_ERR_SPACE,             GAME   ) /* arg: the joined path */ \
    X(100243, CG_ERR_CROP_SIZE,           GAME   ) /* arg: command */ \
    X(100260, MENU_ERR_NO_TEXT,           GAME   ) /* a new menu item without its text (args: command, path) */ \
    X(100310, COMP_ERR_MASK_SIZE,         GAME   ) \
    X(101000, ERR_VALUE_RANGE,            GAME   ) /* an argument outside its range (command, argument, value, min, max) */ \
    X(101010, ERR_VALUE_BELOW,            GAME   ) /* an argument below its least value (command, argument, value, least) */ \
    X(101020, ARG_ERR_COLOUR,             GAME   ) \
    X(101030, ARG_ERR_COLOUR0,            GAME   ) \
    X(101100, VAR_ERR_TOO_MANY,           GAME   ) /* more than 4,000,000 elements (arg: the limit) */ \
    X(101110, VAR_ERR_NO_ELEMENTS,        GAME   ) /* an element count of 0 or less */ \
    X(101140, ERR_VAR_WRONG_TYPE,         GAME   ) /* a variable of another type than the setter, assignment or result */ \
    X(101150, SYSVAR_ERR_READ_ONLY,       GAME   ) /* an integer or string system variable that is not writable */ \
    X(101210, ARG_ERR_OVER3,              GAME   ) \
    X(101220, ARG_ERR_NEGATIVE,           GAME   ) \
    X(101230, CG_ERR_NO_LAYER,            GAME   ) /* args: command, path */ \
    X(101240, TEXT_ERR_FACE_HIGH,         GAME   ) /* args: command, argument, n, face count */ \
    X(101250, ERR_PATH_NOT_FOUND,         GAME   ) /* a layer or menu path names nothing (args: command, path) */ \
    X(101280, CG_ERR_FOLDER_FILE,         GAME   ) /* arg: command */ \
    X(101281, DRAW_ERR_SWAP_RECT,         GAME   ) /* args: command, argument */ \
    X(101282, DRAW_ERR_ROTATE_RECT,       GAME   ) \
    X(101283, DRAW_ERR_MOSAIC_RECT,       GAME   ) \
    X(101284, DRAW_ERR_SCATTER_RECT,      GAME   ) \
    X(101291, DRAW_ERR_FOLDER,            GAME   ) /* args: command, resolved path */ \
    X(101292, SND_ERR_FILE_FOR_FOLDER,    GAME   ) \
    X(101293, TASK_ERR_FOLDER,            GAME   ) \
    X(101295, OBJ_ERR_NO_POINT,           GAME   ) \
    X(101296, DRAW_ERR_COPY_DST,          GAME   ) /* args: command, argument */ \
    X(101297, DRAW_ERR_SWAP_DST,          GAME   ) \
    X(101298, DRAW_ERR_BLIT_DST,          GAME   ) \
    X(101300, FLOW_ERR_NOT_OPEN,          GAME   ) /* a closing statement without enough open blocks */ \
    X(101310, WND_ERR_BAD_VALUE,          GAME   ) /* args: command, argument name, value */ \
    X(101320, WND_ERR_NO_CAPTION,         GAME   ) /* arg: command */ \
    X(101330, WND_ERR_HIDE_MAIN,          GAME   ) /* args: command, argument name, value */ \
    X(101400, TASK_ERR_NO_TASK,           GAME   ) \
    X(101420, TASK_ERR_PROTECTED,         GAME   ) \
    X(101450, VAR_ERR_EMPTY_TEXT,         GAME   ) \
    X(101510, MOVIE_ERR_EMPTY_PATH,       GAME   ) /* a movie played with no file recorded */ \
    X(101600, FLOW_ERR_TOO_DEEP,          GAME   ) /* a 64th IF block, loop or call (args: name, name, 64) */ \
    X(102000, TEXT_ERR_FULL,              GAME   ) /* the message text would pass its limit */ \
    X(102030, TEXT_ERR_PIECE,             GAME   ) /* one evaluated value longer than 1024 bytes */ \
    X(102040, ERR_FONT_CREATE,            GAME   ) \
    X(102100, SAVE_ERR_OPEN,              GAME   ) /* args: command, argument 0's name, file name */ \
    X(102110, SAVE_ERR_NOT_STORED,        GAME   ) /* args: command, argument 2's name */ \
    X(102120, SAVE_ERR_TYPE,              GAME   ) /* args: command, the target type's define command */ \
    X(102130, TASK_ERR_STATE_NO_SCRIPT,   GAME   ) \
    X(102140, SAVE_ERR_WRITE,             GAME   ) /* args: command, file name, error number, error text */ \
    X(102150, SAVE_ERR_NAME_SLASH,        GAME   ) /* args: command, name */ \
    X(102160, SAVE_ERR_NAME_LONG,         GAME   ) /* args: command, name */ \
    X(102170, SAVE_ERR_STAGED_TWICE,      GAME   ) /* args: command, argument 2's name, data number */ \
    X(104010, ERR_FILE_READ,              BUILTIN) \
    X(104030, ERR_FILE_READ_MEMORY,       BUILTIN) \
    X(104060, ERR_FILE_MISSING,           BUILTIN) \
    X(104100, ERR_PACK_DAMAGED,           BUILTIN) \
    X(104110, ERR_PACK_TOO_MANY_FOLDERS,  BUILTIN) \
    X(104111, ERR_PACK_TOO_DEEP,          BUILTIN) \
    X(104120, ERR_PACK_VERSION,           BUILTIN) \
    X(104130, ERR_PACK_TOO_MANY_PACKS,    BUILTIN) \
    X(104140, ERR_PACK_TOO_MANY_ENTRIES,  BUILTIN) \
    X(104150, ERR_PACK_DUPLICATE,         BUILTIN) \
    X(105000, VM_ERR_VAR_VERSION,         GAME   ) /* kst.kbn version is not ENGINE_VERSION */ \
    X(105210, WND_ERR_DISPLAY_MODE,       GAME   ) /* the display mode could not be set (not fatal) */ \
    X(106010, ERR_INFLATE_MEMORY,         BUILTIN) \
    X(107010, EXPR_ERR_INDEX,             GAME   ) /* an index outside its dimension */ \
    X(107020, EXPR_ERR_INDEX_COUNT,       GAME   ) /* wrong number of indexes on an indirect variable */ \
    X(108010, ERR_NO_VARIABLE,            GAME   ) /* no such variable: an id of 1000 or more without a record, or none named */ \
    X(108030, SAVE_ERR_MAGIC,             GAME   ) \
    X(108040, SAVE_ERR_VERSION,           GAME   ) \
    X(108050, SAVE_ERR_LAYER_BLOCK,       GAME   ) /* a layer block loaded without a layer argument */ \
    X(108070, SAVE_ERR_DATA_SIZE,         GAME   ) \
    X(108080, SAVE_ERR_DIM_COUNT,         GAME   ) \
    X(108090, SAVE_ERR_DIM,               GAME   ) \
    X(108100, SAVE_ERR_VAR_INTO_LAYER,    GAME   ) \
    X(108110, SAVE_ERR_RECORD_SIZE,       GAME   ) \
    X(108120, FLOW_ERR_NO_LOOP,           GAME   ) /* LOOP END without an open loop */ \
    X(108180, FLOW_ERR_NO_LABEL,          GAME   ) /* goto or call to a missing label (arg: label text) */ \
    X(108200, VAR_ERR_CONVERT_TYPES,      GAME   ) \
    X(108210, ERR_NOT_NUMBER,             GAME   ) /* a text read as a number that is not one */ \
    X(108220, VAR_ERR_NOT_TEXT,           GAME   ) \
    X(108230, SYSVAR_ERR_INDIRECT_TYPE,   GAME   ) /* an indirect assignment to a variable of another type */ \
    X(110010, SND_ERR_INIT_LEVEL,         GAME   ) /* cooperative level (never on this device) */ \
    X(110200, SND_ERR_RING_FULL,          GAME   ) \
    X(120010, VAR_ERR_CUT_START,          GAME   ) \
    X(120020, VAR_ERR_CUT_LENGTH,         GAME   ) \
    X(120110, VAR_ERR_DELETE_START,       GAME   ) \
    X(120120, VAR_ERR_DELETE_LENGTH,      GAME   ) \
    X(160010, EXPR_ERR_MIXED,             GAME   ) /* text and number mixed, or a text used as an index */ \
    X(900000, ERR_SAVE_DAMAGED,           REFUSAL) /* a save or task state with a field out of range or past its block */ \
    X(900020, TREE_ERR_NO_PATH,           REFUSAL) /* tree_create without a path */ \
    X(900021, TREE_ERR_PATH_TOO_LONG,     REFUSAL) /* arg: the path as given */ \
    X(900022, TREE_ERR_TOO_MANY_CHILDREN, REFUSAL) /* arg: the path to be created */ \
    X(900030, EXPR_ERR_INVALID_OP,        REFUSAL) /* an operator byte without a handler */ \
    X(900040, ERR_INFLATE_BUFFER,         BUILTIN) \
    X(900050, VM_ERR_UNKNOWN_CMD,         REFUSAL) /* an instruction naming an unassigned slot */ \
    X(900070, VM_ERR_VAR_ID,              REFUSAL) /* a definition names an id beyond the table */ \
    X(900080, VM_ERR_PC_RANGE,            REFUSAL) /* a task ran past its script's last instruction */ \
    X(900090, VM_ERR_ARG_COUNT,           REFUSAL) /* more than 99 arguments (arg: command) */ \
    X(900100, VM_ERR_ARG_KIND,            REFUSAL) /* evaluator kind outside 1-4 (args: command, argument) */ \
    X(900110, VM_ERR_ARG_ID,              REFUSAL) /* argument id beyond the command's list (args: command, id) */ \
    X(900120, VM_ERR_ARG_RANGE,           REFUSAL) /* argument expression outside the data section (arg: command) */ \
    X(901000, VM_ERR_CFG_CAPTION,         REFUSAL) /* caption longer than 128 bytes */ \
    X(901020, VM_ERR_CFG_VALUE,           REFUSAL) /* window size or frame-thread mode out of range */ \
    X(901030, VM_ERR_LIST_NUMBER,         REFUSAL) /* script-list number not below the count */ \
    X(901040, ERR_PACK_OPEN,              BUILTIN) \
    X(901100, VM_ERR_FILE_DAMAGED,        REFUSAL) /* a size, count, offset or length beyond its file (arg: file) */ \
    X(901110, VM_ERR_ERR_TEXT_COUNT,      REFUSAL) /* more than 256 error texts */ \
    X(901130, VM_ERR_LABEL_RANGE,         REFUSAL) /* label outside the scripts, its script, or deeper than 63 */ \
    X(901140, VM_ERR_LABEL_ORDER,         REFUSAL) /* a label before the start of its bucket */ \
    X(901150, VM_ERR_LABEL_TEXT,          REFUSAL) /* label text longer than 1023 bytes */ \
    X(901160, VM_ERR_NO_SYSTEM_START,     REFUSAL) /* no label "SYSTEM_START" */ \
    X(901170, VM_ERR_VAR_DIMS,            REFUSAL) /* a definition with more than 8 dimensions */ \
    X(901180, VM_ERR_SCRIPT_DAMAGED,      REFUSAL) /* a compiled script that cannot run safely (arg: file) */ \
    X(901190, EXPR_ERR_DAMAGED,           REFUSAL) /* a token, stack or list the evaluator cannot run */ \
    X(901200, ERR_CMD_REGISTERED_TWICE,   BUILTIN) /* two owners claim one command slot (arg: slot) */
// clang-format on

enum ErrCode : uint32_t {
#define KV_ERR_ENUM(code, name, text) name = code,
    KV_ERR_CODES(KV_ERR_ENUM)
#undef KV_ERR_ENUM
};

enum class ErrTextSource : uint8_t { GAME, BUILTIN, REFUSAL };

struct ErrCodeRow {
    uint32_t code;
    ErrTextSource text;
};

inline constexpr ErrCodeRow k_err_codes[] = {
#define KV_ERR_ROW(code, name, text) {code, ErrTextSource::text},
    KV_ERR_CODES(KV_ERR_ROW)
#undef KV_ERR_ROW
};

// Strictly rising codes: the list is in order and no number has two names.
consteval bool err_codes_in_order() {
    for (size_t i = 1; i < std::size(k_err_codes); ++i)
        if (k_err_codes[i - 1].code >= k_err_codes[i].code) return false;
    return true;
}
static_assert(err_codes_in_order(), "KV_ERR_CODES must list each code once, in code order");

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
// The project settings' debug mode, handed over once they are read.
void err_debug_mode_set(uint8_t on);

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
