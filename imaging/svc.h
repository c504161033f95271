// The numbered system services of the system command.
#pragma once
#include <cstdint>
#include <string>

// Bytes the debug-log service has appended since the program started.
extern int64_t g_svc_log_written;
// The text of the last OK of the modal edit dialog.
extern std::string g_edit_dlg_text;

constexpr int SVC_LIST_CAP = 8192;
// Restores the services' state (tests, a restart of the script system).
void svc_reset();
