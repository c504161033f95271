// Loading animation sequence files: fixtures written word by word from the file layout,
// with every part scrambled through the one mask table, and corrupt tables refused
// before anything is changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "graphics/attr.h"
#include "imaging/anim.h"
#include "imaging/anim_mask.h"
#include "tools/animwriter/anim_writer.h"
#include "tests/support/recording_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the word least significant byte first by shifting, so the fixture's layout does not
// depend on the host's byte order. 0x11223344 becomes 44 33 22 11.
void put32(Bytes& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
// Overwrites a word that is already in the buffer, in the same byte order as put32. The checked
// at() throws if the fixture was not resized first, instead of writing outside it.
void set32(Bytes& b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) b.at(at + k) = uint8_t(v >> (8 * k));
}

struct Part {
    Bytes jpeg;
    Bytes alpha;
};

// Header words 0-7, the three tables, then each frame's JPEG part and its alpha part,
// each byte j of a part XORed with the mask of j's low four bits.
Bytes sequence(const std::vector<Part>& parts, uint32_t alpha_word, uint32_t i1 = 0, uint32_t i2 = 0,
               uint32_t i3 = 0) {
    const uint32_t n = uint32_t(parts.size());
    Bytes b;
    put32(b, 0x11111111);  // words 0, 1 are not read
    put32(b, 0x22222222);
    put32(b, n);
    put32(b, alpha_word);
    put32(b, i1);
    put32(b, i2);
    put32(b, i3);
    put32(b, 0x77777777);
    const size_t table = b.size();
    // The zeroed tables, three words per frame, are reserved before any part is appended, so
    // b.size() can serve directly as a part's file offset in the loop below.
    b.resize(table + 12 * n);
    for (uint32_t i = 0; i < n; ++i) {
        // The offset has to be taken before this frame's bytes are pushed. Only the JPEG part gets
        // one: the alpha part is found at offset plus JPEG length.
        set32(b, table + 4 * i, uint32_t(b.size()));
        set32(b, table + 4 * (n + i), uint32_t(parts[i].jpeg.size()));
        set32(b, table + 4 * (2 * n + i), uint32_t(parts[i].alpha.size()));
        for (size_t j = 0; j < parts[i].jpeg.size(); ++j) b.push_back(parts[i].jpeg[j] ^ k_anim_mask[j % 16]);
        for (size_t j = 0; j < parts[i].alpha.size(); ++j) b.push_back(parts[i].alpha[j] ^ k_anim_mask[j % 16]);
    }
    return b;
}

Bytes counting(size_t n, uint8_t from) {
    Bytes b(n);
    for (size_t j = 0; j < n; ++j) b[j] = uint8_t(from + j);
    return b;
}

// Allocates at least one byte, because malloc(0) may return null. The tests hand the copy to
// anim_attach and do not free it themselves, whether the call succeeds or returns -1.
uint8_t* heap_copy(const Bytes& b) {
    auto* p = static_cast<uint8_t*>(std::malloc(b.size() ? b.size() : 1));
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    return p;
}

// Fixture holding one bare layer record. Tests build a file with sequence(), pass it through
// attach() and inspect the result with seq(), while refusal_ keeps the exact message that a
// rejected file must produce.
class Anim : public testing::Test {
protected:
    RecordingUiScope ui_;
    ObjAttr attr_{};
    std::string refusal_;

    void SetUp() override {
        // The refusal a sequence file gets: the unreadable-file report with its name.
        err_reset_state();
        // Producing the expected text through the real reporter keeps the comparison independent
        // of its wording. The reset that follows stops this report from counting as one raised by
        // the test.
        err_report_fmt(ERR_FILE_READ, 1, "seq\\a.anm");
        refusal_ = g_err_message;
        err_reset_state();
    }
    void TearDown() override {
        anim_free_record(&attr_);
        err_reset_state();
    }
    // The name must stay the same as the one used in SetUp, since a refused file's message is
    // compared with refusal_ as a whole.
    int attach(const Bytes& b) { return anim_attach(&attr_, heap_copy(b), b.size(), "seq\\a.anm"); }
    AnimSeq* seq() { return static_cast<AnimSeq*>(attr_.anim_seq); }
};

