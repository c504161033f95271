// Save data written and read back: every block kind round trips through a file and a
// memory slot, blocks land where the offset table says, a rewrite touches only its own
// block, and a save that fails at any step leaves the previous file as it was.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/window.h"
#include "graphics/obj_free.h"
#include "graphics/pixbuf.h"
#include "tests/script/save_fixture.h"

using namespace save_test;

namespace {

// Gives each element a value of its own, so that a load into the wrong place shows. The strings
// hold squares: element 3 is "s9" and element 9 is "s81", which later tests look for.
void fill_vars() {
    var_set_int(V_INT, 0, -77);
    for (int i = 0; i < 12; ++i) var_set_int(V_INT2, i, i * 1000003LL - 5);
    // Only element 4 takes the large term; the others are multiples of 0.25, which a double holds
    // exactly.
    for (int i = 0; i < 5; ++i) var_set_fp(V_REAL, i, i * 0.25 - 1e300 * (i == 4));
    for (int i = 0; i < 10; ++i) var_set_string(V_STR, i, (std::string("s") + std::to_string(i * i)).c_str());
    // Replaces the "s25" that the loop stored, so tests that compare the whole array treat element
    // 5 separately.
    var_set_string(V_STR, 5, "\x95\x5c\x8e\xa6 text");  // CP932 with a 0x5C trail byte
}

// Wipes what fill_vars() set, so that a value found after a load can only have come from the save.
void clear_vars() {
    var_set_int(V_INT, 0, 0);
    for (int i = 0; i < 12; ++i) var_set_int(V_INT2, i, 0);
    for (int i = 0; i < 5; ++i) var_set_fp(V_REAL, i, 0);
    for (int i = 0; i < 10; ++i) var_set_string(V_STR, i, "");
}

// Where a round trip is written and read: a save file or a memory slot.
struct Target {
    const char* name;
    bool slot;
};

// GoogleTest finds this overload by the type's namespace and prints the name in messages;
// otherwise it would show the raw bytes of the struct.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

// Runs each TEST_P once per Target. write() and load() pick the file rt.sd or slot 3 from the
// parameter, so the test bodies need not know which it is.
class SaveRoundTrip : public SaveTest, public ::testing::WithParamInterface<Target> {
protected:
    // Returns nothing because ASSERT_ macros can only be used in a void function; load() hands its
    // result back for the test to check.
    void write() {
        if (GetParam().slot)
            ASSERT_EQ(save_write_slot(3), 0);
        else
            ASSERT_EQ(save_write_file("rt.sd"), 0);
    }
    int load(int64_t d, int id, int64_t index, bool whole) {
        return GetParam().slot ? load_slot_var(3, d, id, index, whole) : load_var("rt.sd", d, id, index, whole);
    }
};

TEST_P(SaveRoundTrip, VariablesWholeAndByElement) {
    // The variables must be filled before staging, since the blocks take the values they have at
    // that moment.
    fill_vars();
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_stage_var(2, V_INT2, 0, true), 0);
    ASSERT_EQ(save_stage_var(3, V_REAL, 0, true), 0);
    ASSERT_EQ(save_stage_var(4, V_STR, 0, true), 0);
    ASSERT_EQ(save_stage_var(5, V_STR, 5, false), 0);
    ASSERT_EQ(save_stage_var(6, V_REAL, 2, false), 0);
    write();
    // Data numbers start at 1 and the array at 0, hence d - 1.
    for (int d = 1; d <= 6; ++d) EXPECT_EQ(g_save_staged_size[d - 1], 0u) << "written blocks are freed";
    // Read back from the variable before clear_vars(), so the comparison below uses the string as
    // the variable table holds it.
    const std::string s5 = str_at(V_STR, 5);
    clear_vars();

