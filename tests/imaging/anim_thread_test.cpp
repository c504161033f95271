// Sequence frames decoded on the frame thread while the decoder thread decodes JPEG
// layers: the two decompressors share no state (run under the thread sanitizer too).
#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>

#include "graphics/cg_set_pixels.h"
#include "imaging/anim.h"
#include "tests/graphics/decode_fixture.h"
#include "tools/animwriter/anim_writer.h"

namespace {

// The tolerance of 4 per byte absorbs JPEG loss and covers alpha too: 0x80 accepts 0x7C to 0x84.
bool near(uint32_t got, uint32_t want) {
    for (int s = 0; s < 32; s += 8) {
        const int d = int((got >> s) & 0xFF) - int((want >> s) & 0xFF);
        if (d < -4 || d > 4) return false;
    }
    return true;
}

using AnimThreads = DecodeTest;

TEST_F(AnimThreads, FramesAndJpegLayersDecodeSideBySide) {
    const uint8_t red[3] = {250, 10, 10}, green[3] = {10, 250, 10}, blue[3] = {10, 10, 250}, half[1] = {128};
    // Frames of another size each time, so the frame thread also reallocates the layer.
    const AnimBytes seq = anim_test_sequence(
        {{anim_test_jpeg(48, 32, 3, red), anim_test_jpeg(48, 32, 1, half)},
         {anim_test_jpeg(40, 24, 3, green), anim_test_jpeg(40, 24, 1, half)}},
        1);
    const AnimBytes layer_jpeg = anim_test_jpeg(64, 40, 3, blue);

    ObjAttr seq_attr{};
    // This record is built by hand, so the test itself releases it at the end.
    seq_attr.width = seq_attr.height = 1;
    ObjNode seq_node{};
    seq_node.payload = &seq_attr;
    auto* file = static_cast<uint8_t*>(std::malloc(seq.size()));
    std::memcpy(file, seq.data(), seq.size());
    ASSERT_EQ(anim_attach(&seq_attr, file, seq.size(), "walk.anm"), 0);

    constexpr int k_rounds = 40;
    // Both threads wait until the other has arrived, so that thread start-up time does not let one
    // loop finish before the other begins.
    std::latch start(2);
    std::atomic<int> frames_right{0};
    // Returning before the join would destroy a joinable thread, which calls std::terminate. Keep
    // ASSERT macros out of this stretch; the loops count successes instead.
    std::thread frame_thread([&] {
        start.arrive_and_wait();
        for (int i = 0; i < k_rounds; ++i) {
            anim_show_frame(&seq_node, i % 2);
            const bool even = i % 2 == 0;
            const uint32_t want = even ? 0x80FA0A0Au : 0x800AFA0Au;
            // The size is tested first, so a layer left at another size is not sampled. Point (7,
            // 5) lies inside both frames.
            if (seq_attr.width == (even ? 48 : 40) && near(px(&seq_attr, 7, 5), want)) ++frames_right;
        }
    });
    start.arrive_and_wait();
    int layers_right = 0;
    for (int i = 0; i < k_rounds; ++i) {
        // A new layer each round, so a failed decode cannot pass on the previous round's pixels.
        ObjAttr* a = fresh();
        ResFile f{};
        f.size = uint32_t(layer_jpeg.size());
        f.data = static_cast<uint8_t*>(std::malloc(f.size));
        std::memcpy(f.data, layer_jpeg.data(), f.size);
        f.type = FT_JPG;
        if (img_decode_sync("layer.jpg", &f, a, FT_JPG) == 0 && a->width == 64 && near(px(a, 33, 21), 0xFF0A0AFA))
            ++layers_right;
    }
    // Until this join the frame thread is using seq_attr, so the record may only be released
    // afterwards.
    frame_thread.join();
    EXPECT_EQ(frames_right.load(), k_rounds);
    EXPECT_EQ(layers_right, k_rounds);
    EXPECT_FALSE(g_err_fatal_reported.load()) << g_err_message;

    anim_free_record(&seq_attr);
    cg_set_pixels(&seq_attr, nullptr, 0, 0);
}

}  // namespace
