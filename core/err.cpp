// Minimal reporting until the full error dialog lands: selects nothing, prints the
// code to standard error and stores the fatal flag.
#include "core/err.h"

#include <cstdarg>
#include <cstdio>

#include "core/quit.h"

const char* err_text(uint32_t) { return ""; }

static void report(uint32_t code, uint8_t fatal) {
    std::fprintf(stderr, "kavrin: error %u%s\n", code, fatal ? " (fatal)" : "");
    if (fatal || !g_shutting_down.load()) g_quit.store(fatal ? 1 : g_quit.load());
}

void err_report(uint32_t code, uint8_t fatal) { report(code, fatal); }
void err_report_at(uint32_t code, uint8_t fatal) { report(code, fatal); }
void err_report_fmt(uint32_t code, uint8_t fatal, ...) { report(code, fatal); }
void err_report_fmt_noloc(uint32_t code, uint8_t fatal, ...) { report(code, fatal); }

int err_msgbox(const char*, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return 1;
}