    EXPECT_EQ(load(1, V_INT, 0, false), 0);
    EXPECT_EQ(var_get_int(V_INT, 0), -77);
    EXPECT_EQ(load(2, V_INT2, 0, true), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(var_get_int(V_INT2, i), i * 1000003LL - 5);
    EXPECT_EQ(load(3, V_REAL, 0, true), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(var_get_fp(V_REAL, i), i * 0.25 - 1e300 * (i == 4));
    EXPECT_EQ(load(4, V_STR, 0, true), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(str_at(V_STR, i), i == 5 ? s5 : "s" + std::to_string(i * i));
    // An element block lands in the element the load names, in another variable too.
    EXPECT_EQ(load(5, V_STR2, 9, false), 0);
    EXPECT_EQ(str_at(V_STR2, 9), s5);
    // The index the block was saved from plays no part: element 5 of the other array stays empty.
    EXPECT_EQ(str_at(V_STR2, 5), "");
    EXPECT_EQ(load(6, V_REAL, 0, false), 0);
    // Block 6 was made from element 2, which is 2 x 0.25 = 0.5. Element 0 held 0 after the
    // whole-array load, so 0.5 can only come from this block.
    EXPECT_EQ(var_get_fp(V_REAL, 0), 0.5);
    EXPECT_EQ(g_vm_last_error, 0u);
}

TEST_P(SaveRoundTrip, GroupRestoresEachMemberByItsIdAndYields) {
    var_set_string(V_GRP_A, 0, "a0");
    var_set_string(V_GRP_A, 1, "a1");
    var_set_string(V_GRP_B, 0, "b");
    var_set_string(V_GRP_C, 0, "c");
    ASSERT_EQ(save_stage_group(8, VAR_STR, 2), 0);
    write();
    // The members get other values before the load. V_GRP_C is not in the staged group, so its
    // "kept" has to survive.
    var_set_string(V_GRP_A, 0, "x");
    var_set_string(V_GRP_A, 1, "y");
    var_set_string(V_GRP_B, 0, "z");
    var_set_string(V_GRP_C, 0, "kept");
    SaveLoadArgs a;
    // A null name selects the slot, and a slot of -1 goes with a file name.
    a.name = GetParam().slot ? nullptr : "rt.sd";
    a.slot = GetParam().slot ? 3 : -1;
    a.dno = 8;
    // -1 is also what a failed load returns, so the error number on the next line is needed to
    // tell the two apart.
    EXPECT_EQ(save_load(a), -1) << "a group load ends the task's turn";
    EXPECT_EQ(g_save_last_error, 0u);
    EXPECT_EQ(str_at(V_GRP_A, 0), "a0");
    EXPECT_EQ(str_at(V_GRP_A, 1), "a1");
    EXPECT_EQ(str_at(V_GRP_B, 0), "b");
    EXPECT_EQ(str_at(V_GRP_C, 0), "kept");
}

// The last argument turns each target's name into the suffix of the test name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Targets, SaveRoundTrip, ::testing::Values(Target{"file", false}, Target{"slot", true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SaveTest, LayerRoundTripRecreatesTheNodeWithDefaults) {
    // Copied now, because the next steps change the layer's pixels and then replace the node.
    const Bytes saved = pixels_of(pic());
    ASSERT_EQ(save_stage_layer(4, attr_of(pic())), 0);
    ASSERT_EQ(save_write_file("layer.sd"), 0);
    // Makes the live layer differ in size and content, so the 3 x 2 found below must come from the
    // file.
    set_image(pic(), 5, 5, 0x99);
    ASSERT_EQ(load_layer("layer.sd", 4), 0);
    // Looked up again: the load replaces the node, so a pointer taken before it would be stale.
    ObjNode* n = pic();
    ASSERT_NE(n, nullptr);
    ObjAttr* a = attr_of(n);
    EXPECT_EQ(n->priority, 1);
    EXPECT_EQ(a->width, 3);
    EXPECT_EQ(a->height, 2);
    EXPECT_EQ(a->alloc_width, 3);
    EXPECT_EQ(a->alloc_height, 2);
    // The fixture's layer stands at x = 40, so 0 shows that the saved position was not taken over.
    EXPECT_EQ(a->x, 0) << "attributes are the defaults, not the saved ones";
    EXPECT_EQ(a->opacity, 256);
    EXPECT_EQ(a->pixels, a->base_pixels);
    EXPECT_EQ(pixels_of(n), saved);
}

// The replaced layer is released like a deleted one: every pointer the engine kept to
// it is forgotten, so none can reach the new node that may take its address.
TEST_F(SaveTest, LayerLoadForgetsEveryReferenceToTheReplacedLayer) {
    ASSERT_EQ(save_stage_layer(4, attr_of(pic())), 0);
    ASSERT_EQ(save_write_file("layer.sd"), 0);
    // Static, because obj_track_ref() is given its address and that address must stay valid for as
    // long as it is registered.
    static ObjNode* held = nullptr;
    ASSERT_TRUE(obj_track_ref(&held));
    held = pic();
    wnd_drag_layer_set(pic());
    // A local record stands in window slot 3 for the length of the load, so that its root_node is
    // among the references to be cleared.
    WindowRec w{};
    w.root_node = pic();
    WindowRec* saved = g_windows[3];
    g_windows[3] = &w;
    ASSERT_EQ(load_layer("layer.sd", 4), 0);
    // Taken out of the table before `w` goes out of scope; `w` itself can still be read below.
    g_windows[3] = saved;
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(wnd_drag_layer(), nullptr);
    EXPECT_EQ(w.root_node, nullptr);
    ASSERT_NE(pic(), nullptr);
}

TEST_F(SaveTest, BankRestoresEverySlotAndEmptiesTheEmptyOnes) {
    fill_vars();
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    // Slots 0 and 499 are the two ends of the bank, so a loop that stops one short would show.
    ASSERT_EQ(save_write_slot(0), 0);
    ASSERT_EQ(save_stage_var(2, V_STR, 0, true), 0);
    ASSERT_EQ(save_write_slot(499), 0);
    const Bytes s0 = slot_bytes(0), s499 = slot_bytes(499);
    // Packing has to follow the slot writes: it takes the slots as they are, and a later slot
    // write would drop the staged bank.
    ASSERT_EQ(save_pack_bank(), 0);
    ASSERT_EQ(save_write_file("bank.sd"), 0);

    ASSERT_EQ(save_stage_var(3, V_REAL, 0, true), 0);
    ASSERT_EQ(save_write_slot(7), 0);  // a slot that was empty when the bank was packed
    // Three bytes that are no save image, so slot 0 matches s0 only if the bank really replaced
    // it.
    put_slot(0, Bytes{1, 2, 3});
    SaveLoadArgs a;
    a.name = "bank.sd";
    a.dno = SAVE_BANK_DNO;
    ASSERT_EQ(save_load(a), 0);
    EXPECT_EQ(slot_bytes(0), s0);
    EXPECT_EQ(slot_bytes(499), s499);
    // The bank holds an entry for every slot, and an empty entry clears its slot instead of
    // leaving it alone.
    EXPECT_EQ(g_mem_slot_len[7], 0u);
    clear_vars();
    // The restored bytes must also work as a save: block 2 of slot 499 holds the string array,
    // where element 3 is "s" and 3 x 3.
    EXPECT_EQ(load_slot_var(499, 2, V_STR, 0, true), 0);
    EXPECT_EQ(str_at(V_STR, 3), "s9");
}

TEST_F(SaveTest, EmptyBankIsEightBytesPerSlot) {
    ASSERT_EQ(save_pack_bank(), 0);
    const Bytes b = staged(SAVE_BANK_DNO);
    // An empty slot still has its two length words, 8 bytes in all, so the block is 12 + 4000 =
    // 4012 bytes. The stored and raw lengths are both 4000, as both count those words.
    ASSERT_EQ(b.size(), 12u + 500u * 8u);
    EXPECT_EQ(le_load32(b.data() + 4), 500u * 8u);  // stored
    EXPECT_EQ(le_load32(b.data() + 8), 500u * 8u);  // raw
    for (size_t i = 12; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
}

// Stages a block on each side of the limit, and the bank as well, so that one slot write shows
// what is taken and what is thrown away.
TEST_F(SaveTest, MemorySlotTakesBlocksUpTo1022AndDropsEverythingStaged) {
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_stage_var(1022, V_REAL, 0, true), 0);
    ASSERT_EQ(save_stage_var(1023, V_INT2, 0, true), 0);
    ASSERT_EQ(save_pack_bank(), 0);
    ASSERT_EQ(save_write_slot(9), 0);
    const Bytes s = slot_bytes(9);
    // The word at 8 is the block count: only numbers 1 and 1022 were written.
    EXPECT_EQ(le_load32(s.data() + 8), 2u);
    EXPECT_NE(table_entry(s, 1), 0u);
    EXPECT_NE(table_entry(s, 1022), 0u);
    EXPECT_EQ(table_entry(s, 1023), 0u);
    EXPECT_EQ(table_entry(s, 1024), 0u);
    // Blocks 1023 and 1024 are freed too, though they were not written. A caller that wants them
    // in a file must stage them again after a slot write.
    for (int d = 1; d <= SAVE_DATA_COUNT; ++d) ASSERT_EQ(g_save_staged_size[d - 1], 0u) << d;
    g_save_last_error = 0;
    EXPECT_EQ(load_slot_var(9, 1023, V_INT2, 0, true), -1);
    EXPECT_EQ(g_save_last_error, uint32_t(SAVE_ERR_NOT_STORED));
    // The slot's buffer gets at least SAVE_SLOT_MIN_CAP bytes, however small the image is.
    EXPECT_GE(g_mem_slot_cap[9], SAVE_SLOT_MIN_CAP);
}

// The bank packed before a slot write no longer matches the slots: a later file save
// must not carry it.
TEST_F(SaveTest, BankPackedBeforeASlotWriteIsNotWrittenStaleLater) {
    ASSERT_EQ(save_pack_bank(), 0);
    var_set_int(V_INT, 0, 31);
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    // This write empties the staging area, the bank included, so only block 2, staged next, is
    // left for the file.
    ASSERT_EQ(save_write_slot(4), 0);
    ASSERT_EQ(save_stage_var(2, V_INT, 0, false), 0);
    ASSERT_EQ(save_write_file("after.sd"), 0);
    const Bytes f = file("after.sd");
    EXPECT_EQ(table_entry(f, SAVE_BANK_DNO), 0u);
    EXPECT_EQ(le_load32(f.data() + 8), 1u);
}

TEST_F(SaveTest, AppendedBlocksLieWhereTheTableSays) {
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_write_file("two.sd"), 0);
    const Bytes before = file("two.sd");
    ASSERT_EQ(save_stage_var(3, V_STR, 0, true), 0);
    ASSERT_EQ(save_stage_var(7, V_INT2, 0, true), 0);
    // Size and bytes are copied before the write, which frees the staged blocks.
    const uint32_t size3 = g_save_staged_size[2];
    const Bytes b3 = staged(3), b7 = staged(7);
    ASSERT_EQ(save_write_file("two.sd"), 0);
    const Bytes after = file("two.sd");
    // The 8 is two data-number words of 4 bytes: a staged block begins at its 12-byte header, and
    // the number is added when it is written.
    ASSERT_EQ(after.size(), before.size() + 8 + b3.size() + b7.size());
    EXPECT_EQ(table_entry(after, 3), before.size());
    EXPECT_EQ(table_entry(after, 7), before.size() + 4 + size3);
    EXPECT_EQ(le_load32(after.data() + table_entry(after, 7)), 7u);
    EXPECT_EQ(Bytes(after.begin() + table_entry(after, 7) + 4, after.end()), b7);
    EXPECT_EQ(le_load32(after.data() + 8), 3u);
    // From the first block on, the old bytes are the same; an append changes only the count and
    // the table in front of them.
    EXPECT_TRUE(std::equal(before.begin() + SAVE_BLOCKS_AT, before.end(), after.begin() + SAVE_BLOCKS_AT));
    // Block 7 was staged while this element was 0, so 99 makes the load visible.
    var_set_int(V_INT2, 4, 99);
    EXPECT_EQ(load_var("two.sd", 7, V_INT2, 0, true), 0) << "found through the table, not by walking";
    EXPECT_EQ(var_get_int(V_INT2, 4), 0);
}

TEST_F(SaveTest, RewritingBlockFiveKeepsEveryOtherByte) {
    fill_vars();
    ASSERT_EQ(save_stage_var(2, V_INT2, 0, true), 0);
    ASSERT_EQ(save_stage_var(5, V_INT, 0, false), 0);
    ASSERT_EQ(save_stage_var(9, V_STR, 0, true), 0);
    ASSERT_EQ(save_write_file("re.sd"), 0);
    const Bytes old = file("re.sd");
    // Cuts one whole block out of an image: 4 bytes of number and 12 of header, then the stored
    // length read at + 8.
    auto block_of = [](const Bytes& img, uint32_t d) {
        const uint32_t at = table_entry(img, d);
        return Bytes(img.begin() + at, img.begin() + at + 16 + le_load32(img.data() + at + 8));
    };
    // Block 5 grows: a whole string array in place of one number.
    ASSERT_EQ(save_stage_var(5, V_STR, 0, true), 0);
    const Bytes new5 = staged(5);
    ASSERT_EQ(save_write_file("re.sd"), 0);
    const Bytes now = file("re.sd");
    // The first 16 bytes hold the magic, the version and the block count, and replacing a block
    // adds none.
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 16, now.begin())) << "count unchanged";
    EXPECT_EQ(block_of(now, 2), block_of(old, 2));
    EXPECT_EQ(block_of(now, 9), block_of(old, 9));
    EXPECT_EQ(Bytes(now.begin() + table_entry(now, 5) + 4, now.begin() + table_entry(now, 5) + 4 + new5.size()),
              new5);
    // The blocks keep their order, so block 9 moves back by as much as block 5 has grown and its
    // table entry has to follow.
    EXPECT_LT(table_entry(now, 5), table_entry(now, 9)) << "replaced in place order";
    // The old block 5 goes out with its number word, as block_of() includes it; the new one comes
    // in with 4 bytes added for its own.
    EXPECT_EQ(now.size(), old.size() - block_of(old, 5).size() + 4 + new5.size());
    clear_vars();
    EXPECT_EQ(load_var("re.sd", 5, V_STR, 0, true), 0);
    EXPECT_EQ(str_at(V_STR, 9), "s81");
}

