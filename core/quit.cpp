#include "core/quit.h"

std::atomic<uint8_t> g_quit{0};
std::atomic<uint8_t> g_shutting_down{0};
