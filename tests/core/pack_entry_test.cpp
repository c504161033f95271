// Pack entry reads: stored and deflated entries, the hash check, repair of one damaged
// block from the parity record, and the decompression results.
#include <cstdlib>

#include "platform/bytes.h"
#include "tests/core/pack_fixture.h"

namespace {

using PackEntry = PackGame;

// Deflated pack with a parity record unless the caller turns repair off; tests below that need a
// compressed entry share it.
KvPackOptions zlib_opt(bool repair = true) {
    KvPackOptions o;
    o.compress = true;
    o.repair = repair;
    return o;
}

// Sizes follow the 1024-byte repair block: nothing, one byte, exactly one block, 3000 = 1024 +
// 1024 + 952 for a short last block, and 70000, which no longer fits a 16-bit length. Every size
// goes through the whole path of build, write, registry scan and read.
TEST_F(PackEntry, StoredAndDeflatedEntriesReadBackExactly) {
    for (bool compress : {false, true}) {
        for (size_t n : {size_t(0), size_t(1), size_t(1024), size_t(3000), size_t(70000)}) {
            SCOPED_TRACE(std::to_string(n) + (compress ? " zlib" : " stored"));
            TempDir game;
            // The game folder is new on each pass and the registry is rebuilt after the write, so
            // a read cannot be answered from the previous pass's pack. The format string adds the
            // trailing slash.
            std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", game.path.c_str());
            KvPackOptions opt;
            opt.compress = compress;
            std::vector<uint8_t> data = pack_pattern(n, uint32_t(n));
            PackBuilt b = build({{"a.bin", data}}, opt);
            game.write("data.kpf", std::string(b.bytes.begin(), b.bytes.end()));
            ASSERT_EQ(pack_registry_build(), 0);
            Read r = read_entry("a.bin");
            ASSERT_EQ(r.find, RES_SRC_PACK);
            ASSERT_EQ(r.read, 0);
            EXPECT_EQ(r.data, data);
        }
    }
}

// One damaged block is rebuilt from the parity; two are not.
TEST_F(PackEntry, DamagedBlocksAreRepairedOnlyWhenOneBlockIsHit) {
    struct Case {
        const char* what;
        bool compress;
        bool repair;
        // With 3000 stored bytes the blocks are 0-1023, 1024-2047 and 2048-2999. So {1024, 1500,
        // 2047} is three hits in one block and repairable, while {5, 2100} touches the first and
        // third and is not.
        std::vector<size_t> hits;  // offsets into the stored bytes
        int result;
    } cases[] = {
        {"stored, first block", false, true, {5}, 0},
        {"stored, whole middle block", false, true, {1024, 1500, 2047}, 0},
        {"stored, short last block", false, true, {2999}, 0},
        {"stored, two blocks", false, true, {5, 2100}, -2},
        {"stored, no parity", false, false, {5}, -2},
        {"zlib, one block", true, true, {40}, 0},
        {"zlib, two blocks", true, true, {40, 1100}, -2},
        {"zlib, no parity", true, false, {40}, -2},
    };
    std::vector<uint8_t> data = pack_pattern(3000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir game;
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", game.path.c_str());
        KvPackOptions opt;
        opt.compress = c.compress;
        opt.repair = c.repair;
        PackBuilt b = build({{"first.bin", pack_bytes_of("x")}, {"cg\\a.png", data}}, opt);
        // In the zlib cases the hits land in the deflated bytes, whose length depends on how well
        // the data packs. Offset 1100 must exist, or the second hit would fall outside the entry
        // and the two-block case would test something else.
        ASSERT_GT(b.layout[1].stored_size, 1100u);
        // XOR with a nonzero value changes the byte whatever it held, and no case lists an offset
        // twice, so a hit is never undone.
        for (size_t off : c.hits) b.bytes[b.layout[1].data_pos + off] ^= 0x5A;
        game.write("data.kpf", std::string(b.bytes.begin(), b.bytes.end()));
        ASSERT_EQ(pack_registry_build(), 0);
        g_pack_last_report = 0;
        Read r = read_entry("cg\\a.png");
        ASSERT_EQ(r.find, RES_SRC_PACK);
        EXPECT_EQ(r.read, c.result);
        if (c.result == 0) {
            EXPECT_EQ(r.data, data);
            EXPECT_EQ(g_pack_last_report, 0u);
        } else {
            EXPECT_EQ(g_pack_last_report, ERR_PACK_DAMAGED);
            EXPECT_EQ(g_quit.load(), 1);
            // Reported damage raises the quit flag, which is process-wide; cleared here so the
            // next case starts without it.
            g_quit.store(0);
        }
    }
}

// The repair record comes from the file: only P = 1024 with exactly the entry's block
// count is used; anything else is damage, never a read past the buffers.
TEST_F(PackEntry, ForgedRepairRecordsAndEntryFieldsAreDamage) {
    enum Fault { ParitySmall, ParityHuge, BlocksFewer, BlocksHuge, PositionPastEnd, SizePastEnd, RecordCut,
                 UnknownCompression, InflatedSizeImpossible };
    struct Case {
        Fault fault;
        bool compress;
        int result;
        uint32_t report;
    } cases[] = {
        {ParitySmall, false, -2, ERR_PACK_DAMAGED},       {ParityHuge, false, -2, ERR_PACK_DAMAGED},
        {BlocksFewer, false, -2, ERR_PACK_DAMAGED},       {BlocksHuge, false, -2, ERR_PACK_DAMAGED},
        {PositionPastEnd, false, -2, ERR_PACK_DAMAGED},   {SizePastEnd, false, -2, ERR_PACK_DAMAGED},
        {RecordCut, false, -2, ERR_PACK_DAMAGED},         {UnknownCompression, false, -3, ERR_PACK_OPEN},
        {InflatedSizeImpossible, true, -2, ERR_PACK_DAMAGED},
    };
    // 2500 bytes make three blocks (1024 + 1024 + 452), so a record claiming 1 block or 0xFFFFFFFF
    // blocks disagrees with the entry.
    std::vector<uint8_t> data = pack_pattern(2500, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fault));
        TempDir game;
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", game.path.c_str());
        KvPackOptions opt;
        opt.compress = c.compress;
        PackBuilt b = build({{"a.bin", data}}, opt);
        const KvPackEntryLayout& l = b.layout[0];
        uint8_t* p = b.bytes.data();
        // Skips the length byte, the five characters of "a.bin" and one more byte; a longer entry
        // name would need a new offset. From here the size is at +1, the 64-bit data position at
        // +9 and the data hash at +17.
        uint8_t* tail = p + l.length_pos + 1 + 5 + 1;  // compression byte of the record
        bool damage_data = true;
        switch (c.fault) {
            case ParitySmall: le_store32(p + l.repair_pos, 512); break;
            case ParityHuge: le_store32(p + l.repair_pos, 0x7FFFFFFF); break;
            case BlocksFewer: le_store32(p + l.repair_pos + 4, 1); break;
            case BlocksHuge: le_store32(p + l.repair_pos + 4, 0xFFFFFFFF); break;
            // The position itself is still inside the file, but just 10 bytes follow it for a
            // 2500-byte entry.
            case PositionPastEnd: le_store64(tail + 9, b.bytes.size() - 10); break;
            case SizePastEnd: le_store32(tail + 1, 0x7FFFFFF0); break;
            // Keeps the parity size and two of the four bytes of the block count.
            case RecordCut: b.bytes.resize(l.repair_pos + 6); break;
            case UnknownCompression: tail[0] = 7; break;
            case InflatedSizeImpossible:
                le_store32(tail + 1, 0xFFFFFFF0);
                // The data stays intact here, so the failure can come from the impossible size
                // alone.
                damage_data = false;
                break;
        }
        // One flipped bit breaks the data hash. Without it a stored entry would read back fine and
        // the forged repair record would never be consulted.
        if (damage_data) b.bytes[l.data_pos + 10] ^= 1;
        game.write("data.kpf", std::string(b.bytes.begin(), b.bytes.end()));
        ASSERT_EQ(pack_registry_build(), 0);
        g_pack_last_report = 0;
        Read r = read_entry("a.bin");
        ASSERT_EQ(r.find, RES_SRC_PACK);
        EXPECT_EQ(r.read, c.result);
        EXPECT_EQ(g_pack_last_report, c.report);
        g_quit.store(0);
    }
}