// A table entry that says 0 while its block is there: the walk, not the table, decides
// between replacing and appending, and the table written is the walk's.
TEST_F(SaveTest, StaleTableEntryIsRebuiltFromTheWalk) {
    // The two blocks hold different numbers, so a load shows which of them it reached.
    const Bytes b4 = var_block(V_INT, var_payload(1, {}, ints({4}))),
                b5 = var_block(V_INT, var_payload(1, {}, ints({5})));
    struct Case {
        const char* what;
        int staged;      // data number staged before the save
        uint32_t count;  // block count written
    } cases[] = {
        {"the stale block is staged again", 5, 2},
        {"another block is appended", 6, 3},
    };
    for (const Case& c : cases) {
        Bytes stale = image({{4, b4}, {5, b5}});
        // Entry of number d is at 16 + 4 x (d - 1), so number 5 has index 4.
        le_store32(stale.data() + 16 + 4 * 4, 0);  // entry of block 5
        le_store32(stale.data() + 8, 1);           // and the count that went with it
        put_file("stale.sd", stale);
        var_set_int(V_INT, 0, 77);
        ASSERT_EQ(save_stage_var(c.staged, V_INT, 0, false), 0);
        ASSERT_EQ(save_write_file("stale.sd"), 0) << c.what;
        const Bytes f = file("stale.sd");
        EXPECT_EQ(le_load32(f.data() + 8), c.count) << c.what;
        int fives = 0;
        // Walks the blocks as they lie, 16 bytes plus the stored length at a time, without the
        // table. Exactly one block numbered 5 means it was neither written a second time nor lost.
        for (uint32_t at = SAVE_BLOCKS_AT; at + 16 <= f.size(); at += 16 + le_load32(f.data() + at + 8))
            fives += le_load32(f.data() + at) == 5;
        EXPECT_EQ(fives, 1) << c.what;
        ASSERT_NE(table_entry(f, 5), 0u) << c.what;
        EXPECT_EQ(le_load32(f.data() + table_entry(f, 5)), 5u) << c.what;
        EXPECT_EQ(le_load32(f.data() + table_entry(f, 4)), 4u) << c.what;
        var_set_int(V_INT, 0, 0);
        EXPECT_EQ(load_var("stale.sd", 5, V_INT, 0, false), 0) << c.what;
        // Staged again, block 5 holds the new 77; when block 6 is staged instead, the old block
        // still holds its 5.
        EXPECT_EQ(var_get_int(V_INT, 0), c.staged == 5 ? 77 : 5) << c.what;
        // The next save of the same file is not refused.
        ASSERT_EQ(save_stage_var(5, V_INT, 0, false), 0);
        g_save_last_error = 0;
        EXPECT_EQ(save_write_file("stale.sd"), 0) << c.what << " " << g_save_last_error;
        // Drops what a failed save would have kept staged, so one case cannot spill into the next.
        save_free_blocks(-1);
    }
}

