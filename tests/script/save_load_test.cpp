// Damaged save images: every field out of range and every cut at a block boundary
// gives its error, and the variables, the layer and the memory slots stay as they were.
#include <functional>

#include "tests/script/save_fixture.h"

using namespace save_test;

namespace {

// Builds the raw bytes of a layer payload: a record size, a pixel byte count, a zeroed record that
// carries only the width at 136 and the height at 140, then the pixels. The two leading numbers
// are claims the caller may falsify, because the record body is SAVE_LAYER_RECORD bytes long
// regardless and px_present alone decides how many pixel bytes follow. layer_raw(1680, 2, 1, 8, 5)
// claims 8 pixel bytes and supplies 5.
Bytes layer_raw(uint32_t record, int32_t w, int32_t h, uint32_t px_bytes, size_t px_present) {
    Bytes raw = le32(record);
    cat(raw, le32(px_bytes));
    Bytes rec(SAVE_LAYER_RECORD, 0);
    le_store32(rec.data() + 136, uint32_t(w));
    le_store32(rec.data() + 140, uint32_t(h));
    cat(raw, rec);
    for (size_t i = 0; i < px_present; ++i) raw.push_back(uint8_t(0xA0 + i));
    return raw;
}
// The raw length written is the true size of `raw`, so inflating works and the load gets as far as
// the bad field inside.
Bytes layer_block(const Bytes& raw) { return block(1, 0, deflate(raw), uint32_t(raw.size())); }

// A group block from sub-blocks (each: 12-byte header and stored bytes).
Bytes group_block(const std::vector<Bytes>& subs, uint32_t raw_sum) {
    // raw_sum is taken as given, not added up here, so a case can state a wrong one. A true sum
    // counts each member's payload plus its 12-byte header.
    Bytes stored;
    for (const Bytes& s : subs) cat(stored, s);
    return block(2, 0, stored, raw_sum);
}

// Writes SAVE_SLOT_COUNT entries however short `slots` is: a raw length, a stored length, then the
// stored bytes. A slot past the end of the list becomes eight zero bytes. The block's raw length
// adds raw + 8 per entry, so a single slot of raw length R gives R + 8 x SAVE_SLOT_COUNT.
Bytes bank_block(const std::vector<std::pair<uint32_t, Bytes>>& slots /* raw length, stored */) {
    Bytes stored;
    uint32_t raw_sum = 0;
    for (int s = 0; s < SAVE_SLOT_COUNT; ++s) {
        uint32_t raw = 0;
        Bytes st;
        if (size_t(s) < slots.size()) {
            raw = slots[s].first;
            st = slots[s].second;
        }
        cat(stored, le32(raw));
        cat(stored, le32(uint32_t(st.size())));
        cat(stored, st);
        raw_sum += raw + 8;
    }
    return block(0, 0, stored, raw_sum);
}

// A small save image for the memory slots (made after the codecs are bound).
Bytes slot_image() { return image({{1, var_block(V_INT, var_payload(1, {}, ints({5})))}}); }

// The target that run() asks for. L_NO_VAR and L_GROUP set the same arguments; they differ only in
// the kind of block they are aimed at.
enum Load { L_INT, L_INT_WHOLE12, L_STR_WHOLE, L_NO_VAR, L_UNDEFINED, L_OUTSIDE, L_GROUP, L_LAYER, L_BANK,
            L_BANK_FROM_SLOT };

// One damaged image and the load it is tried with. The lambdas in `make` capture the test's locals
// by reference and run later, inside the loop, so a Case must not outlive the test body that
// declares it.
struct Case {
    const char* what;
    std::function<Bytes()> make;
    uint32_t dno;
    Load load;
    uint32_t error;
};

// Gives the variables, the layer and the slots known values, so that expect_unchanged() can show a
// store that was made before the load found its error.
class SaveDamaged : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        k_slot = slot_image();
        // k_slot has to be built by now, because reset_state() copies it into slots 0 and 1.
        reset_state();
    }
    // The cut test calls this again after a load that worked: such a load has overwritten its
    // target, and the next expect_unchanged() needs the known values back.
    void reset_state() {
        var_set_int(V_INT, 0, 1234);
        for (int i = 0; i < 10; ++i) var_set_string(V_STR, i, "keep");
        var_set_string(V_GRP_A, 0, "ga");
        var_set_string(V_GRP_B, 0, "gb");
        for (int i = 0; i < 12; ++i) var_set_int(V_INT12, i, 7);
        put_slot(0, k_slot);
        put_slot(1, k_slot);
        // Node and pixels are read afresh on each reset, since a successful layer load puts a new
        // node in place and the old pointer would then be stale.
        old_pic = pic();
        old_pixels = pixels_of(old_pic);
    }
    // Loads block `d` of bad.sd into the chosen target and hands back the result of save_load().
    // That result says only that the load failed; the reason is left in g_save_last_error.
    int run(Load load, uint32_t d) {
        SaveLoadArgs a;
        a.name = "bad.sd";
        a.dno = d;
        a.has_var = true;
        switch (load) {
            case L_INT: a.var_id = V_INT; break;
            case L_INT_WHOLE12: a.var_id = V_INT12, a.whole = true; break;
            case L_STR_WHOLE: a.var_id = V_STR, a.whole = true; break;
            case L_NO_VAR: a.has_var = false; break;
            case L_UNDEFINED: a.var_id = V_NONE; break;
            case L_OUTSIDE: a.var_id = 5000; break;
            case L_GROUP: a.has_var = false; break;
            case L_LAYER:
                // The node is looked up at the time of the call, because an earlier load that
                // worked has replaced it.
                a.layer = pic();
                a.layer_path = "W0/pic";
                break;
            // Nothing is named here: the data number 1024 passed by the caller is what asks for
            // the bank.
            case L_BANK: break;
            case L_BANK_FROM_SLOT:
                // A null name makes the load read the memory slot. Slot 1 holds k_slot, whose one
                // block is number 1, so asking it for 1024 ends in SAVE_ERR_NOT_STORED.
                a.name = nullptr;
                a.slot = 1;
                break;
        }
        return save_load(a);
    }
    // Compares against what reset_state() stored, so it holds only if no load has succeeded since
    // the last reset. `what` names the case in the failure message.
    void expect_unchanged(const char* what) {
        EXPECT_EQ(var_get_int(V_INT, 0), 1234) << what;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(str_at(V_STR, i), "keep") << what;
        EXPECT_EQ(str_at(V_GRP_A, 0), "ga") << what;
        EXPECT_EQ(str_at(V_GRP_B, 0), "gb") << what;
        EXPECT_EQ(var_get_int(V_INT12, 11), 7) << what;
        EXPECT_EQ(slot_bytes(0), k_slot) << what;
        // The fixture leaves slot 5 empty, and a refused bank must leave it so.
        EXPECT_EQ(slot_bytes(5), Bytes()) << what;
        EXPECT_EQ(pic(), old_pic) << what << ": a failed load leaves the old layer";
        // The same pointer is not enough, since a load could have written into the old node's
        // buffer.
        EXPECT_EQ(pixels_of(pic()), old_pixels) << what;
    }
    // The image kept in slots 0 and 1; the bank cases also compress it as the contents of slot 0.
    Bytes k_slot;
    ObjNode* old_pic = nullptr;
    Bytes old_pixels;
};

