// Code-page-932 width and case tables.
#include "script/text_width.h"

#include "core/sjis.h"

namespace {
// Full-width forms of 0x20-0x7E.
constexpr uint16_t k_ascii_full[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B,
    0x8143, 0x817C, 0x8144, 0x815E, 0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x8260, 0x8261, 0x8262,
    0x8263, 0x8264, 0x8265, 0x8266, 0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276, 0x8277, 0x8278, 0x8279, 0x816D,
    0x818F, 0x816E, 0x814F, 0x8151, 0x8165, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F, 0x8290, 0x8291, 0x8292, 0x8293,
    0x8294, 0x8295, 0x8296, 0x8297, 0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,
};
// Full-width forms of the half-width katakana and punctuation 0xA1-0xDF.
constexpr uint16_t k_kana_full[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383,
    0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367,
    0x8369, 0x836A, 0x836B, 0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F,
    0x8393, 0x814A, 0x814B,
};

// A hiragana code's katakana twin (the katakana block skips 0x837F).
uint16_t katakana_of_hiragana(uint16_t code) {
    // 0 means the code is not hiragana. The offset passes the gap from 0x3F on: 0x82DD is 0x3E and
    // gives 0x837E, while 0x82DE is 0x3F and gives 0x8380.
    if (code < 0x829F || code > 0x82F1) return 0;
    const uint16_t i = static_cast<uint16_t>(code - 0x829F);
    return static_cast<uint16_t>(0x8340 + i + (i >= 0x3F ? 1 : 0));
}

bool is_full_lower(uint16_t code) { return code >= 0x8281 && code <= 0x829A; }
bool is_full_upper(uint16_t code) { return code >= 0x8260 && code <= 0x8279; }

void put16(std::string& out, uint16_t code) {
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
}

// Calls `f` with each character's offset and whether it has two bytes. The width is settled before
// the call and the view is never resized, so `f` may rewrite bytes in place but must not change
// the text's length.
template <class F>
void walk(std::string_view text, F&& f) {
    for (size_t i = 0; i < text.size();) {
        const bool two = sjis_is_lead(static_cast<uint8_t>(text[i])) && i + 1 < text.size() && text[i + 1] != '\0';
        f(i, two);
        i += two ? 2 : 1;
    }
}
uint16_t code_at(std::string_view t, size_t i) {
    return static_cast<uint16_t>((static_cast<uint8_t>(t[i]) << 8) | static_cast<uint8_t>(t[i + 1]));
}
}  // namespace

uint16_t sjis_full_of(uint8_t c) {
    if (c >= 0x20 && c <= 0x7E) return k_ascii_full[c - 0x20];
    if (c >= 0xA1 && c <= 0xDF) return k_kana_full[c - 0xA1];
    return 0;
}

uint8_t sjis_half_of(uint16_t code) {
    // Hiragana has no one-byte form of its own, so it takes that of its katakana: 0x82A0 becomes
    // 0x8341, which the search finds at 0xB1.
    if (uint16_t k = katakana_of_hiragana(code)) code = k;
    // A linear search through sjis_full_of, so the two directions share the same tables. Voiced
    // katakana such as 0x834B are not in them and give 0.
    for (int c = 0x20; c <= 0xDF; ++c)
        if (sjis_full_of(static_cast<uint8_t>(c)) == code) return static_cast<uint8_t>(c);
    return 0;
}

std::string sjis_to_full_width(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    // Each one-byte character is converted alone, so a voiced mark is not merged with the letter
    // before it: 0xB6 0xDE becomes 0x834A 0x814A, not 0x834B. Bytes without a full-width form,
    // such as control characters, are copied.
    walk(text, [&](size_t i, bool two) {
        if (two) {
            out.append(text.substr(i, 2));
        } else if (uint16_t f = sjis_full_of(static_cast<uint8_t>(text[i]))) {
            put16(out, f);
        } else {
            out.push_back(text[i]);
        }
    });
    return out;
}

std::string sjis_to_half_width(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    walk(text, [&](size_t i, bool two) {
        // 0 covers both a one-byte character and a two-byte one with no half-width form; either is
        // then copied unchanged.
        uint8_t h = two ? sjis_half_of(code_at(text, i)) : 0;
        if (h) out.push_back(static_cast<char>(h));
        else out.append(text.substr(i, two ? 2 : 1));
    });
    return out;
}

void sjis_upper(std::string& text) {
    walk(text, [&](size_t i, bool two) {
        if (!two) {
            if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 0x20);
        } else if (is_full_lower(code_at(text, i))) {
            // Both alphabets share the lead byte 0x82, so changing the trail byte is enough:
            // 0x8281 - 0x21 = 0x8260.
            text[i + 1] = static_cast<char>(static_cast<uint8_t>(text[i + 1]) - 0x21);
        }
    });
}

void sjis_lower(std::string& text) {
    walk(text, [&](size_t i, bool two) {
        if (!two) {
            if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 0x20);
        } else if (is_full_upper(code_at(text, i))) {
            text[i + 1] = static_cast<char>(static_cast<uint8_t>(text[i + 1]) + 0x21);
        }
    });
}

void var_upper_ascii(char* text) {
    if (!text) return;
    for (char* p = text; *p;) {
        const int n = sjis_char_len(p);
        // The length test protects trail bytes, which can fall in the 'a'-'z' range; changing one
        // would turn the character into another. Full-width letters are therefore left alone here,
        // unlike in sjis_upper.
        if (n == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 0x20);
        p += n;
    }
}