TEST_F(Anim, PartsAreUnscrambledInPlaceEachFromTheFirstMask) {
    // 40 bytes: the 16 masks twice, then the first 8; the alpha part starts again at mask 0.
    const Part p{counting(40, 0x10), counting(20, 0x80)};
    // The second frame has no alpha part, so its table length must read 0 and its JPEG bytes must
    // still be found right after the first frame's 60 bytes.
    const Part q{counting(3, 0x40), {}};
    ASSERT_EQ(attach(sequence({p, q}, 1, 7, 8, 9)), 0) << g_err_message;
    AnimSeq* s = seq();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->alpha, 1);
    EXPECT_EQ(s->info1, 7);
    EXPECT_EQ(s->info2, 8);
    EXPECT_EQ(s->info3, 9);
    const uint32_t off0 = anim_word(s->offsets, 0);
    // 32 header bytes plus three tables of two 4-byte words, 24 bytes, put the first part at 56.
    // The second follows at 56 + 40 + 20 = 116.
    EXPECT_EQ(off0, 32u + 24u);
    EXPECT_EQ(anim_word(s->jpeg_sizes, 0), 40u);
    EXPECT_EQ(anim_word(s->alpha_sizes, 0), 20u);
    EXPECT_EQ(anim_word(s->alpha_sizes, 1), 0u);
    EXPECT_EQ(Bytes(s->file + off0, s->file + off0 + 40), p.jpeg);
    // Starts at byte 40 of the frame, where 40 % 16 is 8. A mask index that ran on from the JPEG
    // part would give wrong bytes here.
    EXPECT_EQ(Bytes(s->file + off0 + 40, s->file + off0 + 60), p.alpha);
    const uint32_t off1 = anim_word(s->offsets, 1);
    EXPECT_EQ(off1, off0 + 60);
    EXPECT_EQ(Bytes(s->file + off1, s->file + off1 + 3), q.jpeg);
}

// With no frames the tables take no space and the file is just its 32 header bytes. The info word
// shows that the header is still read.
TEST_F(Anim, AnEmptySequenceLoadsWithCountZero) {
    ASSERT_EQ(attach(sequence({}, 0, 1, 2, 3)), 0) << g_err_message;
    ASSERT_NE(seq(), nullptr);
    EXPECT_EQ(seq()->count, 0);
    EXPECT_EQ(seq()->info3, 3);
}

TEST_F(Anim, ANewSequenceReplacesTheOld) {
    ASSERT_EQ(attach(sequence({Part{counting(5, 1), {}}}, 0)), 0);
    // Attached without freeing the first sequence, so replacing it is left to anim_attach. Both
    // the count and the alpha word change, which tells the two sequences apart.
    ASSERT_EQ(attach(sequence({Part{counting(5, 1), {}}, Part{counting(6, 2), {}}}, 2)), 0);
    EXPECT_EQ(seq()->count, 2);
    EXPECT_EQ(seq()->alpha, 2);
    anim_free_record(&attr_);
    EXPECT_EQ(attr_.anim_seq, nullptr);
    anim_free_record(&attr_);  // nothing left to free
}