TEST_F(PackEntry, DeflatedEntryThatInflatesIsAcceptedWhateverItsHash) {
    std::vector<uint8_t> data = pack_pattern(5000, 9);
    PackBuilt b = build({{"a.bin", data}}, zlib_opt());
    // Same walk through the entry record as in the test above, ending at the hash at +17. The
    // deflated bytes are untouched, so inflating still succeeds.
    le_store32(b.bytes.data() + b.layout[0].length_pos + 1 + 5 + 1 + 17, 0x12345678);  // data hash
    put("data.kpf", b.bytes);
    ASSERT_EQ(pack_registry_build(), 0);
    Read r = read_entry("a.bin");
    ASSERT_EQ(r.read, 0);
    EXPECT_EQ(r.data, data);
}

// What the decompressor answers decides the result; its output length is the entry's
// size on every attempt, and fewer bytes than that are never accepted.
struct InflateScript {
    // The decompressor hook is a plain function pointer with no context argument, so the script
    // and its records are static and must be reset before each case.
    static inline int calls = 0;
    static inline std::vector<uint64_t> room_seen;
    static inline std::vector<int> answers;  // per call; 100 = run the real inflate
    static inline bool short_output = false;
    static int run(uint8_t* dst, uint64_t* dst_len, const uint8_t* src, uint64_t src_len) {
        // Recorded before the length is overwritten, so it shows what the caller passed in.
        room_seen.push_back(*dst_len);
        // The last answer repeats once the list runs out: {100} answers both calls of the
        // short-output case. The list must not be empty, or the index would become -1.
        int a = answers[size_t(std::min<int>(calls++, int(answers.size()) - 1))];
        if (a == 100) {
            int r = pack_inflate_codec(dst, dst_len, src, src_len);
            // Still reports success but claims half the bytes, 2000 of 4000 here.
            if (short_output) *dst_len /= 2;
            return r;
        }
        *dst_len = 3;  // a failing inflate leaves the length changed
        return a;
    }
};

