// The OGV decoder library behind the codec table: Theora files made at test time with
// libtheora's encoder, read through the caller's callbacks and written row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/codec_libs.h"
#include "platform/movie_yuv.h"
#include "platform/theora_lib.h"
#include "tools/movenc/movenc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Frame n: every row y holds the grey 5y + 8n, so the order of rows is visible.
void ramp(int n, int w, int h, uint8_t* bgra) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bgra + (size_t(y) * w + x) * 4;
            // The largest value these tests ask for is row 31 of frame 11, 5 * 31 + 8 * 11 = 243,
            // so the byte does not wrap and the grey grows steadily with row and frame.
            p[0] = p[1] = p[2] = uint8_t(5 * y + 8 * n);
            p[3] = 255;
        }
}

// The caller's side: the file in memory, a frame buffer of the announced size.
struct Caller {
    static inline const Bytes* file = nullptr;
    static inline std::vector<uint8_t> frame;
    static inline int32_t w = 0, h = 0, announce_result = 0, row_calls = 0, announced = 0;
    static inline bool odd_rows_missing = false;

    // Offsets count from the start of the file. The test against the end comes before the
    // subtraction, which would otherwise wrap. With 100 bytes, offset 90 and count 64 copy 10
    // bytes and return 10; offset 100 returns 0.
    static uint32_t read(const uint8_t* data, uint8_t* dst, uint32_t offset, uint32_t count) {
        if (offset >= file->size()) return 0;
        const uint32_t n = std::min<uint32_t>(count, uint32_t(file->size()) - offset);
        std::memcpy(dst, data + offset, n);
        return n;
    }
    static uint32_t size() { return uint32_t(file->size()); }
    static uint8_t* row(void*, int32_t r) {
        // Counted before a row is refused, so a count of 0 means the library never asked, not that
        // it was told no.
        ++row_calls;
        if (r < 0 || r >= h || (odd_rows_missing && r % 2 == 1)) return nullptr;
        return frame.data() + size_t(r) * size_t(w) * 4;
    }
    static int32_t frame_size(void*, int32_t width, int32_t height) {
        ++announced;
        w = width;
        h = height;
        // The 0xEE fill marks bytes nobody has written. The buffer is made even when the
        // announcement is about to fail, so a test can still look into it.
        frame.assign(size_t(width) * size_t(height) * 4, 0xEE);
        return announce_result;
    }
    // The state is static, since size() gets no context pointer, and so is shared by all the
    // tests. Reset it before loading; special settings go in after the reset or they are lost.
    static void reset(const Bytes* f) {
        file = f;
        frame.clear();
        w = h = announce_result = row_calls = announced = 0;
        odd_rows_missing = false;
    }
    static int grey(int x, int y) { return frame[(size_t(y) * w + x) * 4 + 1]; }
};

void* load(const Bytes& f, int32_t vrevers = 1) {
    Caller::reset(&f);
    void* v = theoralib_m_create();
    theoralib_m_setvrevers(v, vrevers);
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot stand in a function that
    // returns a value.
    EXPECT_EQ(theoralib_m_load(v, f.data(), Caller::read, Caller::size, nullptr, Caller::row, Caller::frame_size, 0), 1);
    return v;
}

TEST(TheoraLib, LoadAnnouncesTheSizeAndCountsTheFrames) {
    const Bytes f = mov_encode_theora(48, 32, 12, 30, ramp);
    void* v = load(f);
    EXPECT_EQ(Caller::announced, 1);
    EXPECT_EQ(Caller::w, 48);
    EXPECT_EQ(Caller::h, 32);
    EXPECT_EQ(Caller::row_calls, 0) << "no rows before a decode";
    EXPECT_EQ(theoralib_m_totalframe(v), 12);
    // 12 frames at 30 a second last 12 * 1000 / 30 = 400 milliseconds.
    EXPECT_EQ(theoralib_m_totaltime(v), 400);
    int32_t w = 0, h = 0, num = 0, den = 0;
    EXPECT_EQ(theoralib_m_info(v, &w, &h, &num, &den), 1);
    EXPECT_EQ(w * 1000 + h, 48032);
    EXPECT_EQ(num, 30);
    EXPECT_EQ(den, 1);
    theoralib_m_free(v);
}

