#include "core/err_format.h"

#include <cstdio>

#include "core/sjis.h"
#include "platform/arith.h"

namespace {

// Output that never passes its buffer; bytes past the room are dropped and the
// cut is moved back to a character boundary at the end.
struct Out {
    char* buf;
    size_t room;  // bytes available for text (buffer size - 1)
    size_t len = 0;
    bool cut = false;

    void put(const char* s, size_t n) {
        if (len + n > room) {
            n = room - len;
            cut = true;
        }
        std::memcpy(buf + len, s, n);
        len += n;
    }
    void pad(size_t n) {
        while (n-- > 0 && !cut) put(" ", 1);
    }
};

struct Spec {
    char flags[6] = {};
    int nflags = 0;
    int width = -1;
    int precision = -1;
    int size = 32;  // bits for integer conversions
    char conv = 0;
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool has_flag(const Spec& s, char f) { return std::memchr(s.flags, f, s.nflags) != nullptr; }

// Reads decimal digits, saturating well above the cap.
int read_number(const char*& p) {
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000) v = v * 10 + (*p - '0');
        ++p;
    }
    return v > ERR_FMT_MAX_WIDTH ? ERR_FMT_MAX_WIDTH : v;
}

// Parses the conversion after '%'. Returns false when it is not one we print
// (the caller then copies it literally); p ends after the conversion either way.
bool parse_spec(const char*& p, Spec& s) {
    while (is_flag(*p)) {
        if (s.nflags < 5 && !std::memchr(s.flags, *p, s.nflags)) s.flags[s.nflags++] = *p;
        ++p;
    }
    if (*p == '*') return ++p, false;
    if (*p >= '0' && *p <= '9') s.width = read_number(p);
    if (*p == '.') {
        ++p;
        if (*p == '*') return ++p, false;
        s.precision = read_number(p);
    }
    if (p[0] == 'h' && p[1] == 'h') s.size = 8, p += 2;
    else if (p[0] == 'h') s.size = 16, p += 1;
    else if (p[0] == 'l' && p[1] == 'l') s.size = 64, p += 2;
    else if (p[0] == 'l' || p[0] == 'z' || p[0] == 't' || p[0] == 'w') s.size = 32, p += 1;
    else if (p[0] == 'L' || p[0] == 'j' || p[0] == 'q') s.size = 64, p += 1;
    else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') s.size = 64, p += 3;
    else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') s.size = 32, p += 3;
    else if (p[0] == 'I') s.size = 32, p += 1;
    if (*p == '\0') return false;
    s.conv = *p++;
    return std::strchr("diuoxXcsfFeEgGaA", s.conv) != nullptr;
}

// Text with the conversion's width, '-' flag and precision (in bytes, on a boundary).
void put_text(Out& o, const Spec& s, const char* t, size_t n) {
    if (s.precision >= 0 && static_cast<size_t>(s.precision) < n)
        n = err_cut_length(t, n, static_cast<size_t>(s.precision));
    size_t w = s.width > 0 ? static_cast<size_t>(s.width) : 0;
    size_t fill = w > n ? w - n : 0;
    if (!has_flag(s, '-')) o.pad(fill);
    o.put(t, n);
    if (has_flag(s, '-')) o.pad(fill);
}

// Rebuilds a safe conversion for snprintf from the parsed pieces.
void build_format(char* f, const Spec& s, const char* length, char conv) {
    char* q = f;
    *q++ = '%';
    const bool alt_ok = std::strchr("oxXfFeEgGaA", conv) != nullptr;  // '#' elsewhere is undefined
    for (int k = 0; k < s.nflags; ++k)
        if (s.flags[k] != '#' || alt_ok) *q++ = s.flags[k];
    if (s.width >= 0) q += std::snprintf(q, 8, "%d", s.width);
    if (s.precision >= 0) q += std::snprintf(q, 9, ".%d", s.precision);
    for (const char* l = length; *l; ++l) *q++ = *l;
    *q++ = conv;
    *q = '\0';
}

int64_t as_int(const ErrArg& a) {
    return a.kind == ERR_ARG_REAL ? arith_f2i(a.d) : a.i;
}