// Takes the bytes by value, so the good image passed in stays usable for the next case. The four
// bytes from `at` must lie inside it.
Bytes with_u32(Bytes b, size_t at, uint32_t v) {
    le_store32(b.data() + at, v);
    return b;
}

// The cases start from bytes that would load and spoil one field, or ask for the wrong thing, so
// that the expected error points at one check.
TEST_F(SaveDamaged, EveryFieldOutOfRange) {
    const Bytes int42 = var_payload(1, {}, ints({42}));
    const Bytes good_int = image({{1, var_block(V_INT, int42)}});
    // Relative to this word, the kind byte is at b1 + 4, the stored length at b1 + 8 and the raw
    // length at b1 + 12.
    const size_t b1 = SAVE_BLOCKS_AT;  // block 1's data-number word in good_int
    const Bytes ga = var_payload(3, {2}, strs({"x", "y"})), gb = var_payload(3, {}, strs({"z"}));
    const Bytes sub_a = var_block(V_GRP_A, ga), sub_b = var_block(V_GRP_B, gb);
    // The 24 is two sub-headers of 12 bytes, one for each member.
    const uint32_t group_raw = uint32_t(ga.size() + gb.size() + 24);
    const Bytes slot0 = deflate(k_slot, 1);

    // Some rows keep their other numbers consistent, so that one check alone can catch them. Width
    // 8192 and height 131072 need 4 x 8192 x 131072 = 2^32 pixel bytes, which is 0 in 32 bits and
    // equals the stated count. Width 9000 states its true 36000 bytes but supplies none, so the
    // width limit has to be tested before the pixels are missed. The table entry of number d is at
    // 16 + 4 x (d - 1), so 16 + 4 x 6 points number 7 at block 1.
    const Case cases[] = {
        {"magic", [&] { return with_u32(good_int, 0, 0x4453534C); }, 1, L_INT, SAVE_ERR_MAGIC},
        {"version", [&] { return with_u32(good_int, 4, 479); }, 1, L_INT, SAVE_ERR_VERSION},
        {"shorter than its header", [&] { return Bytes{'K', 'S'}; }, 1, L_INT, SAVE_ERR_MAGIC},
        {"number not stored", [&] { return good_int; }, 2, L_INT, SAVE_ERR_NOT_STORED},
        {"offset past the end", [&] { return with_u32(good_int, 16, uint32_t(good_int.size() + 8)); }, 1, L_INT,
         ERR_SAVE_DAMAGED},
        {"offset into the table", [&] { return with_u32(good_int, 16, 100); }, 1, L_INT, ERR_SAVE_DAMAGED},
        {"offset at another block's number", [&] { return with_u32(good_int, 16 + 4 * 6, uint32_t(b1)); }, 7, L_INT,
         ERR_SAVE_DAMAGED},
        {"stored length past the end", [&] { return with_u32(good_int, b1 + 8, 4000); }, 1, L_INT,
         ERR_SAVE_DAMAGED},
        {"raw length one more", [&] { return with_u32(good_int, b1 + 12, uint32_t(int42.size() + 1)); }, 1, L_INT,
         ERR_SAVE_DAMAGED},
        {"raw length huge", [&] { return with_u32(good_int, b1 + 12, 0xFFFFFFF0u); }, 1, L_INT, ERR_SAVE_DAMAGED},
        {"kind 3", [&] { Bytes b = good_int; b[b1 + 4] = 3; return b; }, 1, L_INT, ERR_SAVE_DAMAGED},
        {"Snappy stream that copies before its start",
         [&] { return image({{1, block(0, V_INT, Bytes{20, 0x01, 0x05}, 20)}}); }, 1, L_INT,
         SAVE_BOX_SNP_UNCOMPRESS},
        {"stored type 7", [&] { return image({{1, var_block(V_INT, var_payload(7, {}, ints({1})))}}); }, 1, L_INT,
         ERR_SAVE_DAMAGED},
        {"real into an integer", [&] { return image({{1, var_block(V_INT, var_payload(2, {}, ints({1})))}}); }, 1,
         L_INT, SAVE_ERR_TYPE},
        {"nine dimensions",
         [&] { return image({{1, var_block(V_INT, var_payload(1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, ints({1})))}}); },
         1, L_INT, ERR_SAVE_DAMAGED},
        {"data size above 40,000,000",
         [&] { return image({{1, var_block(V_INT, with_u32(int42, 8, 40000001))}}); }, 1, L_INT,
         SAVE_ERR_DATA_SIZE},
        {"data size past the payload", [&] { return image({{1, var_block(V_INT, with_u32(int42, 8, 16))}}); }, 1,
         L_INT, ERR_SAVE_DAMAGED},
        {"numeric data not 8 x count",
         [&] { return image({{1, var_block(V_INT, var_payload(1, {}, Bytes{1, 2, 3, 4}))}}); }, 1, L_INT,
         ERR_SAVE_DAMAGED},
        {"dimensions into an element",
         [&] { return image({{1, var_block(V_INT, var_payload(1, {1}, ints({1})))}}); }, 1, L_INT,
         SAVE_ERR_DIM_COUNT},
        {"dimension count differs",
         [&] { return image({{1, var_block(V_INT2, var_payload(1, {3, 4}, ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                  11, 12})))}}); },
         1, L_INT_WHOLE12, SAVE_ERR_DIM_COUNT},
        {"ten elements into twelve",
         [&] { return image({{1, var_block(V_INT10, var_payload(1, {10}, ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})))}}); },
         1, L_INT_WHOLE12, SAVE_ERR_DIM},
        {"whole string array into integers",
         [&] { return image({{1, var_block(V_STR, var_payload(3, {12}, Bytes()))}}); }, 1, L_INT_WHOLE12,
         SAVE_ERR_TYPE},
        {"string longer than 4096",
         [&] {
             // The two strings before the long one are valid, so storing while still checking
             // would change elements 0 and 1, and expect_unchanged() would see it.
             return image({{1, var_block(V_STR, var_payload(3, {10}, strs({"a", "b", std::string(4097, 'c')})))}});
         },
         1, L_STR_WHOLE, SAVE_BOX_CORRUPT},
        {"string past its data",
         [&] {
             // The first word of the data is the length of the first string; 50 is more than the
             // bytes that follow it.
             Bytes data = strs({"a"});
             le_store32(data.data(), 50);
             return image({{1, var_block(V_STR, var_payload(3, {10}, data))}});
         },
         1, L_STR_WHOLE, ERR_SAVE_DAMAGED},
        {"fewer strings than elements",
         [&] { return image({{1, var_block(V_STR, var_payload(3, {10}, strs({"a", "b"})))}}); }, 1, L_STR_WHOLE,
         ERR_SAVE_DAMAGED},
        {"target of no type", [&] { return good_int; }, 1, L_UNDEFINED, ERR_NO_VARIABLE},
        {"target outside the table", [&] { return good_int; }, 1, L_OUTSIDE, ERR_NO_VARIABLE},
        {"no variable named", [&] { return good_int; }, 1, L_NO_VAR, ERR_NO_VARIABLE},
        {"variable block into a layer", [&] { return good_int; }, 1, L_LAYER, SAVE_ERR_VAR_INTO_LAYER},
        {"layer block into a variable",
         [&] { return image({{4, layer_block(layer_raw(1680, 2, 1, 8, 8))}}); }, 4, L_INT, SAVE_ERR_LAYER_BLOCK},
        {"group sub-header cut",
         [&] { return image({{3, group_block({sub_a, Bytes(sub_b.begin(), sub_b.begin() + 7)}, group_raw)}}); }, 3,
         L_GROUP, ERR_SAVE_DAMAGED},
        {"group sub-block past the group",
         [&] { return image({{3, group_block({sub_a, with_u32(sub_b, 4, 999)}, group_raw)}}); }, 3, L_GROUP,
         ERR_SAVE_DAMAGED},
        {"group sub raw above the group's",
         [&] { return image({{3, group_block({sub_a, sub_b}, 10)}}); }, 3, L_GROUP,
         ERR_SAVE_DAMAGED},
        {"group member outside the table",
         [&] { return image({{3, group_block({sub_a, var_block(5000, gb)}, group_raw)}}); }, 3, L_GROUP,
         ERR_NO_VARIABLE},
        {"group member id negative",
         [&] { return image({{3, group_block({sub_a, var_block(0xFFFF, gb)}, group_raw)}}); }, 3, L_GROUP,
         ERR_NO_VARIABLE},
        {"group member of another type stores no member",
         [&] { return image({{3, group_block({sub_a, var_block(V_GRP_B, int42)}, group_raw)}}); }, 3, L_GROUP,
         SAVE_ERR_TYPE},
        {"layer record size", [&] { return image({{4, layer_block(layer_raw(1600, 2, 1, 8, 8))}}); }, 4, L_LAYER,
         SAVE_ERR_RECORD_SIZE},
        {"layer pixel count not 4 x w x h",
         [&] { return image({{4, layer_block(layer_raw(1680, 2, 1, 12, 12))}}); }, 4, L_LAYER, ERR_SAVE_DAMAGED},
        {"layer wider than 8192", [&] { return image({{4, layer_block(layer_raw(1680, 9000, 1, 36000, 0))}}); }, 4,
         L_LAYER, ERR_OUT_OF_MEMORY},
        {"layer height 0", [&] { return image({{4, layer_block(layer_raw(1680, 2, 0, 0, 0))}}); }, 4, L_LAYER,
         ERR_SAVE_DAMAGED},
        {"layer size past 32 bits",
         [&] { return image({{4, layer_block(layer_raw(1680, 8192, 131072, 0, 0))}}); }, 4, L_LAYER,
         ERR_SAVE_DAMAGED},
        {"layer pixels cut", [&] { return image({{4, layer_block(layer_raw(1680, 2, 1, 8, 5))}}); }, 4, L_LAYER,
         ERR_SAVE_DAMAGED},
        {"layer deflate stream damaged",
         [&] { return image({{4, block(1, 0, Bytes(40, 0x5A), 1700)}}); }, 4, L_LAYER, SAVE_BOX_UNCOMPRESS},
        {"bank slot past the bank",
         [&] {
             // Past the block's 12-byte header comes the raw length of slot 0, and 4 bytes on its
             // stored length, which now reaches beyond the bank.
             Bytes b = bank_block({{uint32_t(k_slot.size()), slot0}});
             le_store32(b.data() + 12 + 4, 100000);
             return image({{1024, b}});
         },
         1024, L_BANK, ERR_SAVE_DAMAGED},
        {"bank slot raw far beyond its stored bytes",
         [&] { return image({{1024, bank_block({{0x7FFFFFF0u, slot0}})}}); }, 1024, L_BANK, ERR_SAVE_DAMAGED},
        {"bank slot inflate fails",
         [&] { return image({{1024, bank_block({{uint32_t(k_slot.size()), Bytes(30, 0x33)}})}}); }, 1024,
         L_BANK, SAVE_BOX_BANK},
        {"bank raw sum wrong",
         [&] {
             // Offset 8 of the block header is the raw length, which bank_block() had set to the
             // slot's size plus 8 for every slot.
             Bytes b = bank_block({{uint32_t(k_slot.size()), slot0}});
             le_store32(b.data() + 8, 12);
             return image({{1024, b}});
         },
         1024, L_BANK, ERR_SAVE_DAMAGED},
        {"bank empty slot with stored bytes", [&] { return image({{1024, bank_block({{0, Bytes{1}}})}}); }, 1024,
         L_BANK, ERR_SAVE_DAMAGED},
        {"bank of a variable block", [&] { return image({{1024, var_block(V_INT, int42)}}); }, 1024, L_BANK,
         ERR_SAVE_DAMAGED},
        {"bank from a memory slot", [&] { return good_int; }, 1024, L_BANK_FROM_SLOT, SAVE_ERR_NOT_STORED},
    };
    // The state is not reset between cases, because each one must leave it as it was. After a case
    // that does change something, the later ones report it too.
    for (const Case& c : cases) {
        put_file("bad.sd", c.make());
        // Cleared so that the number checked below comes from this load and not from the case
        // before.
        g_save_last_error = 0;
        EXPECT_EQ(run(c.load, c.dno), -1) << c.what;
        EXPECT_EQ(g_save_last_error, c.error) << c.what;
        expect_unchanged(c.what);
    }
}

