// Task commands of the script system.
#pragma once
#include <cstdint>

int32_t cmd_script_info();  // slot 94: script count, names and values, the character runtime
int32_t cmd_task_start();   // slot 95: starts, moves or restarts a task
int32_t cmd_task_end();     // slot 96: ends a task
int32_t cmd_task_query();   // slot 97: reads where a task stands
int32_t cmd_wait();         // slot 104: waits frames (scheduler visits) or milliseconds
