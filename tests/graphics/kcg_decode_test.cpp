/*
 * Packs known pixels into two-part KCG files and checks that they decode alike whether the decoder
 * thread handles the parts itself or a worker pool does. make_kcg packs both parts with pack_part
 * and puts a 56-byte header in front; use_workers starts or stops the pool and puts recording
 * wrappers in the job table, so that parts_run shows which route was taken. The damage tests patch
 * header fields and stored bytes at fixed offsets, so they depend on the layout make_kcg writes.
 * The pool, job table and worker count are globals, which TearDown resets after each test.
 */
#include <mutex>
#include <set>
#include <thread>

#include "core/cfg.h"

#include "tests/graphics/decode_fixture.h"

namespace {

// Records which threads ran the parts: with two workers both run off the decoder
// thread, on two different workers.
std::mutex g_seen_mutex;
std::multiset<int32_t> g_seen;  // the parts the pool ran, by record
template <void (*Real)(JobRec*)>
void watched(JobRec* rec) {
    {
        // The lock covers only the insert. Holding it across Real would make the parts run one
        // after the other and hide faults that need both at once.
        std::lock_guard<std::mutex> g(g_seen_mutex);
        g_seen.insert(rec->index);
    }
    Real(rec);
}

// Gives the stored form of one part. Each packer gets a roomy buffer and reports the length it
// used, through len or as its result, and the buffer is then cut to that length. A compression not
// listed gives an empty part.
Bytes pack_part(uint32_t compression, const uint8_t* src, uint32_t n, int32_t w) {
    Bytes out;
    switch (compression) {
        case KCG_RAW: out.assign(src, src + n); break;
        case KCG_ZLIB: {
            out.resize(n + n / 10 + 64);
            int32_t len = int32_t(out.size());
            EXPECT_EQ(g_zlib_compress(out.data(), &len, src, int32_t(n), 9), 0);
            out.resize(size_t(len));
            break;
        }
        case KCG_SNAPPY: {
            out.resize(size_t(g_snappy_fn.compressed_length(int32_t(n))));
            int32_t len = int32_t(out.size());
            EXPECT_EQ(g_snappy_fn.compress(src, int32_t(n), out.data(), &len), 0);
            out.resize(size_t(len));
            break;
        }
        case KCG_WEBP: {
            out.resize(n * 2 + 4096);
            // The height comes from the byte count: 1628 bytes at width 37 are 1628 / 4 / 37 = 11
            // rows, so n has to be a whole number of rows.
            int32_t len = g_webp_fn.encode(src, out.data(), int32_t(out.size()), w, int32_t(n / 4 / uint32_t(w)), 6, -1);
            EXPECT_GT(len, 0);
            out.resize(size_t(len));
            break;
        }
        default: break;
    }
    return out;
}

struct KcgFile {
    Bytes bytes;
    size_t part2_at = 0;  // offset of part 2's stored bytes
};

// Rows [0, split) go to part 1, the rest to part 2.
KcgFile make_kcg(uint32_t compression, int32_t w, int32_t h, const Bytes& pixels, int32_t split_rows) {
    // For 37 by 23 pixels split at row 11, n1 is 11 * 37 * 4 = 1628 and n2 is 3404 - 1628 = 1776.
    // split_rows must not exceed h, or the unsigned subtraction wraps.
    const uint32_t n1 = uint32_t(split_rows) * uint32_t(w) * 4;
    const uint32_t n2 = uint32_t(pixels.size()) - n1;
    Bytes p1 = pack_part(compression, pixels.data(), n1, w);
    Bytes p2 = pack_part(compression, pixels.data() + n1, n2, w);
    // Field offsets used by the tests: width 4, height 8, compression 16, part 1 unpacked size 32
    // and stored size 36, part 2 unpacked size 48 and stored size 52. Part 1's bytes start at 56.
    Bytes b = {'K', 'C', 'G', 0};
    put32(b, uint32_t(w));
    put32(b, uint32_t(h));
    put32(b, 0);
    put32(b, compression);
    for (int i = 0; i < 3; ++i) put32(b, 0);
    put32(b, n1);
    put32(b, uint32_t(p1.size()));
    put32(b, 0);
    put32(b, 0);
    put32(b, n2);
    put32(b, uint32_t(p2.size()));
    KcgFile f;
    b.insert(b.end(), p1.begin(), p1.end());
    f.part2_at = b.size();
    b.insert(b.end(), p2.begin(), p2.end());
    f.bytes = b;
    return f;
}

Bytes sample_pixels(int32_t w, int32_t h) {
    Bytes v(size_t(w) * size_t(h) * 4);
    // The shifted term changes the pattern every 64 bytes, so it does not simply repeat every 256
    // and misplaced rows show up in the compare.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i * 13) ^ (i >> 6));
    for (size_t i = 3; i < v.size(); i += 4) v[i] |= 1;  // no alpha 0: compare bytes as they are
    return v;
}

struct KcgDecode : DecodeTest {
    // Workers stop before the job table changes under them, and the base class cleans up last.
    void TearDown() override {
        app_stop_workers();
        g_worker_count = 1;
        kcg_register_jobs();
        DecodeTest::TearDown();
    }
    // Two or more: the real pool runs the parts; one: the decoder thread does.
    void use_workers(int n) {
        app_stop_workers();
        g_quit.store(0);  // stopping the pool raises it, as shutdown does
        g_worker_cap = 4;
        if (n >= 2) {
            ASSERT_EQ(app_start_workers(), 0);
            ASSERT_GE(g_worker_count, 2);
        } else {
            g_worker_count = 1;
        }
        // Registered again on every call, before any decode of the round, and g_seen is emptied so
        // that parts_run counts from here.
        job_register(JOB_KCG_RAW, watched<job_kcg_part_raw>);
        job_register(JOB_KCG_ZLIB, watched<job_kcg_part_zlib>);
        job_register(JOB_KCG_SNAPPY, watched<job_kcg_part_snappy>);
        job_register(JOB_KCG_WEBP, watched<job_kcg_part_webp>);
        std::lock_guard<std::mutex> g(g_seen_mutex);
        g_seen.clear();
    }
    std::vector<int32_t> parts_run() {
        std::lock_guard<std::mutex> g(g_seen_mutex);
        // The multiset is sorted, so two parts give {0, 1} whichever finished first, and a part
        // run twice would show as a repeated number.
        return std::vector<int32_t>(g_seen.begin(), g_seen.end());
    }
};

TEST_F(KcgDecode, EveryCompressionGivesTheSamePixelsOnOneAndTwoWorkers) {
    const int32_t w = 37, h = 23;
    const Bytes pixels = sample_pixels(w, h);
    for (uint32_t comp : {KCG_RAW, KCG_ZLIB, KCG_SNAPPY, KCG_WEBP}) {
        // Splitting 23 rows at 11 gives parts of 11 and 12 rows, so mixing up their sizes or
        // positions cannot go unnoticed.
        const KcgFile f = make_kcg(comp, w, h, pixels, 11);
        for (int workers : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "compression " << comp << ", workers " << workers);
            use_workers(workers);
            ObjAttr* a = fresh();
            ASSERT_EQ(decode(f.bytes, FT_KCG, a), 0);
            // Through the pool each part runs once (on whichever thread takes it).
            const std::vector<int32_t> want = workers == 2 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{};
            EXPECT_EQ(parts_run(), want);
            ASSERT_EQ(a->width, w);
            ASSERT_EQ(a->height, h);
            EXPECT_EQ(a->has_alpha, 1);
            // An exact compare, for WebP as well, so the encoder call in pack_part has to stay
            // lossless.
            ASSERT_EQ(std::memcmp(a->pixels, pixels.data(), pixels.size()), 0);
            EXPECT_TRUE(boxes().empty());
        }
    }
}