// Blocks whose stored or raw payload is empty, from a file and a slot: refused with
// nothing changed (an empty group is a group of no variables), and no null buffer
// reaches a copy or a codec (the sanitizer build stops on one).
TEST_F(SaveDamaged, EmptyPayloadsAreRefused) {
    const struct {
        const char* what;
        Bytes block;
        Load load;
        // Tells a refusal from the empty group by the error number, because both return -1.
        bool refused;
    } cases[] = {
        {"variable, nothing stored", block(0, V_INT, {}, 0), L_INT, true},
        {"variable, nothing stored, a raw length", block(0, V_INT, {}, 28), L_INT, true},
        {"variable, stored bytes, raw length 0", block(0, V_INT, {0}, 0), L_INT, true},
        {"layer, nothing stored", block(1, 0, {}, 0), L_LAYER, true},
        {"layer, stored bytes, raw length 0", block(1, 0, {0x78, 0x01, 0x03, 0, 0, 0, 0, 1}, 0), L_LAYER, true},
        {"group of no variables", block(2, 0, {}, 0), L_GROUP, false},
        {"bank, nothing stored", block(0, 0, {}, 0), L_BANK, true},
    };
    for (const auto& c : cases) {
        // The bank goes under 1024, its own data number; the other kinds share number 1, as each
        // image holds one block.
        const Bytes img = image({{c.load == L_BANK ? 1024u : 1u, c.block}});
        for (bool slot : {false, true}) {
            // A bank is read from a file only, so it has no slot variant here.
            if (slot && c.load == L_BANK) continue;
            put_file("bad.sd", img);
            put_slot(2, img);
            SaveLoadArgs a;
            a.name = slot ? nullptr : "bad.sd";
            a.slot = slot ? 2 : -1;
            a.dno = c.load == L_BANK ? 1024 : 1;
            a.has_var = c.load == L_INT;
            a.var_id = V_INT;
            if (c.load == L_LAYER) {
                a.layer = pic();
                a.layer_path = "W0/pic";
            }
            g_save_last_error = 0;
            EXPECT_EQ(save_load(a), -1) << c.what << (slot ? " (slot)" : "");
            EXPECT_EQ(g_save_last_error != 0, c.refused) << c.what << " " << g_save_last_error;
            // Empties slot 2 again, so that the image of this case does not stay behind for the
            // next one.
            put_slot(2, {});
            expect_unchanged(c.what);
        }
    }
}

