// Error reports: select the text, add the script location, raise the quit byte,
// format, and show the dialog for the first report of the run.
//
// Reports come from several threads. Building the message happens under one lock,
// so two reports never mix their texts; the dialog itself is shown after the lock
// is released, from a copy, so a report made while the dialog is up (from any
// thread) finishes at once and the dialog never waits on anything but the user.
#include "core/err.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/quit.h"
#include "core/sjis.h"
#include "platform/ui.h"

uint32_t g_err_codes[ERR_TEXT_MAX];
const char* g_err_texts[ERR_TEXT_MAX];
int32_t g_err_text_count;
char g_err_located_text[ERR_TEXT_SIZE];
char g_err_message[ERR_TEXT_SIZE];
const char* g_err_file;
int32_t g_err_line = 1;
std::atomic<uint8_t> g_err_dialog_shown{0};
std::atomic<uint8_t> g_err_fatal_reported{0};
const char* g_err_dialog_text;
constexpr const char* k_debug_caption = "Kavrin Debug Info.";
const char* g_err_caption = k_debug_caption;
std::atomic<uint8_t> g_err_debug_mode{0};

void err_debug_mode_set(uint8_t on) { g_err_debug_mode.store(on); }

void err_edit_script(const char* file, int32_t line);  // err_editor.cpp

