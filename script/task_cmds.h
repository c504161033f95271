// Task commands of the script system.
#pragma once
#include <cstdint>

int32_t cmd_wait();  // slot 104: waits frames (scheduler visits) or milliseconds