// The same good blocks load from every cut that keeps them whole, and every block that
// a cut reaches gives an error with nothing changed.
TEST_F(SaveDamaged, CutAtEveryBlockBoundary) {
    const Bytes ga = var_payload(3, {2}, strs({"x", "y"})), gb = var_payload(3, {}, strs({"z"}));
    // One block of each kind, in the same order as `loads` below: the two lists are read with one
    // index.
    const std::vector<std::pair<uint32_t, Bytes>> blocks = {
        {1, var_block(V_INT, var_payload(1, {}, ints({42})))},
        {2, var_block(V_STR, var_payload(3, {10}, strs({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"})))},
        {3, group_block({var_block(V_GRP_A, ga), var_block(V_GRP_B, gb)}, uint32_t(ga.size() + gb.size() + 24))},
        {4, layer_block(layer_raw(1680, 2, 1, 8, 8))},
        {1024, bank_block({{uint32_t(k_slot.size()), deflate(k_slot, 1)}})},
    };
    const Bytes whole = image(blocks);
    // These cuts fall inside the magic, after it, after the version, around the end of the 16-byte
    // header, in the table and one byte before the first block.
    std::vector<size_t> cuts = {0, 3, 4, 8, 15, 16, 100, SAVE_BLOCKS_AT - 1};
    for (const auto& [d, b] : blocks) {
        const size_t at = table_entry(whole, d);
        // Inside the block, the cuts fall in or after the number word, at the stored length,
        // inside and after the header, and in the payload. The last one is a single byte short of
        // the block's end.
        for (size_t c : {at, at + 1, at + 4, at + 8, at + 15, at + 16, at + 16 + 1, at + 4 + b.size() - 1})
            cuts.push_back(c);
    }
    const Load loads[] = {L_INT, L_STR_WHOLE, L_GROUP, L_LAYER, L_BANK};
    for (size_t cut : cuts) {
        put_file("bad.sd", Bytes(whole.begin(), whole.begin() + cut));
        for (size_t i = 0; i < blocks.size(); ++i) {
            const uint32_t d = blocks[i].first;
            // A block takes 4 bytes for its number plus its own size, which already includes the
            // 12-byte header.
            const bool intact = cut >= table_entry(whole, d) + 4 + blocks[i].second.size();
            g_save_last_error = 0;
            const int r = run(loads[i], d);
            if (intact) {
                EXPECT_EQ(g_save_last_error, 0u) << "cut " << cut << " block " << d;
                // A group load returns -1 even when it works, so the error number above is what
                // shows success.
                EXPECT_EQ(r, loads[i] == L_GROUP ? -1 : 0);
                reset_state();
                continue;
            }
            EXPECT_EQ(r, -1);
            // The header is checked from the front: a cut at 3 has no whole magic, a cut at 4 has
            // the magic but no version, and from 8 on the file is damaged for a block the cut
            // reaches.
            const uint32_t want = cut < 4 ? SAVE_ERR_MAGIC : cut < 8 ? SAVE_ERR_VERSION : ERR_SAVE_DAMAGED;
            EXPECT_EQ(g_save_last_error, want) << "cut " << cut << " block " << d;
            expect_unchanged("cut");
        }
    }
}

}  // namespace
