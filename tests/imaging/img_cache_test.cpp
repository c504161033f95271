// The preload ring and the image cache over image files in a scratch game folder, read
// by the file reader and decoded on the decoder thread: what is queued, what the cache
// keeps and drops, what the locator finds, and what a layer load copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/locks.h"
#include "core/quit.h"
#include "core/res.h"
#include "graphics/attr.h"
#include "graphics/img_cache.h"
#include "graphics/img_decode.h"
#include "platform/clock.h"
#include "imaging/cg.h"
#include "tests/graphics/decode_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

// A w x 1 24-bit BMP whose pixels all have colour c.
Bytes bmp(int w, uint32_t c) {
    // BMP rows are padded to a multiple of 4 bytes: width 2 needs 6 bytes and takes 8, width 3
    // needs 9 and takes 12.
    const int stride = (3 * w + 3) & ~3;
    Bytes b = {'B', 'M'};
    put32(b, uint32_t(54 + stride));
    put32(b, 0);
    // Pixel data begins after the 14-byte file header and the 40-byte info header.
    put32(b, 54);
    put32(b, 40);
    put32(b, uint32_t(w));
    put32(b, 1);
    put16(b, 1);
    put16(b, 24);
    // Zeroes the last 24 bytes of the info header; a zero compression field means plain
    // uncompressed pixels.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    Bytes row(size_t(stride), 0);
    for (int x = 0; x < w; ++x) {
        // BMP stores blue first, so colour 0x123456 begins with the byte 0x56.
        row[size_t(3 * x)] = uint8_t(c);
        row[size_t(3 * x + 1)] = uint8_t(c >> 8);
        row[size_t(3 * x + 2)] = uint8_t(c >> 16);
    }
    b.insert(b.end(), row.begin(), row.end());
    return b;
}

// Runs each test in its own scratch folder with the file and decoder threads going. The preload
// thread is not started here, so queued requests stay in the ring unless a test starts it.
class ImgCache : public testing::Test {
protected:
    RecordingUiScope ui_;
    TempDir dir_;
    std::filesystem::path old_cwd_;

