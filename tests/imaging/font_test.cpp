#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/quit.h"
#include "imaging/font.h"
#include "tests/support/fake_font.h"

namespace {

struct FontFixture : ::testing::Test {
    FakeFontScope fake;
    void build(std::vector<FakeFace> faces) {
        fake_font().faces = std::move(faces);
        font_list_build();
    }
    void TearDown() override { g_quit.store(0); }
};

bool all_background(const GlyphCache& c) {
    for (uint8_t b : c.cell)
        if (b != 0xFF) return false;
    return true;
}

}  // namespace

TEST_F(FontFixture, TablesAtStartUp) {
    build({});
    struct { int size, n; } cells[] = {{0, 64}, {20, 128}, {256, 1088}, {7, 64}, {8, 96}};
    for (auto c : cells) EXPECT_EQ(g_glyph_cell_size[c.size], c.n) << "size " << c.size;

    struct { int byte, ink; } nibbles[] = {{0x00, 0x0404}, {0xFF, 0}, {0x0F, 0x0400}, {0xF0, 0x0004}, {0x7E, 0x0101}};
    for (auto c : nibbles) EXPECT_EQ(g_nibble_ink_table[c.byte], c.ink) << "byte " << c.byte;

    struct { int count, level; } ramp[] = {{0, 0}, {1, 18}, {14, 252}, {15, 255}, {16, 255}};
    for (auto c : ramp) EXPECT_EQ(g_coverage_ramp[c.count], c.level) << "count " << c.count;

    for (int s = 0; s < FONT_SLOTS; ++s) {
        EXPECT_EQ(g_text_styles[s].size, 20);
        EXPECT_EQ(g_text_styles[s].gradient, 1);
        EXPECT_EQ(g_text_styles[s].smooth, 1);
        EXPECT_EQ(g_text_styles[s].colour1, 0xFFFFFFu);
    }
}

TEST_F(FontFixture, DefaultFaceFallbacks) {
    struct Case {
        std::vector<std::string> names;
        int32_t want;
    } cases[] = {
        {{"Arial", "ＭＳ 明朝", "ＭＳ ゴシック"}, 2},
        {{"ＭＳ 明朝", "標準ゴシック", "ＭＳ Ｐゴシック"}, 1},  // 標準ゴシック comes before the others
        {{"標準明朝", "ＭＳ Ｐゴシック"}, 1},
        {{"Arial", "ＭＳ 明朝"}, 1},
        {{"Arial", "ＭＳ Ｐ明朝", "Courier"}, 0},  // none of the five
        {{}, 0},
    };
    for (const Case& c : cases) {
        std::vector<FakeFace> faces;
        for (const auto& n : c.names) faces.push_back({n, 0, 1});
        build(faces);
        for (int s = 0; s < FONT_SLOTS; ++s) EXPECT_EQ(g_font_slot_face[s], c.want) << c.names.size();
        EXPECT_EQ(g_font_slot_current, 0);
    }
}

TEST_F(FontFixture, EmptyListNeverReadsAFace) {
    build({});
    EXPECT_EQ(font_count(), 0);
    EXPECT_STREQ(font_slot_face_name(), "");
    EXPECT_STREQ(font_name_at(0), "");
    EXPECT_EQ(font_slot_set_face(0), 0);
    EXPECT_EQ(font_slot_find_face("ＭＳ ゴシック"), 0);
    // The backend still gets asked for a substitute under an empty name.
    int32_t w = -1, h = -1;
    glyph_render("A", 20, 20, 0, 1, &w, &h);
    EXPECT_EQ(fake_font().opens, 1);
    EXPECT_EQ(fake_font().last_name, "");
    EXPECT_EQ(w, 13);  // ink measured: the block is 40 wide in the 4x cell
}

TEST_F(FontFixture, FaceListLookupsAndPitchClasses) {
    build({{"Dup", 1, 0}, {"Fixed", 0, 1}, {"Dup", 0, 2}, {"Odd", 1, 3}, {"Dup", 1, 2}});
    EXPECT_EQ(font_count(), 5);
    EXPECT_EQ(font_slot_find_face("Dup"), 1);
    EXPECT_EQ(font_slot_face(), 0);  // the first of three
    EXPECT_EQ(font_slot_find_face("dup"), 0);  // byte for byte

    const uint8_t want_class[] = {1, 0, 1, 255, 1};
    const uint8_t want_non_japanese[] = {1, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_font_pitch[size_t(i)], want_class[i]) << i;
        EXPECT_EQ(font_is_non_japanese(i), want_non_japanese[i]) << i;
    }

    struct { int32_t index; int ok; int32_t face_after; } sets[] = {{3, 1, 3}, {-1, 0, 3}, {5, 0, 3}, {4, 1, 4}};
    for (auto s : sets) {
        EXPECT_EQ(font_slot_set_face(s.index), s.ok) << s.index;
        EXPECT_EQ(font_slot_face(), s.face_after);
    }
    EXPECT_EQ(font_slot_pitch(), 1);
    font_slot_select(3);
    EXPECT_EQ(font_slot_face(), 0);  // each slot has its own face
    font_slot_select(8);             // no such slot: stays
    EXPECT_EQ(g_font_slot_current, 3);
    font_slot_select(0);
}