// The length limit counts the name without its ending: 32 characters pass and become 35 with
// ".sd", while 33 are refused. Only an exact ".sd", in either case, counts as an ending already
// there, so "a.sdx" gets another.
TEST_F(SaveTest, SaveNames) {
    struct Case {
        const char* given;
        const char* stored;  // null: refused with `code`
        uint32_t code;
    } cases[] = {
        {"Game01", "game01.sd", 0},
        {"SLOT.SD", "slot.sd", 0},
        {"slot.sd", "slot.sd", 0},
        {"a.sdx", "a.sdx.sd", 0},
        {"dir/name", nullptr, SAVE_ERR_NAME_SLASH},
        {"dir\\name", nullptr, SAVE_ERR_NAME_SLASH},
        {"\x95\x5c\x41", "\x95\x5c\x61.sd", 0},  // a trail byte 0x5C is no separator
        {"\x82\x60Z", "\x82\x60z.sd", 0},        // a double-byte character is kept whole
        {"12345678901234567890123456789012", "12345678901234567890123456789012.sd", 0},
        {"123456789012345678901234567890123", nullptr, SAVE_ERR_NAME_LONG},
    };
    for (const Case& c : cases) {
        g_vm_last_error = 0;
        std::string out = "unchanged";
        int r = save_make_name(&out, c.given, SLOT_SAVE);
        if (c.stored) {
            EXPECT_EQ(r, 0) << c.given;
            EXPECT_EQ(out, c.stored) << c.given;
        } else {
            EXPECT_EQ(r, -1) << c.given;
            EXPECT_EQ(g_vm_last_error, c.code) << c.given;
        }
    }
    std::string name;
    // Carries one made name through to the disk, where the file must be found in lower case.
    ASSERT_EQ(save_make_name(&name, "Game01", SLOT_SAVE), 0);
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_write_file(name.c_str()), 0);
    EXPECT_FALSE(file("game01.sd").empty());
}

