/*
 * Lists the installed faces, keeps one face choice per font slot, and draws and measures single
 * characters in the slot's 1-bit cell. font_list_build has to come before drawing: it fills the
 * list through font_enum_proc, picks default faces and ends in font_tables_init, whose cell sizes
 * glyph_render reads. Names, charset flags and pitch classes share one index, which the slots
 * store. Face calls and rendering act on the slot last chosen with font_slot_select, and a new
 * face takes effect when glyph_render next compares the cache key.
 */
#include "imaging/font.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/err.h"
#include "core/sjis.h"
#include "platform/font.h"

std::vector<std::string> g_font_names;
int32_t g_font_count = 0;
std::vector<uint8_t> g_font_non_japanese;
std::vector<uint8_t> g_font_pitch;
int32_t g_font_slot_current = 0;
int32_t g_font_slot_face[FONT_SLOTS] = {};
int32_t g_nibble_ink_table[256];
uint8_t g_coverage_ramp[32];
int32_t g_glyph_cell_size[257];
TextStyle g_text_styles[FONT_SLOTS];
GlyphCache g_glyph_cache[FONT_SLOTS];

namespace {

// Default faces, the first one listed wins.
constexpr const char* kDefaultFaces[] = {"ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"};

// Pitch bits of a face to the class that decides how glyphs are measured.
uint8_t pitch_class(uint8_t bits) {
    // Only the low two bits count: 1 gives class 0 (width by byte count), 0 and 2 give class 1
    // (width by ink), 3 gives 255 (at most 4 pixels).
    switch (bits & 3) {
        case 0: return 1;
        case 1: return 0;
        case 2: return 1;
        default: return 255;
    }
}

// Appends one face; the list grows with every face, so no count taken beforehand can be
// overrun.
void font_enum_proc(const PlatFontFace& face, void*) {
    g_font_names.emplace_back(face.name ? face.name : "");
    g_font_non_japanese.push_back(face.non_japanese ? 1 : 0);
    g_font_pitch.push_back(pitch_class(face.pitch));
    g_font_count = int32_t(g_font_names.size());
}

bool slot_valid(int32_t slot) { return slot >= 0 && slot < FONT_SLOTS; }

GlyphCache& current_cache() { return g_glyph_cache[slot_valid(g_font_slot_current) ? g_font_slot_current : 0]; }

// Closes the font before its handle is dropped and leaves a key that no valid size matches. With n
// at 0 the blit draws nothing from this slot.
void cache_reset(GlyphCache& c) {
    if (c.font && g_font_backend) g_font_backend->close(c.font);
    c.font = nullptr;
    c.size = c.height = c.font_height = c.face = -1;
    c.bold = 255;
    c.cell.clear();
    c.cell.shrink_to_fit();
    c.n = 0;
}

}  // namespace

int font_list_build() {
    // Cache keys hold a face index, which may name another face once the list is rebuilt.
    app_free_text_surfaces();
    g_font_names.clear();
    g_font_non_japanese.clear();
    g_font_pitch.clear();
    g_font_count = 0;
    if (g_font_backend) g_font_backend->list_faces(font_enum_proc, nullptr);

    // A slot for which no default face is listed stays on index 0, the first face.
    for (int32_t slot = 0; slot < FONT_SLOTS; ++slot) {
        font_slot_select(slot);
        g_font_slot_face[slot] = 0;
        for (const char* name : kDefaultFaces)
            if (font_slot_find_face(name)) break;
    }
    font_slot_select(0);
    return font_tables_init();
}

int font_tables_init() {
    // Clear bits are ink: 0xF0 gives 0 on the left and 4 on the right. Four rows add up to at most
    // 16 per half, so the smooth blit can sum both halves in one integer without a carry.
    for (int b = 0; b < 256; ++b)
        g_nibble_ink_table[b] = ((4 - std::popcount(unsigned(b >> 4))) << 8) + (4 - std::popcount(unsigned(b & 15)));
    // 14 ink pixels give 252; 15 would give 270 and is held at 255, so 15 and 16 are both full
    // coverage.
    for (int c = 0; c < 32; ++c) g_coverage_ramp[c] = uint8_t(std::min(18 * c, 255));
    // Room for the 4x glyph plus a margin, in multiples of 32 so that rows are whole bytes: size
    // 24 gives (128 / 32) * 32 + 32 = 160.
    for (int s = 0; s <= 256; ++s) g_glyph_cell_size[s] = ((4 * s + 32) / 32) * 32 + 32;
    for (int32_t slot = 0; slot < FONT_SLOTS; ++slot) {
        g_text_styles[slot] = kTextStyleDefault;
        cache_reset(g_glyph_cache[slot]);
    }
    return 0;
}

void app_free_text_surfaces() {
    for (GlyphCache& c : g_glyph_cache) cache_reset(c);
}

void font_slot_select(int32_t slot) {
    if (slot_valid(slot)) g_font_slot_current = slot;
}

int font_slot_set_face(int32_t index) {
    if (index < 0 || index >= g_font_count) return 0;
    g_font_slot_face[g_font_slot_current] = index;
    return 1;
}