TEST_F(FontFixture, UnchangedKeyDoesNotRebuild) {
    build({{"A", 0, 2}, {"B", 0, 2}});
    int32_t w, h;
    struct Step {
        int32_t slot, size, height, bold;
        uint8_t smooth;
        int32_t face;
        int opens;  // total after the step
    } steps[] = {
        {0, 20, 20, 0, 1, 0, 1}, {0, 20, 20, 0, 1, 0, 1},  // same key
        {0, 20, 24, 0, 1, 0, 2},                           // height alone remakes
        {0, 20, 24, 1, 1, 0, 3},                           // bold
        {0, 20, 24, 1, 0, 0, 4},                           // 1-bit: font height changes
        {0, 20, 24, 1, 0, 1, 5},                           // face
        {1, 20, 24, 1, 0, 1, 6},                           // another slot has its own cell
        {0, 20, 24, 1, 0, 1, 6},                           // slot 0 still holds its own
        {0, 20, 24, 1, 2, 1, 6},                           // smooth 2 draws 1-bit too
    };
    for (const Step& s : steps) {
        font_slot_select(s.slot);
        font_slot_set_face(s.face);
        glyph_render("A", s.size, s.height, s.bold, s.smooth, &w, &h);
        EXPECT_EQ(fake_font().opens, s.opens) << "slot " << s.slot << " height " << s.height;
    }
    EXPECT_EQ(fake_font().last_height, 20);  // the 1-bit font is size pixels high
    EXPECT_EQ(fake_font().last_bold, 1);
    EXPECT_EQ(fake_font().last_name, "B");
    EXPECT_EQ(fake_font().draws, 9);
    glyph_render("A", 20, 24, 0, 1, &w, &h);
    EXPECT_EQ(fake_font().last_height, 80);  // smooth: four times the size
    EXPECT_EQ(g_glyph_cache[0].n, 128);
    font_slot_select(0);
}

TEST_F(FontFixture, FailedFontGivesZeroAndTriesAgain) {
    build({{"A", 0, 2}});
    fake_font().fail_open = true;
    int32_t w = -1, h = -1;
    glyph_render("A", 20, 20, 0, 1, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(g_quit.load(), 1);  // reported as fatal
    EXPECT_EQ(fake_font().draws, 0);
    g_quit.store(0);
    fake_font().fail_open = false;
    glyph_render("A", 20, 20, 0, 1, &w, &h);
    EXPECT_EQ(fake_font().opens, 2);
    EXPECT_EQ(w, 13);
}

TEST_F(FontFixture, MeasuredWidths) {
    // Faces: class 1 (variable), class 0 (fixed), class 255.
    build({{"P", 0, 2}, {"F", 0, 1}, {"X", 0, 3}});
    struct Case {
        int32_t face;
        const char* text;
        int32_t size, height;
        uint8_t smooth;
        bool ink;  // the fake's default block, or nothing
        int32_t w, h;
    } cases[] = {
        // Block h/2 = 40 wide in a 4x cell of 128: rightmost ink column 39 -> 39/4+4 = 13.
        {0, "A", 20, 20, 1, true, 13, 20},
        {0, "\x82\xA0", 20, 20, 1, true, 20, 20},  // 80 wide: 79/4+4 = 23, capped at size
        // The 1x cell is divided by 4 as well: block 10 wide -> 9/4+4 = 6.
        {0, "A", 20, 20, 0, true, 6, 20},
        // Ink from row 0 of 128: 128/4+4 = 36 rows, held to the height.
        {0, "A", 20, 40, 1, true, 13, 36},
        {0, "A", 20, 30, 1, false, 4, 4},  // no ink
        {0, "A", 2, 30, 1, false, 2, 4},
        {1, "A", 20, 30, 1, true, 10, 30},
        {1, "\x82\xA0", 20, 30, 1, true, 20, 30},
        {1, "\x82", 20, 30, 1, true, 10, 30},  // a lead byte before the end is one byte
        {2, "\x82\xA0", 20, 30, 1, true, 4, 4},
        {0, "A", -1, 20, 1, true, 0, 0},  // no cell for such sizes
        {0, "A", 257, 20, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        font_slot_set_face(c.face);
        fake_font().paint = c.ink ? FakePaint() : FakePaint([](uint8_t*, int32_t, const char*, int32_t, int32_t) {});
        int32_t w = -1, h = -1;
        glyph_render(c.text, c.size, c.height, 0, c.smooth, &w, &h);
        EXPECT_EQ(w, c.w) << "face " << c.face << " size " << c.size << " text " << c.text;
        EXPECT_EQ(h, c.h) << "face " << c.face << " size " << c.size << " text " << c.text;
    }
}

TEST_F(FontFixture, FirstInkRowSetsTheHeightAndTheCellIsClearedEachTime) {
    build({{"P", 0, 2}});
    fake_font().paint = [](uint8_t* cell, int32_t n, const char*, int32_t, int32_t) {
        fake_font_ink_rect(cell, n, 8, 100, 4, 2);
    };
    int32_t w, h;
    glyph_render("A", 20, 30, 0, 1, &w, &h);
    EXPECT_EQ(w, 11 / 4 + 4);
    EXPECT_EQ(h, (128 - 100) / 4 + 4);
    EXPECT_FALSE(all_background(g_glyph_cache[0]));
    fake_font().paint = [](uint8_t*, int32_t, const char*, int32_t, int32_t) {};
    glyph_render("A", 20, 30, 0, 1, &w, &h);
    EXPECT_TRUE(all_background(g_glyph_cache[0]));
}

TEST_F(FontFixture, EveryListedFaceIsKeptWhateverTheCount) {
    // Faces can appear between two listings; the list holds what the backend gives each time.
    std::vector<FakeFace> faces;
    for (int i = 0; i < 300; ++i) faces.push_back({"F" + std::to_string(i), 1, 2});
    build({faces.begin(), faces.begin() + 2});
    EXPECT_EQ(font_count(), 2);
    build(faces);
    EXPECT_EQ(font_count(), 300);
    EXPECT_STREQ(font_name_at(299), "F299");
    build({{"ＭＳ 明朝", 0, 1}});
    EXPECT_EQ(font_count(), 1);
    EXPECT_STREQ(font_name_at(1), "");
}