TEST(TheoraLib, FramesGoForwardAndABackwardRequestStartsAgain) {
    const Bytes f = mov_encode_theora(32, 32, 12, 30, ramp);
    void* v = load(f);
    // Each case decodes after the one before it: forward jumps, a repeat, going back.
    const int order[] = {0, 5, 5, 2, 11, 0, 7};
    for (int n : order) {
        SCOPED_TRACE(n);
        ASSERT_EQ(theoralib_m_decodeframe(v, n), 1);
        EXPECT_EQ(theoralib_m_nowframe(v), n);
        // Lossy coding and the colour conversion move a grey a little, hence the tolerance of 6.
        // It stays below the 8 that separates neighbouring frames: row 13 of frame 5 is 105, of
        // frame 4 it is 97.
        for (int y : {0, 13, 31}) EXPECT_NEAR(Caller::grey(16, y), 5 * y + 8 * n, 6) << y;
        EXPECT_EQ(Caller::frame[3], 255) << "alpha";
    }
    EXPECT_EQ(theoralib_m_decodeframe(v, 12), 0) << "past the last frame";
    EXPECT_EQ(theoralib_m_decodeframe(v, -1), 0);
    theoralib_m_free(v);
}

TEST(TheoraLib, EveryPixelOfAnyWidthIsConvertedOnEitherPath) {
    // 36 wide: not whole blocks of 8 or 32 pixels. The scaler library's quick routine left the
    // last pixels of such rows unconverted and wrote past the end of its buffer.
    const Bytes f = mov_encode_theora(36, 20, 3, 30, ramp);
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector path" : "scaler library");
        plat_yuv420_set_fast(vector);
        void* v = load(f);
        // grey() indexes with the announced width and the alpha check with 36, so both must agree
        // before the loops run.
        ASSERT_EQ(Caller::w, 36);
        for (int n : {0, 2}) {
            ASSERT_EQ(theoralib_m_decodeframe(v, n), 1);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 36; ++x) {
                    ASSERT_NEAR(Caller::grey(x, y), 5 * y + 8 * n, 6) << x << "," << y << " frame " << n;
                    ASSERT_EQ(Caller::frame[(size_t(y) * 36 + x) * 4 + 3], 255) << x << "," << y;
                }
        }
        theoralib_m_free(v);
    }
    // The choice belongs to no handle and outlasts v, so the vector path is put back for the tests
    // that follow.
    plat_yuv420_set_fast(true);
}

