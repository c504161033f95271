// Installed faces, the eight font slots and each slot's 1-bit glyph cell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/text_style.h"

// The face list, in list order; a name can stand more than once.
extern std::vector<std::string> g_font_names;
extern int32_t g_font_count;
extern std::vector<uint8_t> g_font_non_japanese;  // 0: Japanese face
extern std::vector<uint8_t> g_font_pitch;         // 1 measured by ink, 0 fixed, 255 other

// 0..7; back to 0 after a command that chose it, except a drawing command whose text
// a blit, copy, swap or capture follows.
extern int32_t g_font_slot_current;
extern int32_t g_font_slot_face[FONT_SLOTS];

// Ink pixels of the left (bits 8-15) and right (bits 0-7) four pixels of a cell byte.
extern int32_t g_nibble_ink_table[256];
// Ink count of a 4 x 4 block (0..16) to coverage.
extern uint8_t g_coverage_ramp[32];
// Glyph cell side N for sizes 0..256.
extern int32_t g_glyph_cell_size[257];

// Per slot: the font and the N x N cell it draws into (rows of N / 8 bytes, most
// significant bit first; a set bit is background, a clear bit is ink).
struct GlyphCache {
    int32_t size, height, font_height, face;  // key; -1 until first use
    uint8_t bold;                             // key; 255 until first use
    void* font;                               // backend font, null until made
    std::vector<uint8_t> cell;
    int32_t n;
};
extern GlyphCache g_glyph_cache[FONT_SLOTS];

int font_list_build();
int font_tables_init();
// Closes every slot's font and frees its cell.
void app_free_text_surfaces();

void font_slot_select(int32_t slot);
int font_slot_set_face(int32_t index);
int font_slot_find_face(const char* name);
int32_t font_slot_face();
const char* font_slot_face_name();
uint8_t font_slot_pitch();
const char* font_name_at(int32_t index);
uint8_t font_is_non_japanese(int32_t index);
int32_t font_count();

// 1 rebuilt, 0 unchanged, -1 failed (reported).
int glyph_font_prepare(int32_t size, int32_t height, uint8_t bold, int32_t font_height, int32_t n);
// Draws one character (one or two bytes of CP932 text at ch) into the current slot's cell
// and measures it; width and height are 0 when the slot could not be prepared.
int glyph_render(const char* ch, int32_t size, int32_t height, int32_t bold, uint8_t smooth, int32_t* width,
                 int32_t* out_height);
