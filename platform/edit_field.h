// The text of an edit field: what typing, the input method and the editing keys do to it.
// The field holds CP932 (the engine's text) one character at a time, so the caret and
// the editing keys never split a two-byte character, and its limit counts CP932 bytes as
// the engine's buffers do. Typed text arrives as UTF-8; a character CP932 lacks is not
// taken. No drawing and no events here: the dialogs that show a field drive it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum PlatEditKey : uint8_t {
    PLAT_EDIT_LEFT,
    PLAT_EDIT_RIGHT,
    PLAT_EDIT_HOME,
    PLAT_EDIT_END,
    PLAT_EDIT_BACKSPACE,
    PLAT_EDIT_DELETE,
    PLAT_EDIT_NEWLINE,  // a line break (CR LF) in a multi-line field; nothing in a single-line one
};

struct PlatEditField {
    std::vector<std::string> chars;  // one CP932 character each ("\r\n" is one)
    size_t caret = 0;                // characters before the caret
    size_t bytes = 0;                // CP932 bytes of the whole text
    size_t limit = 0;                // typing stops at this many bytes
    bool multi_line = false;
};

// Starts the field with a text (kept whole even past the limit: the limit stops typing
// only) and the caret at its end.
void plat_edit_init(PlatEditField* f, std::string_view cp932, size_t limit, bool multi_line);
// Inserts typed UTF-8 text at the caret, character by character, up to the limit; a
// line break becomes CR LF in a multi-line field and is dropped in a single-line one.
// Returns the number of characters taken.
size_t plat_edit_type(PlatEditField* f, std::string_view utf8);
void plat_edit_key(PlatEditField* f, PlatEditKey key);
// The whole text, CP932.
std::string plat_edit_text(const PlatEditField* f);
// CP932 bytes before the caret.
size_t plat_edit_caret_bytes(const PlatEditField* f);
// The length of the CP932 character at s (1 or 2; 1 at a lone lead byte before the end).
size_t plat_cp932_char_len(std::string_view s);
