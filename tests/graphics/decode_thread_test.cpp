// The decoder thread's hand-off, its stop, the type dispatch and the formats that decode
// nothing of their own.
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "tests/graphics/decode_fixture.h"
#include "tests/support/wait.h"

namespace {

// Makes a 1 x 1, 24-bit BMP. The low byte of the argument is stored first, as blue, so 0x102030
// becomes the bytes 30 20 10 and decodes to 0xFF102030.
Bytes tiny_bmp(uint32_t bgr) {
    Bytes b = {'B', 'M'};
    // 58 bytes in all: 14 of file header, 40 of info header and 4 of pixel data. The pixels
    // therefore start at 54.
    put32(b, 58);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, 1);
    put32(b, 1);
    put16(b, 1);
    put16(b, 24);
    // The fields so far fill 16 of the info header's 40 bytes; these six zeros are the other 24.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    b.push_back(uint8_t(bgr));
    b.push_back(uint8_t(bgr >> 8));
    b.push_back(uint8_t(bgr >> 16));
    // BMP rows are padded to a multiple of 4 bytes, and one pixel takes 3.
    b.push_back(0);
    return b;
}

using DecoderThread = DecodeTest;

TEST_F(DecoderThread, PsdIsRefusedThenAGoodImageDecodesOnAFreshLayer) {
    ObjAttr* psd = fresh();
    EXPECT_NE(decode({'8', 'B', 'P', 'S', 0, 1}, FT_PSD, psd, "pic.psd"), 0);
    EXPECT_NE(reported().find("E100220"), std::string::npos);
    EXPECT_EQ(psd->pixels, nullptr);
    EXPECT_EQ(g_quit.load(), 1);
    g_quit.store(0);  // the fatal report raised it; the thread itself stays serving
    ObjAttr* good = fresh();
    ASSERT_EQ(decode(tiny_bmp(0x102030), FT_BMP, good, "pic.bmp"), 0);
    EXPECT_EQ(px(good, 0, 0), 0xFF102030u);
    EXPECT_EQ(good->busy, 0);
    EXPECT_TRUE(img_decoder_serving());
}

TEST_F(DecoderThread, TypesWithoutADecoderDoNothingAndSucceed) {
    // The bytes are a valid BMP each time, so it is the type code that keeps them from being
    // decoded. The width of 1 is the one fresh() set.
    for (int type : {int(FT_WAV), int(FT_OGG), 0, 77}) {
        ObjAttr* a = fresh();
        EXPECT_EQ(decode(tiny_bmp(1), type, a), 0);
        EXPECT_EQ(a->pixels, nullptr);
        EXPECT_EQ(a->width, 1);
    }
}

// The dispatch follows the file-type list: every type the layer command accepts has a
// decoder of its own, every other type none.
TEST(DecoderTable, EveryFileTypeRowHasItsDecoder) {
    std::set<ImgDecoder> seen;
    for (const FileTypeRow& row : k_file_types) {
        const ImgDecoder d = img_decoder_for(row.code);
        EXPECT_EQ(d != nullptr, row.layer) << row.suffix;
        if (d) {
            // insert reports false for a decoder that an earlier row already gave.
            EXPECT_TRUE(seen.insert(d).second) << row.suffix << " shares a decoder";
        }
    }
    EXPECT_EQ(img_decoder_for(FT_BMP), img_decode_bmp);
    EXPECT_EQ(img_decoder_for(FT_PSB), img_decode_emote);
    for (int32_t code : {0, FILE_TYPE_COUNT + 1, -1, 300}) EXPECT_EQ(img_decoder_for(code), nullptr) << code;
}

TEST_F(DecoderThread, StopRefusesLaterRequestsAndReleasesTheirBytes) {
    app_stop_decoder_thread();
    EXPECT_FALSE(img_decoder_serving());
    ObjAttr* a = fresh();
    ResFile f{};
    f.size = 4;
    f.data = static_cast<uint8_t*>(std::malloc(4));
    // Called directly and not through decode, because the test has to look at f after the call.
    EXPECT_EQ(img_decode_sync("x.bmp", &f, a, FT_BMP), -1);
    EXPECT_EQ(f.data, nullptr);  // passed on and released (the leak checker watches)
    EXPECT_EQ(a->busy, 0);
    EXPECT_EQ(a->pixels, nullptr);
    // A restart serves again.
    ASSERT_EQ(app_start_decoder_thread(), 0);
    EXPECT_EQ(decode(tiny_bmp(5), FT_BMP, a), 0);
}

// A character runtime whose load can be held open, to stop the thread mid-request.
std::promise<void>* g_hold = nullptr;
// Tells the test that the decoder thread is inside held_load.
std::atomic<int> g_loads{0};
// Blocks the decoder thread until the test fulfils the promise. A promise gives out its future
// once, so each one can hold a single load.
int held_load(ObjAttr*, const uint8_t*, uint32_t) {
    g_loads.fetch_add(1);
    if (g_hold) g_hold->get_future().wait();
    return 0;
}