TEST_F(KcgDecode, DamagedFilesGetTheSameMessagesOnOneAndTwoWorkers) {
    const int32_t w = 16, h = 8;
    const Bytes pixels = sample_pixels(w, h);
    // Takes the file by value, so the shared originals stay intact and calls can be nested to
    // patch two fields. The value is written low byte first, and at() throws if the offset lies
    // outside the file.
    auto with = [](Bytes b, size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
        return b;
    };
    const KcgFile raw = make_kcg(KCG_RAW, w, h, pixels, 4);
    const KcgFile zlib = make_kcg(KCG_ZLIB, w, h, pixels, 4);
    const KcgFile snappy = make_kcg(KCG_SNAPPY, w, h, pixels, 4);
    const KcgFile webp = make_kcg(KCG_WEBP, w, h, pixels, 4);
    auto damage = [](const KcgFile& f, bool second) {
        Bytes b = f.bytes;
        // The first two stored bytes are kept and the next ten changed, so the damage lies inside
        // the part and not in the header.
        size_t from = second ? f.part2_at : 56;
        for (size_t i = from + 2; i < from + 12; ++i) b[i] ^= 0xA5;
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        const char* box;
    };
    // Each part unpacks to 16 * 4 * 4 = 256 bytes and the image to 512. A part 2 size of 512
    // therefore makes 768 in total, and 4 * 64 - 4 = 252 is one pixel less than zlib part 1 really
    // yields. The number in the message is not always the part: Snappy's second part expects 1.
    const Case cases[] = {
        {"header of 55 bytes", Bytes(raw.bytes.begin(), raw.bytes.begin() + 55), "File Check Error."},
        {"stored sizes past the file", with(raw.bytes, 52, 100000), "File Check Error."},
        {"unpacked sizes past the pixels", with(raw.bytes, 48, uint32_t(w * h * 4)), "File Check Error."},
        {"raw part holding fewer bytes than it yields", with(with(raw.bytes, 32, 300), 36, 200), "File Check Error."},
        {"zlib part 1 damaged", damage(zlib, false), "Uncompress Status Error 1."},
        {"zlib part 2 damaged", damage(zlib, true), "Uncompress Status Error 2."},
        {"zlib part 1 longer than it says", with(zlib.bytes, 32, 4 * 64 - 4), "Uncompress Status Error 1."},
        {"snappy part 2 damaged", damage(snappy, true), "Uncompress Status Error 1."},
        {"webp part bigger than its range", with(webp.bytes, 32, 100), "Uncompress Status Error 1."},
        {"webp part 2 damaged", damage(webp, true), "Uncompress Status Error 2."},
    };
    for (int workers : {1, 2}) {
        use_workers(workers);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", workers " << workers);
            // Boxes pile up across decodes, so the list is emptied to let the size check below
            // mean one box for this file.
            scope.ui().calls.clear();
            ObjAttr* a = fresh();
            EXPECT_EQ(decode(c.file, FT_KCG, a), -1);
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0], c.box);
            EXPECT_EQ(reported(), "");
        }
    }
}

