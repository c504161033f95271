// The text-style commands (style set and query) and the message text: the literal text
// and evaluated values of text statements, kept as CP932 bytes beside one width class
// per character, until the task that ended the statement takes its next turn.
#pragma once
#include <cstdint>

constexpr int32_t TEXT_BUF_BYTES = 8192;
constexpr int32_t TEXT_RAW_MAX = 8190;    // text bytes after a literal
constexpr int32_t TEXT_VALUE_MAX = 8189;  // text bytes after an evaluated value
constexpr int32_t TEXT_VALUE_PIECE = 1024;  // longest single evaluated value

enum TextParam : uint8_t {
    TEXT_P_SLOT = 0,
    TEXT_P_FACE_NUM = 1,
    TEXT_P_FACE_NAME = 2,
    TEXT_P_SMOOTH = 3,
    TEXT_P_COLOUR1 = 4,
    TEXT_P_COLOUR2 = 5,
    TEXT_P_GRADIENT = 6,
    TEXT_P_DIRECTION = 7,
    TEXT_P_COMPOSE = 8,
    TEXT_P_SIZE = 9,
    TEXT_P_HEIGHT = 10,
    TEXT_P_BOLD = 11,
};

enum TextQuery : uint8_t {
    TEXTQ_FACE_NUM = 0,
    TEXTQ_FACE_NAME = 1,
    TEXTQ_SMOOTH = 2,
    TEXTQ_COLOUR1 = 3,
    TEXTQ_COLOUR2 = 4,
    TEXTQ_GRADIENT = 5,
    TEXTQ_DIRECTION = 6,
    TEXTQ_COMPOSE = 7,
    TEXTQ_SIZE = 8,
    TEXTQ_HEIGHT = 9,
    TEXTQ_BOLD = 10,
    TEXTQ_FONT_COUNT = 11,
    TEXTQ_ZERO = 12,
    TEXTQ_NON_JAPANESE = 13,
    TEXTQ_GLYPH_WIDTH = 14,
    TEXTQ_GLYPH_HEIGHT = 15,
    TEXTQ_CHAR = 17,
    TEXTQ_OUT = 18,
};

// The message text, and slot 0's style as the query command reads it.
struct TextBuf {
    int32_t size;
    int32_t height;
    uint32_t colour1;
    uint32_t colour2;  // 0xFFFFFFFF: colour1
    uint8_t gradient;
    uint8_t direction;
    uint8_t bold;
    uint8_t compose;
    uint8_t smooth;
    uint8_t pending;  // a text statement ended since the last clear
    char* text;       // TEXT_BUF_BYTES, NUL-terminated CP932
    char* classes;    // TEXT_BUF_BYTES: '1', '2' per character, 'E' per statement end
    int32_t text_len;
    int32_t class_len;
};

// Null until text_buf_create.
extern TextBuf* g_text_buf;

// 0, or 1 when memory ran out (the old record, if any, is kept then).
int text_buf_create();
// When a text statement ended since the last clear: both texts empty, pending cleared.
void text_buf_reset();
void text_buf_free();
// System variables 122 (which 0, the text) and 123 (which 1, the classes).
void text_buf_read(int which, char* out, int32_t out_size);
void text_buf_write(int which, const char* text);

// The handlers of the command list's text rows (slots 26, 27, 81, 108, 112).
int32_t cmd_text_style();
int32_t cmd_text_style_get();
int32_t cmd_text_end();
int32_t cmd_text_raw();
int32_t cmd_text_value();