TEST_F(SaveTest, AbsoluteSaveFolderIsCreatedWithItsParents) {
    // None of the folders below the test's own directory exist yet; the save has to make each of
    // them.
    const std::string deep = dir.path + "/home/data/Brand_SaveData/key/save/";
    std::string engine = deep;
    // The engine's path uses backslashes, so the save must turn them into slashes before it
    // creates the folders.
    for (char& c : engine)
        if (c == '/') c = '\\';
    std::snprintf(g_save_dir, sizeof g_save_dir, "%s", engine.c_str());
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_write_file("deep.sd"), 0);
    EXPECT_FALSE(read_file_bytes(deep + "deep.sd").empty());
    EXPECT_EQ(load_var("deep.sd", 1, V_INT, 0, false), 0);
}

// Fails the step numbered `g_fail_at` of a save.
int g_fail_at = -1;
// Number of steps the last save reached, counting a failed one; the test resets it before each
// save.
int g_steps = 0;
// The fault hook: it is asked before each step, and a value other than 0 becomes that step's error
// number.
int fail_step(PlatSaveStep, int index) {
    g_steps = index + 1;
    return index == g_fail_at ? 28 /* ENOSPC */ : 0;
}

// Names in a folder, without those that begin with a dot. A folder that cannot be opened gives an
// empty list. readdir() promises no order, so a caller expecting several names has to sort them.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(SaveTest, SaveFailingAtEveryStepLeavesThePreviousFile) {
    fill_vars();
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_stage_var(5, V_STR, 0, true), 0);
    ASSERT_EQ(save_write_file("keep.sd"), 0);
    const Bytes good = file("keep.sd");
    plat_save_set_fault(fail_step);
    // A rewrite (block 5) and an append (block 6) both pending, for every failing step.
    bool succeeded = false;
    // Fails step 0, then step 1 and so on, until a save has fewer steps than the number to fail.
    // With five steps, 0 to 4 fail one after another and the save at g_fail_at = 5 works. The
    // limit of 20 ends the loop if no save ever does.
    for (g_fail_at = 0; g_fail_at < 20 && !succeeded; ++g_fail_at) {
        // A failed save keeps its blocks staged, so in later rounds there is normally nothing to
        // stage again.
        if (!g_save_staged_size[4]) {
            ASSERT_EQ(save_stage_var(5, V_INT2, 0, true), 0);
        }
        if (!g_save_staged_size[5]) {
            ASSERT_EQ(save_stage_var(6, V_REAL, 0, true), 0);
        }
        g_vm_last_error = 0;
        g_steps = 0;
        int r = save_write_file("keep.sd");
        if (r == 0) {
            succeeded = true;
            // The step to fail was not reached: the indexes ran from 0 to g_steps - 1, all below
            // g_fail_at.
            EXPECT_LE(g_steps, g_fail_at) << "success only once no step was failed";
            break;
        }
        EXPECT_EQ(g_vm_last_error, SAVE_ERR_WRITE);
        EXPECT_EQ(file("keep.sd"), good) << "step " << g_fail_at;
        EXPECT_EQ(listing(dir.path + "/save"), std::vector<std::string>{"keep.sd"}) << "no temporary file left";
        EXPECT_NE(g_save_staged_size[4], 0u) << "a failed save keeps its blocks staged";
        clear_vars();
        // The pending block 5 is an integer array, so loading strings from it works only while the
        // old file is in place.
        EXPECT_EQ(load_var("keep.sd", 5, V_STR, 0, true), 0);
        EXPECT_EQ(str_at(V_STR, 3), "s9");
    }
    ASSERT_TRUE(succeeded);
    // The break above skips the increment, so g_fail_at is also the number of saves that failed.
    EXPECT_GE(g_fail_at, 5) << "open, write, sync, close and rename were each failed once";
    // The hook is global and would go on failing the saves of later tests.
    plat_save_set_fault(nullptr);
    EXPECT_EQ(load_var("keep.sd", 6, V_REAL, 0, true), 0);
}