// Two's-complement truncation to the conversion's size.
uint64_t truncate_bits(uint64_t v, int bits) {
    return bits >= 64 ? v : (v & ((uint64_t{1} << bits) - 1));
}
int64_t sign_extend(uint64_t v, int bits) {
    if (bits >= 64) return static_cast<int64_t>(v);
    const uint64_t sign = uint64_t{1} << (bits - 1);
    v = truncate_bits(v, bits);
    return static_cast<int64_t>((v ^ sign) - sign);
}

void put_converted(Out& o, const Spec& s, const ErrArg& a) {
    char f[40];
    char num[ERR_FMT_MAX_WIDTH * 2 + 400];
    int n = 0;
    const char c = s.conv;
    if (a.kind == ERR_ARG_TEXT && c != 's') {
        // A text where a number was expected: show the text rather than an address.
        Spec t = s;
        t.precision = -1;
        put_text(o, t, a.s ? a.s : "(null)", a.s ? a.len : 6);
        return;
    }
    switch (c) {
    case 's':
        if (a.kind == ERR_ARG_TEXT) {
            put_text(o, s, a.s ? a.s : "(null)", a.s ? a.len : 6);
            return;
        }
        if (a.kind == ERR_ARG_REAL) {
            Spec t = s;
            t.precision = -1;
            build_format(f, t, "", 'g');
            n = std::snprintf(num, sizeof num, f, a.d);
        } else {
            Spec t = s;
            t.precision = -1;
            build_format(f, t, "ll", a.kind == ERR_ARG_UINT ? 'u' : 'd');
            n = std::snprintf(num, sizeof num, f, static_cast<long long>(a.i));
        }
        break;
    case 'c': {
        const char ch = static_cast<char>(as_int(a));
        Spec t = s;
        t.precision = -1;
        put_text(o, t, &ch, ch == '\0' ? 0 : 1);  // a NUL would end the message
        return;
    }
    case 'd':
    case 'i':
        build_format(f, s, "ll", 'd');
        n = std::snprintf(num, sizeof num, f,
                          static_cast<long long>(sign_extend(static_cast<uint64_t>(as_int(a)), s.size)));
        break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        build_format(f, s, "ll", c);
        n = std::snprintf(num, sizeof num, f,
                          static_cast<unsigned long long>(truncate_bits(static_cast<uint64_t>(as_int(a)), s.size)));
        break;
    default: {  // f F e E g G a A
        double d = a.d;
        if (a.kind == ERR_ARG_INT) d = static_cast<double>(a.i);
        else if (a.kind == ERR_ARG_UINT) d = static_cast<double>(static_cast<uint64_t>(a.i));
        build_format(f, s, "", c);
        n = std::snprintf(num, sizeof num, f, d);
        break;
    }
    }
    if (n > 0) o.put(num, static_cast<size_t>(n) < sizeof num ? static_cast<size_t>(n) : sizeof num - 1);
}

}  // namespace

size_t err_cut_length(const char* s, size_t len, size_t max) {
    if (len <= max) return len;
    size_t i = 0;
    while (i < max) {
        const size_t step = (i + 1 < len && sjis_is_lead(static_cast<uint8_t>(s[i]))) ? 2 : 1;
        if (i + step > max) break;
        i += step;
    }
    return i;
}

size_t err_format(char* out, size_t out_size, const char* format, std::span<const ErrArg> args) {
    if (out_size == 0) return 0;
    Out o{out, out_size - 1};
    size_t next = 0;
    const char* p = format ? format : "";
    while (*p && !o.cut) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            if (!q) q = p + std::strlen(p);
            o.put(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            o.put("%", 1);
            ++p;
            continue;
        }
        Spec s;
        if (!parse_spec(p, s) || next >= args.size()) {
            o.put(start, static_cast<size_t>(p - start));
            continue;
        }
        put_converted(o, s, args[next++]);
    }
    // A cut can leave a lead byte without its trail byte at the end: drop it.
    size_t len = o.len;
    if (o.cut) {
        size_t i = 0, last = 0;
        while (i < len) {
            last = i;
            i += (i + 1 < len && sjis_is_lead(static_cast<uint8_t>(out[i]))) ? 2 : 1;
        }
        if (len > 0 && last == len - 1 && sjis_is_lead(static_cast<uint8_t>(out[last]))) len = last;
    }
    out[len] = '\0';
    return len;
}