TEST_F(DecoderThread, StopReleasesACallerWaitingBehindABusyThread) {
    std::promise<void> hold;
    g_hold = &hold;
    g_loads = 0;
    g_img_emote_ops = {1, nullptr, held_load, nullptr, nullptr};
    ObjAttr* first = fresh();
    ObjAttr* second = fresh();
    std::thread a([&] { decode(Bytes(8, 1), FT_PSB, first); });
    // The second request must not start before this, or it could reach the thread first and find
    // it idle.
    ASSERT_TRUE(wait_until([] { return g_loads.load() != 0; })) << "waited for the first load to start";
    std::promise<int> second_result;
    std::thread b([&] {
        ResFile f{};
        f.size = 8;
        f.data = static_cast<uint8_t*>(std::calloc(1, 8));
        second_result.set_value(img_decode_sync("b.bmp", &f, second, FT_BMP));
    });
    // The stop runs on its own thread, because the load it may have to wait for is released
    // further down by this one.
    std::thread stopper([] { app_stop_decoder_thread(); });
    // Gives the second caller and the stopper time to reach their calls. A request that arrives
    // after the stop is answered with -1 as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hold.set_value();
    a.join();
    stopper.join();
    // Taking the future after the value was set is fine, since the promise keeps the result.
    auto r = second_result.get_future();
    EXPECT_EQ(r.get(), -1);  // refused, not stuck
    b.join();
    EXPECT_EQ(second->pixels, nullptr);
    // hold is a local, so the global pointer must not outlive it.
    g_hold = nullptr;
}

// The character runtime double.
struct EmoteLog {
    int released = 0, loaded = 0, scaled = 0, started = 0;
    // What em_load returns; a value other than 0 makes the decode fail.
    int answer = 0;
} g_emote;
// Its address alone matters: em_scale and em_start check that they get the pointer em_load stored.
int fake_player;
void em_release(ObjAttr*) { ++g_emote.released; }
int em_load(ObjAttr* a, const uint8_t* data, uint32_t size) {
    ++g_emote.loaded;
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(data[0], 'P');
    a->emote_player = &fake_player;
    return g_emote.answer;
}
void em_scale(void* p, double s, int32_t, int32_t) {
    EXPECT_EQ(p, &fake_player);
    EXPECT_EQ(s, 0.0);
    ++g_emote.scaled;
}
void em_start(void* p) {
    EXPECT_EQ(p, &fake_player);
    ++g_emote.started;
}

TEST_F(DecoderThread, MotionDataIsAPlaceholderWithOrWithoutTheRuntime) {
    const Bytes psb = {'P', 'S', 'B', 0, 1, 2, 3, 4};
    ObjAttr* plain = fresh();
    ASSERT_EQ(decode(psb, FT_PSB, plain), 0);  // no runtime here: a plain 2 x 2 image
    EXPECT_EQ(plain->width, 2);
    EXPECT_EQ(plain->height, 2);
    EXPECT_EQ(plain->kind, 0);
    EXPECT_EQ(px(plain, 1, 1), IMG_CLEAR_PIXEL);

    g_img_emote_ops = {1, em_release, em_load, em_scale, em_start};
    g_emote = {};
    ObjAttr* live = fresh();
    ASSERT_EQ(decode(psb, FT_PSB, live), 0);
    EXPECT_EQ(live->kind, 2);
    EXPECT_EQ(g_emote.released, 1);
    EXPECT_EQ(g_emote.loaded, 1);
    EXPECT_EQ(g_emote.scaled, 1);
    EXPECT_EQ(g_emote.started, 1);

    // Clears the counts of the good load, so started can be tested against 0 for the failing one.
    g_emote = {};
    g_emote.answer = 1;
    ObjAttr* bad = fresh();
    EXPECT_NE(decode(psb, FT_PSB, bad, "chara.psb"), 0);
    EXPECT_EQ(g_emote.started, 0);
    // The list was not emptied in this test, so one box also shows that the two good decodes made
    // none.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "E-mote 読込に失敗しました. = chara.psb");
}

TEST_F(DecoderThread, AlphaZeroRuleTouchesOnlyAlphaZeroPixels) {
    ObjAttr* a = fresh();
    ASSERT_EQ(img_set_pixels(a, 3, 1, "x"), 0);
    le_store32(a->pixels, 0x00FFFFFFu);
    // Alpha 1 is the smallest value the rule must leave alone, even though this pixel is nearly
    // invisible.
    le_store32(a->pixels + 4, 0x01000000u);
    le_store32(a->pixels + 8, 0xFF000000u);
    img_fix_zero_alpha(a);
    EXPECT_EQ(px(a, 0, 0), IMG_CLEAR_PIXEL);
    EXPECT_EQ(px(a, 1, 0), 0x01000000u);
    EXPECT_EQ(px(a, 2, 0), 0xFF000000u);
    ObjAttr* none = fresh();
    img_fix_zero_alpha(none);  // no pixels: nothing to do, nothing read
    img_fix_zero_alpha(nullptr);
}

}  // namespace