// A save killed mid-write leaves "<name>.XXXXXX" behind: the next save of that file
// removes it, and leaves other files' temporaries and look-alikes alone.
TEST_F(SaveTest, StaleTemporariesOfTheFileAreRemovedBeforeTheNextWrite) {
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_write_file("keep.sd"), 0);
    // A temporary's name is the save's name, a dot and exactly six letters or digits.
    const char* stale[] = {"keep.sd.Ab12Cd", "keep.sd.000000"};
    // Each of these misses the pattern in one way: three characters, seven characters, another
    // save's name, and a character that is neither letter nor digit.
    const char* kept[] = {"keep.sd.bak", "keep.sd.Ab12Cde", "other.sd.Ab12Cd", "keep.sd.Ab-2Cd"};
    for (const char* n : stale) dir.write(std::string("save/") + n, "half a save");
    for (const char* n : kept) dir.write(std::string("save/") + n, "user file");
    ASSERT_EQ(save_stage_var(2, V_INT, 0, false), 0);
    ASSERT_EQ(save_write_file("keep.sd"), 0);
    std::vector<std::string> names = listing(dir.path + "/save");
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {"keep.sd"};
    for (const char* n : kept) want.emplace_back(n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
}

// A read-only save is refused with 102140 and stays as it was, whoever runs the game.
TEST_F(SaveTest, ReadOnlySaveFileIsRefusedNotReplaced) {
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    ASSERT_EQ(save_write_file("ro.sd"), 0);
    const std::string real = dir.path + "/save/ro.sd";
    const Bytes before = file("ro.sd");
    // A new file renamed over the old one needs only write access to the folder, and root may
    // write whatever the mode says, so the save has to look at the file's own permission bits.
    ASSERT_EQ(chmod(real.c_str(), 0444), 0);
    for (int d : {1, 2}) {  // a rewrite and an append
        ASSERT_EQ(save_stage_var(d, V_INT, 0, false), 0);
        g_vm_last_error = 0;
        EXPECT_EQ(save_write_file("ro.sd"), -1) << d;
        EXPECT_EQ(g_vm_last_error, uint32_t(SAVE_ERR_WRITE)) << d;
        EXPECT_NE(g_save_staged_size[d - 1], 0u) << d;
        // The refused block stays staged; without this the second pass would hold block 1 as well
        // and no longer be a plain append.
        save_free_blocks(-1);
    }
    EXPECT_EQ(file("ro.sd"), before);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    chmod(real.c_str(), 0644);
}

