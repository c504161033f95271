// Task commands of the script system.
#pragma once
#include <cstdint>

int32_t cmd_wait();  // slot 104: waits frames (scheduler visits) or milliseconds
// Puts the task commands into the script handler table.
void task_register_commands();
