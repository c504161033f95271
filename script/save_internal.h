// Shared helpers of the save code: reports that remember their code, the growing byte
// writer that never throws, and the variable access the payloads need.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/err.h"
#include "script/args.h"
#include "script/save.h"
#include "script/vars.h"
#include "script/vm.h"

// A coded error, fatal, with the running script's location.
template <class... A>
void save_report(uint32_t code, const A&... args) {
    g_save_last_error = code;
    vm_report_at(code, args...);
}
// A system-modal box with an empty caption.
template <class... A>
void save_box(SaveBox box, const char* format, const A&... args) {
    g_save_last_error = box;
    err_msgbox("", format, args...);
}
inline void save_box_memory() { save_box(SAVE_BOX_MEMORY, "メモリ不足です."); }

// Appends little-endian fields to a vector; `ok` turns false for good when memory runs out.
struct SaveOut {
    std::vector<uint8_t>* v;
    bool ok = true;
    explicit SaveOut(std::vector<uint8_t>* out) : v(out) {}
    void bytes(const void* p, size_t n) {
        if (!ok || n == 0) return;
        try {
            const auto* b = static_cast<const uint8_t*>(p);
            v->insert(v->end(), b, b + n);
        } catch (const std::bad_alloc&) {
            ok = false;
        } catch (const std::length_error&) {
            ok = false;
        }
    }
    void u8(uint8_t x) { bytes(&x, 1); }
    void u16(uint16_t x) {
        uint8_t b[2] = {uint8_t(x), uint8_t(x >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t x) {
        uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t x) {
        u32(uint32_t(x));
        u32(uint32_t(x >> 32));
    }
    size_t size() const { return v->size(); }
};
// Resizes without throwing.
inline bool save_resize(std::vector<uint8_t>* v, size_t n) {
    try {
        v->resize(n);
        return true;
    } catch (...) {
        return false;
    }
}

// Variable access (save_var_access.cpp).
// The record of `id` when it lies in the table, else null.
ScriptVar* save_var(int64_t id);
// The raw payload of one element or of the whole variable; false when memory runs out
// or the payload would not fit the format's 32-bit lengths (nothing reported).
bool save_var_payload(std::vector<uint8_t>* out, int id, int64_t index, bool whole);
// Stores n bytes as string element `element`: -1 outside the variable (no report);
// 101140 for a variable that is not a string; 100010 when memory runs out.
int save_var_store_string(int id, int64_t element, const uint8_t* bytes, uint32_t n);