// Compares whole names byte for byte; the first of several equal names wins, and without a match
// the slot keeps its face.
int font_slot_find_face(const char* name) {
    if (!name) return 0;
    for (int32_t i = 0; i < g_font_count; ++i) {
        if (g_font_names[size_t(i)] == name) {
            g_font_slot_face[g_font_slot_current] = i;
            return 1;
        }
    }
    return 0;
}

int32_t font_slot_face() { return g_font_slot_face[g_font_slot_current]; }

const char* font_slot_face_name() { return font_name_at(font_slot_face()); }

uint8_t font_slot_pitch() {
    int32_t i = font_slot_face();
    // With no face listed the backend still draws a substitute; measure it by its ink.
    return (i >= 0 && i < g_font_count) ? g_font_pitch[size_t(i)] : 1;
}

// The pointer holds only until the face list is next rebuilt.
const char* font_name_at(int32_t index) {
    return (index >= 0 && index < g_font_count) ? g_font_names[size_t(index)].c_str() : "";
}

uint8_t font_is_non_japanese(int32_t index) {
    return (index >= 0 && index < g_font_count) ? g_font_non_japanese[size_t(index)] : 1;
}

int32_t font_count() { return g_font_count; }

// The key leaves out n because glyph_render derives it from size.
int glyph_font_prepare(int32_t size, int32_t height, uint8_t bold, int32_t font_height, int32_t n) {
    GlyphCache& c = current_cache();
    const int32_t face = font_slot_face();
    if (c.font && c.size == size && c.height == height && c.font_height == font_height && c.face == face &&
        c.bold == bold)
        return 0;
    cache_reset(c);
    try {
        c.cell.assign(size_t(n) * size_t(n) / 8, 0xFF);
    } catch (const std::bad_alloc&) {
        cache_reset(c);
        err_report(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    c.n = n;
    c.font = g_font_backend ? g_font_backend->open_face(font_slot_face_name(), font_height, bold) : nullptr;
    if (!c.font) {
        // The key stays invalid so that the next character tries again instead of
        // drawing with no font.
        cache_reset(c);
        err_report(ERR_FONT_CREATE, 1);
        return -1;
    }
    // The key is written only once the font is open, so a failed attempt never passes for a match.
    c.size = size;
    c.height = height;
    c.font_height = font_height;
    c.face = face;
    c.bold = bold;
    return 1;
}

int glyph_render(const char* ch, int32_t size, int32_t height, int32_t bold, uint8_t smooth, int32_t* width,
                 int32_t* out_height) {
    *width = 0;
    *out_height = 0;
    // The cell table covers the sizes the text style keeps; anything else has no cell.
    if (!ch || size < 0 || size > 256) return 0;
    const int32_t n = g_glyph_cell_size[size];
    // Smooth text is drawn four times larger, size 24 at 96, and each 4 x 4 block becomes one
    // pixel's coverage. As part of the key, this height also forces a rebuild when smoothing is
    // switched.
    const int32_t font_height = smooth == 1 ? 4 * size : size;
    if (glyph_font_prepare(size, height, uint8_t(bold ? 1 : 0), font_height, n) < 0) return 0;

    GlyphCache& c = current_cache();
    if (c.cell.empty()) return 0;  // a size whose cell is empty draws nothing
    // The cell is kept from one character to the next, so it is filled with background again
    // before drawing.
    std::memset(c.cell.data(), 0xFF, c.cell.size());
    const int len = sjis_char_len(ch);
    g_font_backend->draw(c.font, ch, len, c.cell.data(), n);

    switch (font_slot_pitch()) {
        case 1: {
            // Rightmost ink column and topmost ink row over the whole cell.
            int32_t col = 0, row = -1;
            const int32_t row_bytes = n / 8;
            for (int32_t y = 0; y < n; ++y) {
                const uint8_t* p = c.cell.data() + size_t(y) * size_t(row_bytes);
                // Scanning from the right, the first byte with ink settles the row. The lowest ink
                // bit is the rightmost pixel: byte 3 holding 0xF7 gives ink 0x08 and column 24 + 7
                // - 3 = 28, hence a width of 28 / 4 + 4 = 11 if size allows.
                for (int32_t bx = row_bytes - 1; bx >= 0; --bx) {
                    unsigned ink = unsigned(~p[bx]) & 0xFFu;
                    if (!ink) continue;
                    if (row < 0) row = y;
                    col = std::max(col, bx * 8 + 7 - std::countr_zero(ink));
                    break;
                }
            }
            // Counts from the top ink row to the cell's bottom, not to the last ink row. A blank
            // character has column 0 and no rows, so it measures at most 4 by 4.
            const int32_t rows = row < 0 ? 0 : n - row;
            // Divided by 4 also for a 1x cell: 1-bit text keeps the narrow advances scripts are laid out for.
            *width = std::min(size, col / 4 + 4);
            *out_height = std::min(height, rows / 4 + 4);
            break;
        }
        // Two-byte characters take the full size, single-byte ones half of it rounded down: 25
        // gives 12.
        case 0:
            *width = len == 2 ? size : size / 2;
            *out_height = height;
            break;
        default:
            *width = std::min(size, 4);
            *out_height = std::min(height, 4);
            break;
    }
    return 0;
}