    void SetUp() override {
        // The preload, reader and decoder threads share the ring and the cache under the
        // engine's locks, as they do after start-up.
        app_init_locks();
        g_quit.store(0);
        err_reset_state();
        install_code_texts();
        img_cache_reset_state();
        old_cwd_ = std::filesystem::current_path();
        // Tests name their images without a path, so the scratch folder has to be the current one
        // before anything is read.
        std::filesystem::current_path(dir_.path);
        ASSERT_EQ(app_start_file_thread(), 0);
        ASSERT_EQ(app_start_decoder_thread(), 0);
        g_image_ext_order[0] = 2;  // names without extension try .bmp
        // Connects the cache to the resource locator; located() can only report 4 through this
        // hook.
        g_res_sources.find_preloaded = img_cache_find;
    }
    void TearDown() override {
        // The preload thread goes first because its work depends on the decoder and file threads.
        // The locks go last, once no thread can still take them. Tests that never start the
        // preload thread pass through here too.
        img_preload_stop();
        app_stop_decoder_thread();
        app_stop_file_thread();
        std::filesystem::current_path(old_cwd_);
        img_cache_reset_state();
        res_reset_state();
        err_set_texts(nullptr, nullptr, 0);
        err_reset_state();
        g_quit.store(0);
        app_delete_locks();
    }
    void put(const std::string& name, const Bytes& bytes) {
        dir_.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Once the file is gone, a later success shows that the image came from the cache.
    void gone(const std::string& name) { std::filesystem::remove(std::filesystem::path(dir_.path) / name); }
    // Copies the name while holding the lock, since another thread may move or drop the entry as
    // soon as it is released. An entry without a name gives an empty string.
    static std::string name_at(int g, int i) {
        EngineLock lock(2);
        const ImgCacheEntry& e = g_img_cache[g].entries[i];
        return e.name ? e.name : "";
    }
    static int count(int g) {
        EngineLock lock(2);
        return g_img_cache[g].count;
    }
    // Where the locator finds a name: 4 the cache (bank in *bank), else its other source.
    static int located(const char* name, int* bank = nullptr) {
        ResFile rec{};
        const int r = res_locate(&rec, name, 1);
        if (bank) *bank = rec.preload_bank;
        return r;
    }
    // Leaves out the alpha byte. 0xDEAD stands for a layer without pixels and matches no colour
    // used in these tests.
    static uint32_t first_pixel(const ObjAttr* a) { return a && a->pixels ? px(a, 0, 0) & 0xFFFFFF : 0xDEAD; }
};

// Requests are not merged: the same name takes a new slot each time until the ring is full. Queue
// groups run from 1 to 4, while the cache array and img_preload_one count from 0.
TEST_F(ImgCache, RingTakes1024RequestsAndDropsTheRestSilently) {
    for (int i = 0; i < PRELOAD_RING_CAP; ++i) ASSERT_TRUE(img_preload_queue(1 + i % 4, "a.bmp"));
    EXPECT_FALSE(img_preload_queue(1, "b.bmp"));
    EXPECT_EQ(img_preload_pending(), PRELOAD_RING_CAP);
    img_cache_reset_state();
    // A name this long leaves no room for its terminator. Starting one character later gives the
    // longest name that is accepted.
    const std::string long_name(PRELOAD_NAME_CAP, 'x');
    struct Case {
        int32_t group;
        const char* name;
        bool taken;
    } cases[] = {
        {0, "a.bmp", false}, {5, "a.bmp", false}, {-1, "a.bmp", false}, {4, "a.bmp", true},
        {1, long_name.c_str(), false}, {1, long_name.c_str() + 1, true}, {1, nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(img_preload_queue(c.group, c.name), c.taken) << c.group;
    // Only the group 4 request and the shortened long name got in.
    EXPECT_EQ(img_preload_pending(), 2);
    EXPECT_TRUE(ui_.ui().calls.empty()) << "dropped without a message";
}

// The loop includes the cap itself, so it loads one image more than a group holds. Entries are
// kept oldest first, which makes i1.bmp the new entry 0 after i0.bmp is dropped.
TEST_F(ImgCache, The129thImageDropsTheOldestWhichTheLocatorNoLongerFinds) {
    for (int i = 0; i <= IMG_CACHE_GROUP_CAP; ++i) {
        const std::string name = "i" + std::to_string(i) + ".bmp";
        put(name, bmp(2, uint32_t(i)));
        ASSERT_EQ(img_preload_one(1, name.c_str(), 0), 0) << name;
    }
    EXPECT_EQ(count(1), IMG_CACHE_GROUP_CAP);
    EXPECT_EQ(name_at(1, 0), "i1.bmp");
    EXPECT_EQ(located("i0.bmp"), 1) << "the dropped name is a loose file again";
    EXPECT_EQ(located("i1.bmp"), 4);
    EXPECT_EQ(located("i128.bmp"), 4);
}

TEST_F(ImgCache, APreloadAgainMovesToNewestWithoutARead) {
    put("a.bmp", bmp(2, 0x0000AA));
    put("b.bmp", bmp(2, 0x0000BB));
    ASSERT_EQ(img_preload_one(0, "a.bmp", 0), 0);
    ASSERT_EQ(img_preload_one(0, "b.bmp", 0), 0);
    gone("a.bmp");  // a read would now fail
    // The cached name is matched without regard to case, and the entry keeps its first spelling.
    // The order goes from a, b to b, a.
    EXPECT_EQ(img_preload_one(0, "A.BMP", 0), 0);
    ASSERT_EQ(count(0), 2);
    EXPECT_EQ(name_at(0, 0), "b.bmp");
    EXPECT_EQ(name_at(0, 1), "a.bmp");
    // A file that cannot be found is not an error for a preload: it returns 0 and leaves the group
    // as it was.
    EXPECT_EQ(img_preload_one(0, "missing", 0), 0) << "no file for a name without extension";
    EXPECT_EQ(count(0), 2);
}

// Being cached in one group does not satisfy a preload into another, so each group ends up with
// its own entry. The lookup reports group 0 although group 2 was filled first.
TEST_F(ImgCache, ANameInTwoGroupsIsReadTwiceAndFoundInTheLower) {
    put("a.bmp", bmp(2, 0x000011));
    ASSERT_EQ(img_preload_one(2, "a.bmp", 0), 0);
    ASSERT_EQ(img_preload_one(0, "a.bmp", 0), 0) << "cached elsewhere: read from its file";
    EXPECT_EQ(count(2), 1);
    EXPECT_EQ(count(0), 1);
    int bank = -1;
    EXPECT_EQ(located("a.bmp", &bank), 4);
    EXPECT_EQ(bank, 0);
    // Queued without extension: the entry keeps the name the locator found.
    put("plain.bmp", bmp(2, 0x000022));
    // The extension order set in SetUp turns this into plain.bmp, and later lookups by the full
    // name then hit the cache.
    ASSERT_EQ(img_preload_one(3, "plain", 0), 0);
    EXPECT_EQ(name_at(3, 0), "plain.bmp");
    EXPECT_EQ(located("plain.bmp"), 4);
}

TEST_F(ImgCache, ALayerCopiesTheCacheAndItsChangesStayItsOwn) {
    put("a.bmp", bmp(3, 0x123456));
    ASSERT_EQ(img_preload_one(0, "a.bmp", 0), 0);
    gone("a.bmp");  // the layer must come from the cache
    ObjNode holder{};
    ASSERT_EQ(tree_new_attr(&holder), 0);
    ObjAttr* a = attr_of(&holder);
    ASSERT_EQ(cg_load_file(a, "a.bmp"), 0);
    EXPECT_EQ(a->width, 3);
    EXPECT_EQ(first_pixel(a), 0x123456u);
    // Overwrites the blue byte of the layer's first pixel; if the pixels were shared, the cached
    // 0x56 would change with it.
    a->pixels[0] = 0x77;
    {
        EngineLock lock(2);
        EXPECT_EQ(g_img_cache[0].entries[0].pixels[0], 0x56) << "the cached pixels are untouched";
        EXPECT_NE(g_img_cache[0].entries[0].pixels, a->pixels);
    }
    attr_free(a);
}

// The entry named by the lookup moves or goes before the copy: the copy finds the name
// again, or the layer reads the file.
TEST_F(ImgCache, ADropBetweenLookupAndCopyGivesTheRightImage) {
    put("a.bmp", bmp(2, 0x0000A1));
    put("b.bmp", bmp(2, 0x0000B2));
    struct Case {
        const char* what;
        // Runs inside cg_load_file, after the lookup has named a cache entry and before its pixels
        // are copied.
        void (*hook)();
        bool file_kept;
        uint32_t want;
    } cases[] = {
        {"moved: b made newest", [] { img_preload_one(0, "b.bmp", 0); }, false, 0x0000A1},
        {"dropped: the file is read", [] { img_cache_reset_state(); }, true, 0x0000A1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        img_cache_reset_state();
        // Written again for each case, because the case before may have removed the file.
        put("a.bmp", bmp(2, 0x0000A1));
        ASSERT_EQ(img_preload_one(0, "b.bmp", 0), 0);
        ASSERT_EQ(img_preload_one(0, "a.bmp", 0), 0);
        ASSERT_EQ(img_preload_one(0, "b.bmp", 0), 0);  // a at 0, b at 1
        // Without the file only the cache can supply the image. The case that empties the cache
        // keeps the file, since nothing else is left to read.
        if (!c.file_kept) gone("a.bmp");
        g_img_cache_copy_hook = c.hook;
        ObjNode holder{};
        ASSERT_EQ(tree_new_attr(&holder), 0);
        ObjAttr* a = attr_of(&holder);
        EXPECT_EQ(cg_load_file(a, "a.bmp"), 0);
        // Cleared at once so that later loads, in this test or another, run without the hook.
        g_img_cache_copy_hook = nullptr;
        EXPECT_EQ(first_pixel(a), c.want);
        attr_free(a);
    }
}

// Follows a request from queue to cache on the real thread: group 2 in the request becomes cache
// group 1.
TEST_F(ImgCache, ThePreloadThreadWorksThroughTheRing) {
    put("t.bmp", bmp(2, 0x00FF00));
    app_start_preload_thread();
    EXPECT_TRUE(img_preload_queue(2, "t.bmp"));
    wait_until([&] { return count(1) != 0; });
    ASSERT_EQ(count(1), 1);
    EXPECT_EQ(name_at(1, 0), "t.bmp");
    // Waits for the ring separately, so the test does not assume that it is already empty when the
    // entry appears.
    wait_until([] { return img_preload_pending() == 0; });
    EXPECT_EQ(img_preload_pending(), 0);
    EXPECT_EQ(img_preload_state(), 0);
    // Raising g_quit makes the thread leave its loop, and state 9 shows that it has done so.
    // TearDown calls the stop function a second time, so it has to accept a thread that is already
    // stopped.
    g_quit.store(1);
    wait_until([] { return img_preload_state() == 9; });
    EXPECT_EQ(img_preload_state(), 9);
    img_preload_stop();
}

}  // namespace