// The game's texts for error numbers are listed by the Windows C runtime's numbers:
// ENAMETOOLONG (36 here) must not show the text of that runtime's 36 (EDEADLK).
TEST_F(SaveTest, WriteErrorTextFollowsTheCRuntimeNumbering) {
    // Static, because g_errno_texts keeps pointers into these strings and not copies.
    static std::string texts[ERRNO_TEXT_COUNT];
    for (int i = 0; i < ERRNO_TEXT_COUNT; ++i) {
        texts[i] = "crt" + std::to_string(i);
        g_errno_texts[i] = texts[i].c_str();
    }
    const uint32_t codes[] = {SAVE_ERR_WRITE};
    // The message ends in the error number and its text, and that tail is what the cases compare.
    const char* fmt[] = {"%s|%s|%d|%s"};
    err_set_texts(codes, fmt, 1);
    struct Case {
        int error_number;
        std::string text;
    } cases[] = {
        {ENOSPC, "crt28"},
        {EACCES, "crt13"},
        {EDEADLK, "crt36"},
        {ENAMETOOLONG, std::strerror(ENAMETOOLONG)},
        {ENOTEMPTY, std::strerror(ENOTEMPTY)},
    };
    for (const Case& c : cases) {
        static int injected;
        injected = c.error_number;
        // A lambda can become a plain function pointer only if it captures nothing, which is why
        // `injected` is static.
        plat_save_set_fault([](PlatSaveStep step, int) { return step == PLAT_SAVE_OPEN ? injected : 0; });
        ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
        err_reset_state();
        EXPECT_EQ(save_write_file("e.sd"), -1);
        const std::string msg = g_err_message;
        const std::string tail = "|" + std::to_string(c.error_number) + "|" + c.text;
        // Taking the smaller of the two sizes keeps the subtraction from wrapping when the message
        // is shorter than the expected tail.
        EXPECT_EQ(msg.substr(msg.size() - std::min(msg.size(), tail.size())), tail) << msg;
        save_free_blocks(-1);
    }
    plat_save_set_fault(nullptr);
    // The tables point at local arrays, so they have to be taken back before the test returns.
    err_set_texts(nullptr, nullptr, 0);
    for (auto& t : g_errno_texts) t = nullptr;
}

TEST_F(SaveTest, DamagedFileIsNotRewritten) {
    struct Case {
        const char* what;
        Bytes img;
        uint32_t error;
    };
    const Bytes good_block = var_block(V_INT, var_payload(1, {}, ints({4})));
    // Number 5 is a valid place in the table; only the number word in front of the block is
    // changed afterwards.
    Bytes bad_dno = image({{5, good_block}});
    le_store32(bad_dno.data() + SAVE_BLOCKS_AT, 2000);
    Bytes zero_dno = image({{5, good_block}});
    le_store32(zero_dno.data() + SAVE_BLOCKS_AT, 0);
    Bytes long_block = image({{5, good_block}});
    le_store32(long_block.data() + SAVE_BLOCKS_AT + 8, 1000);
    Bytes twice = image({{5, good_block}, {6, good_block}});
    // The second block's number lies 4 + good_block.size() bytes after the first one's. Changing
    // its 6 to 5 gives two sound blocks with the same number.
    le_store32(twice.data() + SAVE_BLOCKS_AT + 4 + good_block.size(), 5);
    Bytes cut = image({{5, good_block}});
    cut.resize(cut.size() - 1);
    Bytes magic = image({{5, good_block}});
    magic[0] = 'X';
    Bytes version = image({{5, good_block}});
    le_store32(version.data() + 4, 481);
    Bytes short_table = image({});
    // Ends inside the offset table, before any block could begin.
    short_table.resize(100);
    const Case cases[] = {
        {"number above 1024", bad_dno, SAVE_BOX_BAD_DNO},
        {"number 0", zero_dno, SAVE_BOX_BAD_DNO},
        {"length past the end", long_block, ERR_SAVE_DAMAGED},
        {"number twice", twice, ERR_SAVE_DAMAGED},
        {"cut block", cut, ERR_SAVE_DAMAGED},
        {"magic", magic, SAVE_ERR_MAGIC},
        {"version", version, SAVE_ERR_VERSION},
        {"cut table", short_table, ERR_SAVE_DAMAGED},
    };
    for (const Case& c : cases) {
        put_file("bad.sd", c.img);
        // A refused save keeps its block staged, so the last case's block is dropped before the
        // next one is staged.
        save_free_blocks(-1);
        ASSERT_EQ(save_stage_var(5, V_INT, 0, false), 0);
        g_save_last_error = 0;
        EXPECT_EQ(save_write_file("bad.sd"), -1) << c.what;
        EXPECT_EQ(g_save_last_error, c.error) << c.what;
        // Refused means untouched: the damaged file stays byte for byte, and the block stays
        // staged so that it can still be saved under another name.
        EXPECT_EQ(file("bad.sd"), c.img) << c.what;
        EXPECT_NE(g_save_staged_size[4], 0u) << c.what;
    }
}

}  // namespace

