/*
 * Defines the quit byte, zero before any dynamic initialiser can run.
 */
#include "core/quit.h"

std::atomic<uint8_t> g_quit{0};