namespace {

// Recursive so that nothing called while building a message can deadlock on it.
std::recursive_mutex g_err_mutex;
std::atomic<ErrLocator> g_locator{nullptr};
std::atomic<void (*)()> g_cursor_request{nullptr};
std::vector<std::string> g_text_store;  // owns the copies behind g_err_texts
char g_file_buf[ERR_TEXT_SIZE];         // g_err_file points here
char g_dialog_text[ERR_DIALOG_TEXT_SIZE];

// What the dialog needs, copied while the lock is held.
struct DialogJob {
    char message[ERR_TEXT_SIZE];
    char file[ERR_TEXT_SIZE];
    bool has_file;
    int32_t line;
};

// A fatal report raises the quit byte; nothing here ever lowers it, so a later
// non-fatal report cannot undo a fatal error, a close request or shutdown.
void raise_quit(uint8_t fatal) {
    if (fatal) {
        uint8_t expected = 0;
        g_quit.compare_exchange_strong(expected, 1);
    }
}

// Copies src into dst (size dst_size) cut on a character boundary.
size_t copy_cut(char* dst, size_t dst_size, const char* src) {
    const size_t n = err_cut_length(src, std::strlen(src), dst_size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

// '%' in a script file name must reach the message as itself, not as a conversion.
std::string escape_percent(const char* s) {
    std::string out;
    for (; *s; ++s) {
        out += *s;
        if (*s == '%') out += '%';
    }
    return out;
}

// Where the report happens. Asked before the report lock is taken: the script
// module may take engine locks to answer, and a thread holding one of those may be
// waiting to report.
struct Location {
    bool known = false;
    char file[ERR_TEXT_SIZE];
    int32_t line = 1;
};

void find_location(Location& where) {
    const char* file = nullptr;
    int32_t line = 1;
    const ErrLocator locator = g_locator.load();
    if (locator && locator(&file, &line) && file) {
        copy_cut(where.file, sizeof where.file, file);
        where.line = line;
        where.known = true;
    }
}

// Fills g_err_located_text, g_err_file and g_err_line (a location only when given).
// Caller holds g_err_mutex.
void select_text(uint32_t code, uint8_t fatal, const Location* where) {
    const char* text = err_text(code);
    g_err_file = nullptr;
    g_err_line = 1;
    if (where && where->known) {
        std::memcpy(g_file_buf, where->file, sizeof g_file_buf);
        const std::string escaped = escape_percent(g_file_buf);
        const ErrArg args[] = {err_arg(escaped), err_arg(where->line)};
        size_t n = err_format(g_err_located_text, sizeof g_err_located_text, g_err_location_prefix, args);
        copy_cut(g_err_located_text + n, sizeof g_err_located_text - n, text);
        g_err_file = g_file_buf;
        g_err_line = where->line;
    } else {
        copy_cut(g_err_located_text, sizeof g_err_located_text, text);
    }
    raise_quit(fatal);
    if (fatal && code != ERR_LICENSE_INFO) g_err_fatal_reported.store(1);
}

// Takes the dialog of the run when nobody has yet. Caller holds g_err_mutex.
bool claim_dialog(DialogJob& job, const char* message) {
    if (g_err_dialog_shown.exchange(1) != 0) return false;
    copy_cut(job.message, sizeof job.message, message);
    job.has_file = g_err_file != nullptr;
    copy_cut(job.file, sizeof job.file, g_err_file ? g_err_file : "");
    job.line = g_err_line;
    return true;
}

// Runs the dialog with no lock held; the edit button starts the editor and the
// dialog is asked again until it is closed with the exit button.
void run_dialog(const DialogJob& job) {
    const PlatUi* ui = plat_ui();
    if (void (*request)() = g_cursor_request.load()) request();
    ui->show_cursor();
    err_set_dialog_text(g_dialog_text, sizeof g_dialog_text, job.message);
    g_err_dialog_text = g_dialog_text;
    const bool debug = g_err_debug_mode.load() != 0;
    PlatErrDialog dialog{};
    dialog.caption = g_err_caption;
    dialog.text = g_dialog_text;
    dialog.edit_label = "編集(&E)";
    dialog.exit_label = "終了(&X)";
    dialog.edit_shown = debug;
    dialog.edit_enabled = debug && job.has_file;
    dialog.edit_default = dialog.edit_enabled;
    while (ui->error_dialog(&dialog) == PLAT_ERR_EDIT && dialog.edit_enabled) err_edit_script(job.file, job.line);
}

void report(uint32_t code, uint8_t fatal, bool located, std::span<const ErrArg> args) {
    Location where;
    if (located) find_location(where);
    DialogJob job;
    {
        std::lock_guard<std::recursive_mutex> g(g_err_mutex);
        select_text(code, fatal, &where);
        err_format(g_err_message, sizeof g_err_message, g_err_located_text, args);
        if (!claim_dialog(job, g_err_message)) return;
    }
    run_dialog(job);
}

}  // namespace

void err_set_locator(ErrLocator locator) { g_locator.store(locator); }
void err_set_cursor_request(void (*request)()) { g_cursor_request.store(request); }

void err_set_texts(const uint32_t* codes, const char* const* texts, int32_t count) {
    std::lock_guard<std::recursive_mutex> g(g_err_mutex);
    const int32_t n = (count < 0 || !codes || !texts) ? 0 : (count > ERR_TEXT_MAX ? ERR_TEXT_MAX : count);
    g_text_store.assign(static_cast<size_t>(n), std::string());
    for (int32_t i = 0; i < n; ++i) {
        if (texts[i]) g_text_store[i] = texts[i];
        g_err_codes[i] = codes[i];
        g_err_texts[i] = g_text_store[i].c_str();
    }
    for (int32_t i = n; i < ERR_TEXT_MAX; ++i) {
        g_err_codes[i] = 0;
        g_err_texts[i] = nullptr;
    }
    g_err_text_count = n;
}

const char* err_text(uint32_t code) {
    if (const char* builtin = err_builtin_text(code)) return builtin;
    // The count may have been set by hand beyond the table: never read past it.
    const int32_t n = g_err_text_count < 0 ? 0 : (g_err_text_count > ERR_TEXT_MAX ? ERR_TEXT_MAX : g_err_text_count);
    for (int32_t i = 0; i < n; ++i)
        if (g_err_codes[i] == code) return g_err_texts[i] ? g_err_texts[i] : "";
    if (const char* refusal = err_refusal_text(code)) return refusal;
    return g_err_default_text;
}

const char* err_text_located(uint32_t code, uint8_t fatal) {
    Location where;
    find_location(where);
    std::lock_guard<std::recursive_mutex> g(g_err_mutex);
    select_text(code, fatal, &where);
    return g_err_located_text;
}

const char* err_text_plain(uint32_t code, uint8_t fatal) {
    std::lock_guard<std::recursive_mutex> g(g_err_mutex);
    select_text(code, fatal, nullptr);
    return g_err_located_text;
}

void err_report(uint32_t code, uint8_t fatal) { report(code, fatal, false, {}); }
void err_report_at(uint32_t code, uint8_t fatal) { report(code, fatal, true, {}); }
void err_report_fmt_args(uint32_t code, uint8_t fatal, std::span<const ErrArg> args) {
    report(code, fatal, true, args);
}
void err_report_fmt_noloc_args(uint32_t code, uint8_t fatal, std::span<const ErrArg> args) {
    report(code, fatal, false, args);
}

void err_dialog_show(const char* text) {
    DialogJob job;
    {
        std::lock_guard<std::recursive_mutex> g(g_err_mutex);
        if (!claim_dialog(job, text ? text : "")) return;
    }
    run_dialog(job);
}

size_t err_set_dialog_text(char* out, size_t out_size, const char* text) {
    if (!out || out_size == 0) return 0;
    size_t n = 0;
    const char* p = text ? text : "";
    char prev = '\0';
    while (*p) {
        const int len = sjis_char_len(p);
        const bool lf = *p == '\n' && prev != '\r';  // an existing CR LF stays as it is
        const size_t need = lf ? 2 : static_cast<size_t>(len);
        if (n + need > out_size - 1) break;  // never half a character or half a CR LF
        if (lf) out[n++] = '\r';
        std::memcpy(out + n, p, static_cast<size_t>(len));
        n += static_cast<size_t>(len);
        prev = p[len - 1];
        p += len;
    }
    out[n] = '\0';
    return n;
}

int err_msgbox_args(const char* caption, const char* format, std::span<const ErrArg> args) {
    // A buffer of the caller's own: notices from several threads never share one.
    char text[ERR_TEXT_SIZE];
    err_format(text, sizeof text, format, args);
    PlatMsgBox box{caption, text, PLAT_UI_OK, PLAT_UI_ICON_NONE, 0, 1};
    return plat_ui()->message_box(&box);
}

void err_reset_state() {
    std::lock_guard<std::recursive_mutex> g(g_err_mutex);
    g_err_dialog_shown.store(0);
    g_err_fatal_reported.store(0);
    g_err_located_text[0] = '\0';
    g_err_message[0] = '\0';
    g_err_file = nullptr;
    g_err_line = 1;
    g_err_dialog_text = nullptr;
    g_err_caption = k_debug_caption;  // the licence notice changes it for its one report
}