TEST_F(Anim, CorruptTablesAreRefusedAndTheOldSequenceKept) {
    const Bytes good = sequence({Part{counting(40, 0), counting(10, 0)}, Part{counting(8, 0), {}}}, 1);
    // Byte positions in the good file: the count is word 2, the tables start after eight words.
    // The parts begin at 56, frame 1 at 56 + 40 + 10 = 106, and the file ends at 114. Each case
    // below edits its own copy, so good stays intact for the final check.
    const size_t n_at = 8, table = 32, n = 2;
    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than the header", Bytes(good.begin(), good.begin() + 20)});
    {
        Bytes b = good;
        // Tables for 1000 frames would need 32 + 12000 bytes, far more than the 114 present.
        set32(b, n_at, 1000);
        cases.push_back({"count too large for the file", b});
    }
    {
        Bytes b = good;
        // Besides being negative as a signed number, this count times 12 is 0 in 32 bits, so a
        // narrow size calculation would see no tables at all.
        set32(b, n_at, 0x80000000u);
        cases.push_back({"negative count", b});
    }
    {
        Bytes b = good;
        // Three times this count is 0x100000002, which leaves 2 in 32 bits. The tables would then
        // seem to need only 8 bytes and fit.
        set32(b, n_at, 0x55555556u);  // 3n words wrap in 32 bits
        cases.push_back({"count whose tables wrap", b});
    }
    {
        Bytes b = good;
        // Frame 1 still has 8 JPEG bytes, so starting at 114 puts all of them beyond the end.
        set32(b, table + 4, uint32_t(b.size()));
        cases.push_back({"offset at the end", b});
    }
    {
        Bytes b = good;
        set32(b, table + 4, 0xFFFFFFF0u);
        cases.push_back({"offset that wraps", b});
    }
    {
        Bytes b = good;
        // Frame 1 starts at 106, so 9 bytes would end at 115, one past the end.
        set32(b, table + 4 * n + 4, 9);
        cases.push_back({"JPEG length past the end", b});
    }
    {
        Bytes b = good;
        // In 32 bits 56 + 0xFFFFFFFF gives 55, which would look like a valid end.
        set32(b, table + 4 * n, 0xFFFFFFFFu);
        cases.push_back({"JPEG length that wraps", b});
    }
    {
        Bytes b = good;
        // Frame 1's JPEG part ends exactly at 114, so a single alpha byte already lies outside the
        // file.
        set32(b, table + 8 * n + 4, 1);
        cases.push_back({"alpha part running off the end", b});
    }
    {
        Bytes b = good;
        // Frame 0 would cover bytes 8 to 57. As parts are unscrambled in place, that would rewrite
        // the count and the tables still being used.
        set32(b, table, 8);
        cases.push_back({"part over the tables", b});
    }
    {
        Bytes b = good;
        set32(b, table + 4, 8);
        set32(b, table + 4 * n + 4, 0);
        // The four alpha bytes would land on the count word at 8 to 11. An empty JPEG part must
        // not exempt the frame from the check on where its alpha part lies.
        set32(b, table + 8 * n + 4, 4);
        cases.push_back({"alpha part over the header after an empty JPEG part", b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        anim_free_record(&attr_);
        // Every case starts from a fresh sequence whose info word is 42, so that value afterwards
        // proves the refused file replaced nothing.
        ASSERT_EQ(attach(sequence({Part{counting(4, 9), {}}}, 0, 42)), 0);
        err_reset_state();
        // An assertion, so a table that the check wrongly accepts is not passed on to be
        // unscrambled.
        ASSERT_FALSE(anim_check(c.file.data(), c.file.size()));
        EXPECT_EQ(attach(c.file), -1);
        EXPECT_EQ(std::string(g_err_message), refusal_);
        EXPECT_TRUE(g_err_fatal_reported.load());
        ASSERT_NE(seq(), nullptr);
        EXPECT_EQ(seq()->info1, 42) << "the old sequence stays";
    }
    err_reset_state();
    // The same file without an edit must pass, which ties each refusal above to the single change
    // made for it.
    EXPECT_TRUE(anim_check(good.data(), good.size()));
    EXPECT_EQ(attach(good), 0) << "the unaltered file loads";
    EXPECT_FALSE(g_err_fatal_reported.load());
}

}  // namespace

// Frames shown on a layer: fixtures from the sequence writer.
namespace {

// Compares the four bytes separately, alpha included, because JPEG is lossy. A difference of 4
// passes and 5 fails; the conversion to int keeps a negative difference from wrapping.
bool near(uint32_t got, uint32_t want) {
    for (int s = 0; s < 32; s += 8) {
        const int d = int((got >> s) & 0xFF) - int((want >> s) & 0xFF);
        if (d < -4 || d > 4) return false;
    }
    return true;
}

// Adds a node whose payload is the fixture's record, so that anim_show_frame writes into the same
// attr_ the assertions read.
class AnimFrames : public Anim {
protected:
    ObjNode node_{};

    void SetUp() override {
        Anim::SetUp();
        attr_.width = attr_.height = 1;  // a new record: 1 x 1 without pixels
        node_.payload = &attr_;
    }
    void TearDown() override {
        std::free(attr_.base_pixels);
        if (attr_.xform_pixels != attr_.base_pixels) std::free(attr_.xform_pixels);
        Anim::TearDown();
    }
    // Rows are packed at width * 4 bytes. Bytes B, G, R, A combine to 0xAARRGGBB: at width 8,
    // px(3, 5) reads from byte (5 * 8 + 3) * 4 = 172.
    uint32_t px(int x, int y) const {
        const uint8_t* p = attr_.pixels + (size_t(y) * size_t(attr_.width) + size_t(x)) * 4;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    int load(const AnimBytes& b) { return anim_attach(&attr_, heap_copy(b), b.size(), "seq\\a.anm"); }
};

// Samples are in R, G, B order, so k_red is expected back as 0xFFFA0A0A.
const uint8_t k_red[3] = {250, 10, 10}, k_green[3] = {10, 250, 10}, k_blue[3] = {10, 10, 250};
const uint8_t k_grey[1] = {128}, k_alpha[1] = {64};

TEST_F(AnimFrames, FrameNumbersAreClampedToTheSequence) {
    ASSERT_EQ(load(anim_test_sequence({{anim_test_jpeg(8, 8, 3, k_red), {}},
                                       {anim_test_jpeg(8, 8, 3, k_green), {}},
                                       {anim_test_jpeg(8, 8, 3, k_blue), {}}},
                                      0)),
              0);
    // -5 becomes frame 0 and 6 becomes frame 2. Neighbouring cases differ in colour, so a call
    // that left the previous image in place would fail.
    struct Case {
        int32_t frame;
        uint32_t colour;
    } cases[] = {{1, 0xFF0AFA0A}, {-5, 0xFFFA0A0A}, {3 + 3, 0xFF0A0AFA}, {0, 0xFFFA0A0A}, {2, 0xFF0A0AFA}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        anim_show_frame(&node_, c.frame);
        ASSERT_NE(attr_.pixels, nullptr) << "a new leaf gets pixels";
        EXPECT_EQ(attr_.width, 8);
        EXPECT_EQ(attr_.height, 8);
        EXPECT_TRUE(near(px(3, 5), c.colour)) << std::hex << px(3, 5);
    }
    EXPECT_EQ(attr_.has_alpha, 0);
}

TEST_F(AnimFrames, TheAlphaWordDecidesAlphaAndTheLayersAlphaMark) {
    for (uint32_t word : {0u, 1u, 2u}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(load(anim_test_sequence({{anim_test_jpeg(6, 4, 3, k_red), anim_test_jpeg(6, 4, 1, k_alpha)}}, word)),
                  0);
        // 7 is neither expected result, so the mark must really be written when the frame is
        // shown.
        attr_.has_alpha = 7;
        anim_show_frame(&node_, 0);
        // Word 2 still applies the alpha part to the pixels, as the next check shows, but only
        // word 1 sets the mark.
        EXPECT_EQ(attr_.has_alpha, word == 1 ? 1 : 0);
        EXPECT_TRUE(near(px(5, 3), word ? 0x40FA0A0Au : 0xFFFA0A0Au)) << std::hex << px(5, 3);
    }
}

TEST_F(AnimFrames, AGreyPartGivesOpaqueGreyAndAnotherSizeReallocates) {
    ASSERT_EQ(load(anim_test_sequence({{anim_test_jpeg(4, 4, 3, k_red), {}}, {anim_test_jpeg(16, 3, 1, k_grey), {}}},
                                      0)),
              0);
    anim_show_frame(&node_, 0);
    const PixelBuf* first = attr_.pixels;
    anim_show_frame(&node_, 0);
    EXPECT_EQ(attr_.pixels, first) << "a frame of the layer's size decodes in place";
    anim_show_frame(&node_, 1);
    EXPECT_EQ(attr_.width, 16);
    EXPECT_EQ(attr_.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; x += 5) EXPECT_TRUE(near(px(x, y), 0xFF808080u)) << x << "," << y;
}

TEST_F(AnimFrames, BrokenPartsLeaveTheDecoderUsableAndEmptySequencesDoNothing) {
    AnimBytes cut = anim_test_jpeg(8, 8, 3, k_green);
    cut.resize(cut.size() / 2);
    // Frame 0 is not a JPEG at all, frame 1 stops halfway and has a one-byte alpha part, and frame
    // 2 is whole. Decoding them in this order shows that neither failure spoils the next decode.
    ASSERT_EQ(load(anim_test_sequence({{AnimBytes{1, 2, 3}, {}}, {cut, AnimBytes{9}}, {anim_test_jpeg(8, 8, 3, k_blue), {}}},
                                      1)),
              0);
    const AnimSeq* s = seq();
    EXPECT_EQ(anim_decode_jpeg(s->file + anim_word(s->offsets, 0), 3, &node_), -2);
    anim_show_frame(&node_, 1);  // a cut part decodes as far as it goes
    anim_show_frame(&node_, 2);
    EXPECT_TRUE(near(px(1, 1), 0xFF0A0AFA)) << std::hex << px(1, 1);

    ASSERT_EQ(load(anim_test_sequence({}, 1)), 0);
    const PixelBuf* before = attr_.pixels;
    // Clamping has no valid frame to settle on here, so the layer must keep its buffer and no
    // error may be raised.
    anim_show_frame(&node_, 0);
    EXPECT_EQ(attr_.pixels, before);
    EXPECT_FALSE(g_err_fatal_reported.load());
}

TEST_F(AnimFrames, EmptyFramesLoadWhereverTheirOffsetPoints) {
    // Nothing is read for a frame without bytes: its offset may point into the header or
    // past the file's end. Showing it leaves the last frame on the layer.
    AnimBytes b = anim_test_sequence({{anim_test_jpeg(4, 4, 3, k_red), {}}, {{}, {}}, {{}, {}}}, 1);
    const size_t table = 32;
    // Offset 8 is refused in the corrupt-table test, where the frame has alpha bytes. Here both
    // lengths are 0, so the same value must be accepted.
    set32(b, table + 4, 8);
    set32(b, table + 8, 0xFFFFFFF0u);
    ASSERT_TRUE(anim_check(b.data(), b.size()));
    ASSERT_EQ(load(b), 0) << g_err_message;
    EXPECT_FALSE(g_err_fatal_reported.load());
    for (int32_t frame : {0, 1, 2}) {
        SCOPED_TRACE(frame);
        anim_show_frame(&node_, frame);
        ASSERT_EQ(attr_.width, 4);
        // Forcing the alpha byte to 255 leaves only the colours to be compared.
        EXPECT_TRUE(near(px(2, 2) | 0xFF000000u, 0xFFFA0A0Au)) << std::hex << px(2, 2);
    }
    EXPECT_EQ(Bytes(seq()->file, seq()->file + table), Bytes(b.begin(), b.begin() + table)) << "the header is not unscrambled";
    EXPECT_FALSE(g_err_fatal_reported.load());
}

TEST_F(AnimFrames, AFrameWiderThanTheLimitIsRefusedBeforeDecoding) {
    // The order matters: the accepted 8192-wide image is what the layer must still hold after 8193
    // is refused.
    struct Case {
        int w;
        int result;
    } cases[] = {{8192, 0}, {8193, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        err_reset_state();
        // Clears the recorded calls so that the box count belongs to this width alone.
        ui_.ui().calls.clear();
        const AnimBytes wide = anim_test_jpeg(c.w, 1, 1, k_grey);
        EXPECT_EQ(anim_decode_jpeg(wide.data(), wide.size(), &node_), c.result);
        const auto boxes = ui_.ui().calls_of(UI_MESSAGE_BOX);
        if (c.result == 0) {
            EXPECT_EQ(attr_.width, c.w);
            EXPECT_TRUE(boxes.empty());
            EXPECT_FALSE(g_err_fatal_reported.load());
            continue;
        }
        EXPECT_EQ(attr_.width, 8192) << "the layer keeps its image";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find("X=8193, Y=1"), std::string::npos) << boxes[0].text;
        EXPECT_TRUE(g_err_fatal_reported.load());
        // The kept decompressor still reads the next frame.
        err_reset_state();
        const AnimBytes small = anim_test_jpeg(3, 2, 3, k_blue);
        EXPECT_EQ(anim_decode_jpeg(small.data(), small.size(), &node_), 0);
        EXPECT_TRUE(near(px(2, 1), 0xFF0A0AFA)) << std::hex << px(2, 1);
    }
}

TEST_F(AnimFrames, EachPixelTakesItsOwnAlphaAcrossTheRow) {
    // 37 columns: two blocks of sixteen and a tail of five, alpha rising by 6 a column.
    constexpr int w = 37, h = 3;
    // The largest value is 20 + 6 * 36 = 236, so the ramp never wraps in a byte.
    std::vector<uint8_t> ramp(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp[size_t(y) * w + x] = uint8_t(20 + 6 * x);
    ASSERT_EQ(load(anim_test_sequence({{anim_test_jpeg(w, h, 3, k_green), anim_jpeg_of(ramp.data(), w, h, 1, 100)}}, 1)),
              0);
    anim_show_frame(&node_, 0);
    ASSERT_EQ(attr_.width, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = px(x, y);
            // Columns are 6 apart, twice the tolerance, so alpha taken from a neighbouring column
            // shows up, as at column 16 where 116 is expected and column 15 has 110.
            EXPECT_NEAR(int(p >> 24), 20 + 6 * x, 3) << x << "," << y;
            EXPECT_TRUE(near(p | 0xFF000000u, 0xFF0AFA0Au)) << std::hex << p << " at " << std::dec << x << "," << y;
        }
}

}  // namespace