namespace {

size_t g_refused_size = 0;
// Refuses allocations of exactly g_refused_size bytes and passes the rest to malloc, so a test can
// fail one chosen allocation within a load.
void* refuse_one_size(size_t n) { return n == g_refused_size ? nullptr : std::malloc(n); }
int compress_fails(uint8_t*, int32_t*, const uint8_t*, int32_t, int) { return -4; }

// Fails the two allocations of a layer load in turn. The old layer may be released only once both
// have worked, so after either failure the node, its pixels and its position must be as before.
TEST_F(SaveTest, LayerWhosePixelsCannotBeHadKeepsTheOldLayer) {
    ASSERT_EQ(save_stage_layer(4, attr_of(pic())), 0);
    ASSERT_EQ(save_write_file("layer.sd"), 0);
    ObjNode* before = pic();
    const Bytes pixels = pixels_of(before);
    const struct {
        size_t size;
        uint32_t error;
    } cases[] = {
        {sizeof(ObjAttr), ERR_OUT_OF_MEMORY},          // the new record
        {size_t(img_pixels_size(3, 2)), ERR_FILE_READ_MEMORY},  // its pixels
    };
    auto* saved_malloc = g_pixbuf_malloc;
    for (const auto& c : cases) {
        g_refused_size = c.size;
        g_pixbuf_malloc = refuse_one_size;
        g_save_last_error = 0;
        EXPECT_EQ(load_layer("layer.sd", 4), -1);
        // The real allocator is put back before the checks, so that they do not run with a refused
        // size.
        g_pixbuf_malloc = saved_malloc;
        EXPECT_EQ(g_save_last_error, c.error);
        EXPECT_EQ(pic(), before);
        EXPECT_EQ(pixels_of(pic()), pixels);
        // The fixture's x; a layer made by the load would have the default 0.
        EXPECT_EQ(attr_of(pic())->x, 40);
    }
}

TEST_F(SaveTest, BankThatCannotBeCompressedIsNotStaged) {
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    // One filled slot gives the bank something to compress; empty slots are only length words.
    ASSERT_EQ(save_write_slot(2), 0);
    // This pack works and leaves block 1024 staged, so the failing one after it has an old bank to
    // drop.
    ASSERT_EQ(save_pack_bank(), 0);
    auto* saved_compress = g_zlib_compress;
    g_zlib_compress = compress_fails;
    EXPECT_EQ(save_pack_bank(), -1);
    g_zlib_compress = saved_compress;
    EXPECT_EQ(g_save_last_error, uint32_t(SAVE_BOX_COMPRESS));
    EXPECT_EQ(g_save_staged_size[SAVE_BANK_DNO - 1], 0u) << "neither the new bank half-made nor the old one";
}

TEST_F(SaveTest, SaveFolderBlockedByAFileIsAWriteError) {
    // A plain file takes the name of the save folder, so the folder can neither be created nor
    // entered.
    dir.write("save", "not a folder");
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    g_vm_last_error = 0;
    EXPECT_EQ(save_write_file("x.sd"), -1);
    EXPECT_EQ(g_vm_last_error, uint32_t(SAVE_ERR_WRITE));
    EXPECT_EQ(read_file_bytes(dir.path + "/save"), "not a folder");
    EXPECT_NE(g_save_staged_size[0], 0u);
}

// The old file is read whole before the new image is built: a name that cannot be read
// (here a folder) is a write error that names why, and nothing is written.
TEST_F(SaveTest, SaveNameThatIsAFolderIsAWriteErrorWithItsNumber) {
    ASSERT_EQ(mkdir((dir.path + "/save").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir.path + "/save/x.sd").c_str(), 0755), 0);
    const uint32_t codes[] = {SAVE_ERR_WRITE};
    const char* fmt[] = {"%s|%s|%d|%s"};
    err_set_texts(codes, fmt, 1);
    ASSERT_EQ(save_stage_var(1, V_INT, 0, false), 0);
    // Clears the message and error state, so the text compared below belongs to this save.
    err_reset_state();
    g_vm_last_error = 0;
    EXPECT_EQ(save_write_file("x.sd"), -1);
    EXPECT_EQ(g_vm_last_error, uint32_t(SAVE_ERR_WRITE));
    const std::string msg = g_err_message;
    const std::string tail = "|" + std::to_string(EISDIR) + "|" + std::strerror(EISDIR);
    EXPECT_EQ(msg.substr(msg.size() - std::min(msg.size(), tail.size())), tail) << msg;
    // Only the folder made above is there, so no temporary file was left.
    EXPECT_EQ(listing(dir.path + "/save"), std::vector<std::string>{"x.sd"});
    EXPECT_NE(g_save_staged_size[0], 0u);
    // `codes` and `fmt` are locals of this test, so the error module must let go of them here.
    err_set_texts(nullptr, nullptr, 0);
}

}  // namespace
