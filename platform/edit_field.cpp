/*
 * Keeps an edit field as a list of CP932 characters, with a caret that counts characters and a
 * running byte total. Typed text is split into UTF-8 characters, converted one by one and inserted
 * through a single helper that enforces the limit, which the newline key uses too. Each insertion
 * or deletion has to adjust the byte total together with the list, because the limit check relies
 * on it. Initialization sets every member and must come before typing or keys.
 */
#include "platform/edit_field.h"

#include "platform/text.h"

namespace {

bool cp932_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Bytes of the UTF-8 sequence that starts with b (a stray continuation byte counts alone).
size_t utf8_len(uint8_t b) {
    // 0x80 to 0xBF are continuation bytes, so a stray one advances by one and the caller's loop
    // always moves on.
    if (b < 0xC0) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

// Changes nothing when ch does not fit: with 4 bytes held and a limit of 5, a two-byte character
// is refused. A field started over its limit refuses everything until enough is deleted.
bool take(PlatEditField* f, std::string ch) {
    if (f->bytes + ch.size() > f->limit) return false;
    f->bytes += ch.size();
    f->chars.insert(f->chars.begin() + std::ptrdiff_t(f->caret), std::move(ch));
    ++f->caret;
    return true;
}

}  // namespace

size_t plat_cp932_char_len(std::string_view s) {
    if (s.empty()) return 0;
    // A lead byte with nothing after it counts as 1, so the length never runs past the view.
    return cp932_lead(uint8_t(s[0])) && s.size() >= 2 ? 2 : 1;
}

void plat_edit_init(PlatEditField* f, std::string_view cp932, size_t limit, bool multi_line) {
    f->chars.clear();
    f->bytes = cp932.size();
    f->limit = limit;
    f->multi_line = multi_line;
    for (size_t i = 0; i < cp932.size();) {
        size_t n = plat_cp932_char_len(cp932.substr(i));
        // A line break stays one character, so one key takes it away whole.
        if (cp932[i] == '\r' && i + 1 < cp932.size() && cp932[i + 1] == '\n') n = 2;
        f->chars.emplace_back(cp932.substr(i, n));
        i += n;
    }
    f->caret = f->chars.size();
}

size_t plat_edit_type(PlatEditField* f, std::string_view utf8) {
    size_t taken = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = utf8_len(uint8_t(utf8[i]));
        // substr clips a sequence cut off at the end of the input, so this is never empty and
        // one[0] is valid.
        const std::string_view one = utf8.substr(i, n);
        i += n;
        if (one == "\r" || one == "\n") {
            // i is already past this character, so i - 2 is the byte before it; the LF of a CR LF
            // pair is skipped because its CR has inserted the break.
            if (!f->multi_line || (one == "\n" && i >= 2 && utf8[i - 2] == '\r')) continue;
            if (!take(f, "\r\n")) break;
            ++taken;
            continue;
        }
        if (uint8_t(one[0]) < 0x20 || one[0] == 0x7F) continue;  // control characters are keys, not text
        std::string cp932;
        if (!plat_utf8_to_cp932_exact(one, &cp932) || cp932.empty()) continue;
        // The first character that does not fit ends the input, even if a later, shorter one would
        // fit.
        if (!take(f, std::move(cp932))) break;
        ++taken;
    }
    return taken;
}

void plat_edit_key(PlatEditField* f, PlatEditKey key) {
    switch (key) {
    case PLAT_EDIT_LEFT:
        if (f->caret > 0) --f->caret;
        break;
    case PLAT_EDIT_RIGHT:
        if (f->caret < f->chars.size()) ++f->caret;
        break;
    case PLAT_EDIT_HOME: f->caret = 0; break;
    case PLAT_EDIT_END: f->caret = f->chars.size(); break;
    case PLAT_EDIT_BACKSPACE:
        if (f->caret == 0) break;
        --f->caret;
        // The size must be read before the erase, which destroys the string.
        f->bytes -= f->chars[f->caret].size();
        f->chars.erase(f->chars.begin() + std::ptrdiff_t(f->caret));
        break;
    case PLAT_EDIT_DELETE:
        if (f->caret >= f->chars.size()) break;
        f->bytes -= f->chars[f->caret].size();
        f->chars.erase(f->chars.begin() + std::ptrdiff_t(f->caret));
        break;
    case PLAT_EDIT_NEWLINE:
        if (f->multi_line) take(f, "\r\n");
        break;
    }
}

std::string plat_edit_text(const PlatEditField* f) {
    std::string out;
    out.reserve(f->bytes);
    for (const std::string& c : f->chars) out += c;
    return out;
}

size_t plat_edit_caret_bytes(const PlatEditField* f) {
    size_t n = 0;
    for (size_t k = 0; k < f->caret && k < f->chars.size(); ++k) n += f->chars[k].size();
    return n;
}
