// The debug log.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/err.h"
#include "core/locks.h"
#include "core/shell.h"
#include "core/sjis.h"
#include "platform/file.h"
#include "platform/host_files.h"
#include "platform/path.h"
#include "platform/sysinfo.h"

// One flag for all log names: the first log_write of the process writes the heading, whichever
// file it names, and log_delete does not set it again.
uint8_t g_log_first_write = 1;

namespace {
std::string log_path(const char* name) {
    std::string dir = g_game_dir;
    // Takes off one trailing backslash, so the directory gives the same path with or without it.
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    return dir + "\\" + name;
}

// Cuts `text` to at most `cap` bytes without splitting a two-byte character.
void cut_on_character(std::string* text, size_t cap) {
    if (text->size() <= cap) return;
    size_t at = 0;
    while (at < text->size()) {
        const size_t n = size_t(sjis_char_len(text->c_str() + at));
        // With cap 5 and three two-byte characters, at stops at 4: the third would end at 6.
        if (at + n > cap) break;
        at += n;
    }
    text->resize(at);
}

std::string vformat(const char* format, va_list ap) {
    char buf[LOG_LINE_CAP];
    va_list copy;
    // The first vsnprintf uses up its list, so it gets the copy and ap stays fresh for the second
    // pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) return {};
    std::string s;
    // The result is the full length without the terminator, so n equal to the buffer size already
    // means the text was cut.
    if (size_t(n) < sizeof buf) {
        s.assign(buf, size_t(n));
    } else {
        s.resize(size_t(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, ap);
        s.resize(size_t(n));
    }
    // Room for the LF and the terminator.
    cut_on_character(&s, LOG_LINE_CAP - 2);
    return s;
}
}  // namespace

// A null text gives an empty line. Returns the bytes appended, LF included, or 0 when the append
// fails.
int64_t log_append(const char* path, const char* text) {
    std::string line = text ? text : "";
    line.push_back('\n');
    EngineLock lock(0);
    return plat_file_append(plat_map_path(path), line) ? int64_t(line.size()) : 0;
}

void log_delete() {
    EngineLock lock(0);
    plat_file_remove(plat_map_path(log_path("debuglog.txt")));
}

int64_t log_write(const char* name, int remove_old, int64_t budget, const char* format, ...) {
    const std::string path = log_path(name);
    int64_t written = 0;
    {
        // Keeps another thread's lines out of the heading. log_append takes lock 0 again inside,
        // which works because the engine locks are recursive.
        EngineLock lock(0);
        if (g_log_first_write) {
            // Looked at only on the first write; later calls append whatever remove_old says.
            if (remove_old) plat_file_remove(plat_map_path(path));
            PlatLocalTime t{};
            plat_local_time(&t);
            const std::string dashes = "//" + std::string(76, '-');
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "//■%02d/%02d/%02d time=%02d:%02d:%02d", t.year % 100, t.month, t.day,
                          t.hour, t.minute, t.second);
            written += log_append(path.c_str(), dashes.c_str());
            written += log_append(path.c_str(), stamp);
            written += log_append(path.c_str(), dashes.c_str());
            g_log_first_write = 0;
        }
    }
    va_list ap;
    va_start(ap, format);
    const std::string line = vformat(format, ap);
    va_end(ap);
    written += log_append(path.c_str(), line.c_str());
    // The line is already written by now. The warning comes with every call whose budget is used
    // up, and its bytes are not part of the returned count.
    if (budget <= 0) {
        std::string warn = "log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。\n\n"
                           "\t\t\t\t\t\t\t\t\t";
        warn += name;
        warn += " を削除していただくか、\n別の場所に待避させてください。";
        cut_on_character(&warn, LOG_LINE_CAP - 2);
        log_append(path.c_str(), warn.c_str());
        // Passed through "%s" so that a percent sign in the name is not read as a format.
        err_msgbox("", "%s", warn.c_str());
    }
    return written;
}