TEST_F(KcgDecode, WrongMagicWarnsAndDecodesUnknownCompressionStaysBlank) {
    const Bytes pixels = sample_pixels(4, 4);
    Bytes f = make_kcg(KCG_RAW, 4, 4, pixels, 2).bytes;
    // A wrong magic is only a warning: the box appears, yet the decode returns 0 with the right
    // pixels.
    f[2] = 'X';
    ObjAttr* a = fresh();
    ASSERT_EQ(decode(f, FT_KCG, a), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "File Check Error.");
    EXPECT_EQ(std::memcmp(a->pixels, pixels.data(), pixels.size()), 0);

    Bytes unknown = make_kcg(KCG_RAW, 4, 4, pixels, 2).bytes;
    le_store32(&unknown[16], 7);
    le_store32(&unknown[36], 0xFFFFFFF0u);  // sizes of an unknown kind are never used
    ObjAttr* b = fresh();
    ASSERT_EQ(decode(unknown, FT_KCG, b), 0);
    EXPECT_EQ(px(b, 3, 3), IMG_CLEAR_PIXEL);

    Bytes wide = make_kcg(KCG_RAW, 4, 4, pixels, 2).bytes;
    le_store32(&wide[4], 8193);
    ObjAttr* c = fresh();
    EXPECT_EQ(decode(wide, FT_KCG, c, "wide.kcg"), -1);
    EXPECT_NE(reported().find("E100091"), std::string::npos);
    EXPECT_EQ(c->pixels, nullptr);
}

}  // namespace
