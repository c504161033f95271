// Bounded little-endian reader for file data. A read past the end fails, sets
// `ok` to false for good and yields zeros; no struct is ever cast over file bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Walks a byte buffer it does not own. take is the one place that checks bounds and advances for a
// read; read, skip and the number getters all build on it. Because ok never recovers, a caller can
// read a run of fields and test it once at the end. The free le_load and le_store helpers use the
// same byte order but check nothing, so the caller must guarantee 2, 4 or 8 bytes.
struct ByteReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool ok = true;

    ByteReader() = default;
    ByteReader(const void* p, size_t n) : data(static_cast<const uint8_t*>(p)), size(n) {}
    explicit ByteReader(std::span<const uint8_t> s) : data(s.data()), size(s.size()) {}

    size_t remaining() const { return pos <= size ? size - pos : 0; }
    // Compares with what is left instead of adding n to pos, a sum that could wrap for a huge n.
    bool has(size_t n) const { return ok && n <= remaining(); }

    // Pointer to the next n bytes, or nullptr (and ok = false) when they are not all there.
    const uint8_t* take(size_t n) {
        if (!has(n)) {
            ok = false;
            return nullptr;
        }
        const uint8_t* p = data + pos;
        pos += n;
        return p;
    }
    // A zero-length skip succeeds even when take(0) returns null, as on an empty reader.
    bool skip(size_t n) { return take(n) != nullptr || n == 0; }
    bool seek(size_t p) {
        // A position equal to size is allowed; a one-byte read from there fails.
        if (!ok || p > size) {
            ok = false;
            return false;
        }
        pos = p;
        return true;
    }
    bool read(void* out, size_t n) {
        const uint8_t* p = take(n);
        if (!p) {
            if (n) std::memset(out, 0, n);
            return n == 0;
        }
        std::memcpy(out, p, n);
        return true;
    }
    uint8_t u8() {
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    uint16_t u16() {
        const uint8_t* p = take(2);
        return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
    }
    uint32_t u32() {
        const uint8_t* p = take(4);
        // Widened before shifting, because a top byte of 0x80 or more would overflow a signed int.
        return p ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24))
                 : 0;
    }
    uint64_t u64() {
        uint64_t lo = u32();
        uint64_t hi = u32();
        // With 6 bytes left, the low half reads 4 and the high half fails, so the result is 0, not
        // a partial value.
        return ok ? (lo | (hi << 32)) : 0;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64() {
        uint64_t bits = u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
};

inline uint16_t le_load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le_load32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t le_load64(const uint8_t* p) { return le_load32(p) | (uint64_t(le_load32(p + 4)) << 32); }
inline void le_store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void le_store32(uint8_t* p, uint32_t v) {
    // 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void le_store64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
