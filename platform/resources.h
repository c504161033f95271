// Data compiled into the program in place of its resources: "KS_RES" 201 (the plain
// program size S, 4 bytes), "KS_BIN" 148 (4 bytes) and the program icon "ICON" 10001
// (32 x 32 BGRA pixels, rows top-down).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// The bytes of a resource, or an empty span with *found false when it does not exist.
std::span<const uint8_t> plat_resource(const char* type, int id, bool* found);

constexpr int PLAT_ICON_SIZE = 32;

// Test double: replaces one resource until plat_resource_reset (present false hides it).
// The bytes are copied.
void plat_resource_override(const char* type, int id, const void* data, size_t size, bool present);
void plat_resource_reset();
