/*
 * Pins down the small helpers the rest of the program builds on: hashes and checksums, wrapping
 * arithmetic, bounded byte reading, CP932 text, path mapping, events, threads and the clock. Each
 * test stands alone and compares results with fixed values. The path tests map Windows-style paths
 * onto a real temporary folder, because the mapper works from what is on disk. The clock test
 * replaces the time source for its own scope only.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "core/hash.h"
#include "core/sjis.h"
#include "platform/arith.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

// The mask drops the hash's own top bit, so that bit tells only whether the key is a group. The W0
// key carries it, the SYSTEM key does not.
TEST(Hash, Murmur2KeysOfTheRoots) {
    // Tree keys: group bit | low 31 bits.
    EXPECT_EQ(0x80000000u | (hash_murmur2("W0", 2) & 0x7FFFFFFFu), 0xAE73B7B7u);
    EXPECT_EQ(hash_murmur2("SYSTEM", 6) & 0x7FFFFFFFu, 0x33A82D2Au);
    EXPECT_EQ(0x80000000u | (hash_murmur2("", 0) & 0x7FFFFFFFu), 0x80000000u);
}

TEST(Hash, Crc32CheckValueAndContinuation) {
    EXPECT_EQ(hash_crc32("123456789", 9), 0xCBF43926u);
    // Passing the checksum of "12345" as the start value continues it, so data read in pieces
    // gives the same result as one call.
    EXPECT_EQ(hash_crc32("6789", 4, hash_crc32("12345", 5)), 0xCBF43926u);
    EXPECT_EQ(hash_crc32("", 0), 0u);
}

// In plain C++ these overflows are undefined, and the minimum divided by -1 traps on x86. Here
// they wrap: mx * 2 is 2^64 - 2, which reads as -2. Division truncates toward zero, so -7 / 2 is
// -3 with remainder -1. NaN and doubles outside the range all become the minimum.
TEST(Arith, WrapsAndNeverTraps) {
    const int64_t mn = std::numeric_limits<int64_t>::min();
    const int64_t mx = std::numeric_limits<int64_t>::max();
    struct Case { int64_t got, want; } cases[] = {
        {arith_add(mx, 1), mn},         {arith_sub(mn, 1), mx},
        {arith_mul(mx, 2), -2},         {arith_div(mn, -1), mn},
        {arith_mod(mn, -1), 0},         {arith_div(-7, 2), -3},
        {arith_mod(-7, 2), -1},         {arith_div(5, 0, 5), 5},
        {arith_f2i(NAN), mn},           {arith_f2i(1e19), mn},
        {arith_f2i(-1e19), mn},         {arith_f2i(-2.9), -2},
        {arith_f2i(9223372036854775808.0), mn}, {arith_f2i(-9223372036854775808.0), mn},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(arith_f2i32(3e9), std::numeric_limits<int32_t>::min());
}

TEST(ByteReader, BoundedLittleEndian) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ByteReader r(data, sizeof data);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0x06050403u);
    EXPECT_TRUE(r.ok);
    // The reads of 2 and 4 bytes used 6 of 9. A read that does not fit yields 0 and clears ok
    // instead of returning a partial value.
    EXPECT_EQ(r.u32(), 0u);  // only 3 bytes left
    EXPECT_FALSE(r.ok);
    // Three bytes are still there, yet one byte is refused too, so a parser can check ok once
    // after a run of reads.
    EXPECT_EQ(r.u8(), 0);  // failure is sticky
    ByteReader s(data, sizeof data);
    EXPECT_FALSE(s.seek(10));
    ByteReader t(data, sizeof data);
    // The count must be checked against the bytes left: a pointer plus SIZE_MAX would wrap to just
    // before the buffer.
    EXPECT_EQ(t.take(SIZE_MAX), nullptr);
}

TEST(Sjis, LeadTableRanges) {
    for (int c = 0; c < 256; ++c) {
        // CP932 itself has single-byte katakana at 0xA1 to 0xDF, most of which this table counts
        // as leads, so a library's lead-byte test is no substitute.
        bool want = (c >= 0x81 && c <= 0x9F) || (c >= 0xA1 && c <= 0xC6) || (c >= 0xC9 && c <= 0xFC);
        EXPECT_EQ(sjis_is_lead(uint8_t(c)), want) << c;
    }
    // Length 1 keeps a loop that steps by character from jumping over the terminator.
    EXPECT_EQ(sjis_char_len("\x83"), 1);  // lead byte before the NUL
    EXPECT_EQ(sjis_char_len("\x83\x5C"), 2);
}

TEST(Text, Cp932RoundTrip) {
    const std::string sjis = "\x83\x5C\x83\x74\x83\x67";  // "ソフト": first trail byte is 0x5C
    const std::string utf8 = plat_cp932_to_utf8(sjis);
    EXPECT_EQ(utf8, "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88");
    EXPECT_EQ(plat_utf8_to_cp932(utf8), sjis);
    EXPECT_EQ(plat_cp932_to_utf8("abc"), "abc");
}

TEST(Text, CharactersCp932LacksAreOneQuestionMarkAndFailTheExactForm) {
    // "jos\u00e9 \U0001F642 \u30b2\u30fc\u30e0": e-acute and the smile are not CP932.
    const std::string utf8 = "jos\xC3\xA9 \xF0\x9F\x99\x82 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
    // Replacement goes by character, not by byte: the two-byte e-acute and the four-byte smile
    // each become one mark.
    EXPECT_EQ(plat_utf8_to_cp932(utf8), "jos? ? \x83\x51\x81\x5B\x83\x80");
    std::string out = "left";
    EXPECT_FALSE(plat_utf8_to_cp932_exact(utf8, &out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(plat_utf8_to_cp932_exact("\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 a", &out));
    EXPECT_EQ(out, "\x83\x51\x81\x5B\x83\x80 a");
}

TEST(Path, CaseInsensitiveComponentsAndTrailByte5C) {
    TempDir dir;
    dir.write("CG/BG01.PNG", "x");
    dir.write("\xE3\x82\xBD/a.txt", "y");  // folder "ソ" in UTF-8
    plat_path_cache_clear();
    EXPECT_EQ(plat_map_path(dir.path + "\\cg\\bg01.png"), dir.path + "/CG/BG01.PNG");
    // CP932 "ソ" is 83 5C: the 5C must not split the name.
    EXPECT_EQ(plat_map_path(dir.path + "\\\x83\x5C\\a.txt"), dir.path + "/\xE3\x82\xBD/a.txt");
    // The folder takes its case from disk, while a name not found there stays as typed, which
    // suits a file about to be created.
    EXPECT_EQ(plat_map_path(dir.path + "\\cg\\new.png"), dir.path + "/CG/new.png");
}

TEST(Path, FilesMadeAfterTheFolderWasListedAreFoundInAnyCase) {
    TempDir dir;
    dir.write("CG/BG01.PNG", "x");
    EXPECT_EQ(plat_map_path(dir.path + "\\cg\\bg01.png"), dir.path + "/CG/BG01.PNG");
    // Made right after the listing (within the file clock's tick), then a while later.
    dir.write("CG/Save01.SD", "s");
    EXPECT_EQ(plat_map_path(dir.path + "\\cg\\save01.sd"), dir.path + "/CG/Save01.SD");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // This miss looks at CG when its last change is over a second old. The file written next must
    // still be noticed.
    EXPECT_EQ(plat_map_path(dir.path + "\\cg\\nothing.png"), dir.path + "/CG/nothing.png");
    dir.write("CG/Shot02.PNG", "p");
    EXPECT_EQ(plat_map_path(dir.path + "\\cg\\shot02.png"), dir.path + "/CG/Shot02.PNG");
    // A folder made after its parent was listed.
    dir.write("Later/A.TXT", "a");
    EXPECT_EQ(plat_map_path(dir.path + "\\later\\a.txt"), dir.path + "/Later/A.TXT");
}

TEST(Event, AutoAndManualReset) {
    // The first argument selects manual reset, the second the starting state.
    Event* a = event_create(false, true);
    EXPECT_EQ(event_wait(a, 0), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(event_wait(a, 0), PLAT_WAIT_TIMEOUT);  // auto reset
    Event* m = event_create(true, false);
    EXPECT_EQ(event_wait(m, 1), PLAT_WAIT_TIMEOUT);
    std::thread t([m] { event_set(m); });
    // Either order of set and wait works, because a manual event stays set.
    EXPECT_EQ(event_wait(m, PLAT_INFINITE), PLAT_WAIT_OBJECT_0);
    EXPECT_EQ(event_wait(m, 0), PLAT_WAIT_OBJECT_0);  // stays set
    t.join();
    event_reset(m);
    EXPECT_EQ(event_wait(m, 0), PLAT_WAIT_TIMEOUT);
    event_destroy(a);
    event_destroy(m);
}

TEST(Thread, JoinOnlyStarted) {
    PlatThread never;
    plat_thread_join(&never);  // must not block or throw
    PlatThread t;
    // Static, so that the lambda needs no capture and can convert to a plain function pointer.
    static std::atomic<int> ran{0};
    ASSERT_EQ(plat_thread_start(&t, [](void*) { ran = 1; }, nullptr), 0);
    EXPECT_TRUE(t.started.load());
    plat_thread_join(&t);
    EXPECT_EQ(ran.load(), 1);
}

TEST(Clock, FakeClockWrapsAndSleepAdvances) {
    // Starts 16 ms before the 32-bit counter wraps. Sleeping 32 ends at 0x10, and the tick
    // difference still comes out as 32.
    FakeClockScope fake(0xFFFFFFF0u);
    uint32_t t0 = plat_time_ms();
    plat_sleep(32);
    EXPECT_EQ(plat_time_ms(), 0x10u);
    EXPECT_EQ(plat_ticks_diff(plat_time_ms(), t0), 32);
}
