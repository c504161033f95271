// The fontconfig + FreeType backend on its own: bounds of the cell, bytes it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/font.h"

namespace {

constexpr int kGuard = 256;

// An n x n cell with guard bytes on both sides.
struct Cell {
    int32_t n;
    std::vector<uint8_t> bytes;
    explicit Cell(int32_t side) : n(side), bytes(size_t(side) * side / 8 + 2 * kGuard, 0xFF) {
        std::fill(bytes.begin(), bytes.begin() + kGuard, 0xA5);
        std::fill(bytes.end() - kGuard, bytes.end(), 0xA5);
    }
    uint8_t* data() { return bytes.data() + kGuard; }
    bool guards_intact() const {
        for (int i = 0; i < kGuard; ++i)
            if (bytes[size_t(i)] != 0xA5 || bytes[bytes.size() - 1 - size_t(i)] != 0xA5) return false;
        return true;
    }
    int ink() const {
        int count = 0;
        for (size_t i = kGuard; i < bytes.size() - kGuard; ++i) count += 8 - __builtin_popcount(bytes[i]);
        return count;
    }
    int rightmost_ink() const {
        int right = -1;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (!((bytes[kGuard + size_t(y) * size_t(n / 8) + size_t(x / 8)] >> (7 - x % 8)) & 1))
                    right = std::max(right, x);
        return right;
    }
};

struct Font {
    void* f;
    Font(const char* name, int32_t height, uint8_t bold = 0) : f(plat_font_backend_real().open_face(name, height, bold)) {}
    ~Font() { plat_font_backend_real().close(f); }
    Cell draw(const char* text, int32_t len, int32_t n) {
        Cell c(n);
        plat_font_backend_real().draw(f, text, len, c.data(), n);
        return c;
    }
};

}  // namespace

TEST(FontBackend, GlyphLargerThanTheCellIsClipped) {
    Font font("ＭＳ ゴシック", 400);
    ASSERT_NE(font.f, nullptr);
    Cell c = font.draw("■", 2, 64);
    EXPECT_GT(c.ink(), 0);
    EXPECT_TRUE(c.guards_intact());
}

TEST(FontBackend, ZeroHeightDrawsNothing) {
    Font font("ＭＳ ゴシック", 0);
    ASSERT_NE(font.f, nullptr);
    Cell c = font.draw("あ", 2, 64);
    EXPECT_EQ(c.ink(), 0);
}

TEST(FontBackend, BytesAreReadAsRealCp932) {
    Font font("ＭＳ ゴシック", 40);
    ASSERT_NE(font.f, nullptr);
    // 0xB1 is a half-width kana of its own: two bytes give two characters side by side.
    Cell kana = font.draw("\xB1", 1, 96);
    Cell pair = font.draw("\xB1\x41", 2, 96);
    EXPECT_GT(kana.ink(), 0);
    EXPECT_GT(pair.rightmost_ink(), kana.rightmost_ink() + 10);
    // Bytes that are no character draw the face's glyph 0, whichever they are.
    Cell bad1 = font.draw("\x80", 1, 96);
    Cell bad2 = font.draw("\xFD", 1, 96);
    EXPECT_EQ(bad1.bytes, bad2.bytes);
    EXPECT_TRUE(bad1.guards_intact());
}

TEST(FontBackend, UnknownNameGetsASubstituteAndBoldIsHeavier) {
    Font any("NoSuchFace", 40);
    ASSERT_NE(any.f, nullptr);
    EXPECT_GT(any.draw("\x82\xA0", 2, 96).ink(), 0);
    Font regular("ＭＳ 明朝", 40), bold("ＭＳ 明朝", 40, 1);
    ASSERT_NE(bold.f, nullptr);
    EXPECT_GT(bold.draw("\x8A\xBF", 2, 96).ink(), regular.draw("\x8A\xBF", 2, 96).ink());
}