// Bad data (-3) and short output get a second attempt; no room (-5) and out of memory (-4) stop
// after the first, each with its own report code.
TEST_F(PackEntry, InflateResultsAreMappedAndTheLengthIsResetForTheRetry) {
    struct Case {
        const char* what;
        std::vector<int> answers;
        bool short_output;
        int result;
        uint32_t report;
        int calls;
    } cases[] = {
        {"clean", {100}, false, 0, 0, 1},
        {"bad data once, intact bytes, retried", {-3, 100}, false, 0, 0, 2},
        {"bad data twice", {-3, -3}, false, -2, ERR_PACK_DAMAGED, 2},
        {"short output is bad data", {100}, true, -2, ERR_PACK_DAMAGED, 2},
        {"no room", {-5}, false, -2, ERR_INFLATE_BUFFER, 1},
        {"out of memory", {-4}, false, -2, ERR_INFLATE_MEMORY, 1},
    };
    std::vector<uint8_t> data = pack_pattern(4000, 5);
    // One undamaged pack serves all cases, so every failure below comes from the scripted answers.
    write_pack("data.kpf", {{"a.bin", data}}, zlib_opt());
    ASSERT_EQ(pack_registry_build(), 0);
    g_pack_inflate = InflateScript::run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InflateScript::calls = 0;
        InflateScript::room_seen.clear();
        InflateScript::answers = c.answers;
        InflateScript::short_output = c.short_output;
        g_pack_last_report = 0;
        Read r = read_entry("a.bin");
        EXPECT_EQ(r.read, c.result);
        EXPECT_EQ(g_pack_last_report, c.report);
        EXPECT_EQ(InflateScript::calls, c.calls);
        // A failed call leaves 3 in the length; a retry that reused it would show up here as 3
        // instead of 4000.
        for (uint64_t room : InflateScript::room_seen) EXPECT_EQ(room, data.size());
        if (c.result == 0) {
            EXPECT_EQ(r.data, data);
        }
        g_quit.store(0);
    }
}

}  // namespace