TEST(TheoraLib, RowsComeOnlyFromTheCallbackInEitherOrder) {
    const Bytes f = mov_encode_theora(32, 32, 2, 30, ramp);
    struct Case {
        const char* what;
        int32_t vrevers;
        int32_t announce;
        bool odd_missing;
        int top_row_grey;  // what row 0 of the buffer holds, -1: untouched
    };
    const Case cases[] = {
        {"row 0 is the top", 1, 0, false, 0},
        {"row 0 is the bottom", 0, 0, false, 5 * 31},
        {"rows the caller has not are skipped", 1, 0, true, 0},
        {"a failed announcement asks for no row", 1, -1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Caller::reset(&f);
        // Set by hand between reset and load, because load() resets the caller and the
        // announcement would succeed again.
        Caller::announce_result = c.announce;
        void* v = theoralib_m_create();
        theoralib_m_setvrevers(v, c.vrevers);
        ASSERT_EQ(theoralib_m_load(v, f.data(), Caller::read, Caller::size, nullptr, Caller::row, Caller::frame_size, 0), 1);
        Caller::odd_rows_missing = c.odd_missing;
        EXPECT_EQ(theoralib_m_decodeframe(v, 0), 1);
        if (c.top_row_grey < 0) {
            EXPECT_EQ(Caller::row_calls, 0);
            // After a failed announcement the decode still answers 1, yet row() is not called and
            // the first pixel keeps its fill.
            EXPECT_EQ(Caller::frame[1], 0xEE);
        } else {
            EXPECT_NEAR(Caller::grey(3, 0), c.top_row_grey, 6);
        }
        if (c.odd_missing) {
            EXPECT_EQ(Caller::frame[32 * 4 + 1], 0xEE) << "row 1 untouched";
        }
        theoralib_m_free(v);
    }
}

TEST(TheoraLib, TheSoundSideReadsTheVorbisHeadersOnly) {
    const Bytes with = mov_encode_theora(16, 16, 3, 30, ramp, true);
    const Bytes without = mov_encode_theora(16, 16, 3, 30, ramp, false);
    Caller::reset(&with);
    void* a = theoralib_w_create();
    ASSERT_EQ(theoralib_w_load(a, with.data(), Caller::read, Caller::size), 1);
    int32_t ch = 0, rate = 0;
    EXPECT_EQ(theoralib_w_info(a, &ch, &rate), 1);
    EXPECT_EQ(ch, 2);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(theoralib_w_nowsample(a), 0);
    int16_t pcm[8] = {};
    // The headers are enough for the channel count and the rate, but no samples come out: the
    // request for 4 returns 0.
    EXPECT_EQ(theoralib_w_decodesample(a, pcm, 4), 0);
    // The video beside it still plays.
    void* v = load(with);
    EXPECT_EQ(theoralib_m_totalframe(v), 3);
    EXPECT_EQ(theoralib_m_decodeframe(v, 2), 1);
    theoralib_m_free(v);
    Caller::reset(&without);
    // The same handle has already loaded a stream with sound. The failed load must not leave that
    // behind, so exists has to answer 0 afterwards.
    EXPECT_EQ(theoralib_w_load(a, without.data(), Caller::read, Caller::size), 0);
    EXPECT_EQ(theoralib_w_exists(a), 0);
    theoralib_w_free(a);
}

TEST(TheoraLib, DamagedStreamsLoadNothing) {
    const Bytes good = mov_encode_theora(16, 16, 3, 30, ramp);
    std::vector<Bytes> bad = {Bytes(), Bytes(100, 0x4F), Bytes(good.begin(), good.begin() + 40)};
    Bytes flipped = good;
    // XOR with a value other than 0 changes each byte it touches. Bytes before 28 stay as encoded,
    // so this stream still starts like a good one and fails further in.
    for (size_t i = 28; i < 80 && i < flipped.size(); ++i) flipped[i] ^= 0x5A;  // the first header's body
    bad.push_back(flipped);
    for (const Bytes& f : bad) {
        Caller::reset(&f);
        void* v = theoralib_m_create();
        EXPECT_EQ(theoralib_m_load(v, f.data(), Caller::read, Caller::size, nullptr, Caller::row, Caller::frame_size, 0), 0);
        // A handle whose load failed can still be asked, answers 0 to both calls, and has to be
        // freed like a loaded one.
        EXPECT_EQ(theoralib_m_totalframe(v), 0);
        EXPECT_EQ(theoralib_m_decodeframe(v, 0), 0);
        EXPECT_EQ(Caller::row_calls, 0);
        theoralib_m_free(v);
    }
    // Null handles are answered, never followed.
    EXPECT_EQ(theoralib_m_decodeframe(nullptr, 0), 0);
    EXPECT_EQ(theoralib_w_nowsample(nullptr), 0);
    theoralib_m_free(nullptr);
}

TEST(TheoraLib, TheLibraryIsFoundByNameAndCanBeHidden) {
    const char* const names[] = {"theoralib_m_create", "theoralib_m_load", "theoralib_m_decodeframe",
                                 "theoralib_m_comment", "theoralib_w_create", "theoralib_w_nowsample",
                                 "theoralib_w_comment"};
    PlatLibrary* lib = plat_lib_load("TheoraLib.dll");
    ASSERT_NE(lib, nullptr);
    for (const char* n : names) EXPECT_NE(plat_lib_entry_named(lib, n), nullptr) << n;
    plat_lib_free(lib);
    plat_lib_hide("TheoraLib.dll", 0, nullptr);
    EXPECT_EQ(plat_lib_load("TheoraLib.dll"), nullptr);
    // Hiding is not tied to a handle, so it is undone here; otherwise later lookups of the name
    // would fail too.
    plat_lib_unhide_all();
}

}  // namespace
