// The definition-record reader against records written out byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "script/var_defs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Eight header bytes the reader passes over, then the record count.
Bytes file_with(uint16_t count, const Bytes& records) {
    // The count is stored low byte first and is not derived from the records, so a test can make
    // the two disagree.
    Bytes b = {'K', 'S', 'V', 0, 1, 0, 0, 0, uint8_t(count), uint8_t(count >> 8)};
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

// class 1, kind 2, script 3, id 1001, integer, dimensions 3 x 4, value -5
const Bytes k_int = {1, 2, 3, 0, 0xE9, 0x03, 1, 2, 3, 0, 0, 0, 4, 0, 0, 0,
                     0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// class 2, kind 1, script 7, id 1002, real, no dimensions, value 0.5
const Bytes k_real = {2, 1, 7, 0, 0xEA, 0x03, 2, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F};
// class 3, kind 4, script 0, id 1003, string, 10 elements, expression "abc"
const Bytes k_str = {3, 4, 0, 0, 0xEB, 0x03, 3, 1, 10, 0, 0, 0, 3, 0, 'a', 'b', 'c'};
// class 1, kind 9, script 0, id 4, type 7 (no value), no dimensions
const Bytes k_other = {1, 9, 0, 0, 4, 0, 7, 0};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Collects records until a step returns something else, and leaves that step in *last. The
// expression pointers in the result point into file, so file must outlive the returned records.
std::vector<VarDefRec> read_all(const Bytes& file, VarDefStep* last) {
    VarDefReader reader = var_defs_open(file.data(), file.size());
    std::vector<VarDefRec> out;
    VarDefRec d;
    while ((*last = var_defs_next(&reader, &d)) == VAR_DEF_RECORD) out.push_back(d);
    return out;
}

TEST(VarDefs, ReadsEveryFieldOfEachType) {
    const Bytes file = file_with(4, cat({k_int, k_real, k_str, k_other}));
    VarDefStep last;
    const std::vector<VarDefRec> recs = read_all(file, &last);
    EXPECT_EQ(last, VAR_DEF_END);
    ASSERT_EQ(recs.size(), 4u);

    EXPECT_EQ(recs[0].cls, 1);
    EXPECT_EQ(recs[0].kind, 2);
    EXPECT_EQ(recs[0].script, 3);
    EXPECT_EQ(recs[0].id, 1001);
    EXPECT_EQ(recs[0].type, 1);
    EXPECT_EQ(recs[0].dims, 2);
    EXPECT_EQ(recs[0].dim[0], 3);
    EXPECT_EQ(recs[0].dim[1], 4);
    // A dimension the record does not have reads as 0.
    EXPECT_EQ(recs[0].dim[2], 0);
    // FB followed by seven FF bytes is -5 as a low-byte-first 64-bit integer.
    EXPECT_EQ(recs[0].ival, -5);

    EXPECT_EQ(recs[1].cls, 2);
    EXPECT_EQ(recs[1].script, 7);
    EXPECT_EQ(recs[1].id, 1002);
    EXPECT_EQ(recs[1].dims, 0);
    EXPECT_EQ(recs[1].fval, 0.5);

    EXPECT_EQ(recs[2].cls, 3);
    EXPECT_EQ(recs[2].kind, 4);
    EXPECT_EQ(recs[2].dim[0], 10);
    // An assertion, because the comparison below reads three bytes from expr.
    ASSERT_EQ(recs[2].expr_len, 3);
    EXPECT_EQ(std::memcmp(recs[2].expr, "abc", 3), 0);
    // The expression is not copied: its pointer lies in the caller's buffer, at 10 + 24 + 16 + 14
    // = 64. The 14 are eight fixed bytes, one four-byte dimension and the two-byte length.
    EXPECT_EQ(recs[2].expr, file.data() + 10 + k_int.size() + k_real.size() + 14);

    EXPECT_EQ(recs[3].type, 7);
    EXPECT_EQ(recs[3].kind, 9);
    EXPECT_EQ(recs[3].id, 4);
}

// Records read before the fault still count, so each row gives both their number and the step that
// ended the reading.
TEST(VarDefs, RefusesWhatDoesNotFit) {
    Bytes nine_dims = k_other;
    // Byte 7 is the number of dimensions. No dimension bytes follow, yet the expected answer is
    // too many dimensions rather than damaged, so the number has to be checked before the space
    // for it.
    nine_dims[7] = 9;
    // Eight is the largest number accepted. The 32 added bytes are eight four-byte dimensions, and
    // type 0 has no value after them.
    Bytes eight_dims = {1, 1, 0, 0, 5, 0, 0, 8};
    eight_dims.resize(eight_dims.size() + 32, 1);
    Bytes long_string = k_str;
    // Byte 12 is the low byte of the expression length, after the eight fixed bytes and one
    // dimension. It now asks for four bytes where three remain.
    long_string[12] = 4;  // one expression byte more than the file holds
    struct Case {
        const char* what;
        Bytes file;
        size_t records;
        VarDefStep last;
    } cases[] = {
        {"no records", file_with(0, {}), 0, VAR_DEF_END},
        {"bytes after the counted records", file_with(1, cat({k_int, k_real})), 1, VAR_DEF_END},
        {"file shorter than the count", Bytes{'K', 'S', 'V', 0, 1, 0, 0, 0, 1}, 0, VAR_DEF_DAMAGED},
        {"file shorter than the header", Bytes{'K', 'S'}, 0, VAR_DEF_DAMAGED},
        {"count beyond the records", file_with(3, cat({k_int, k_real})), 2, VAR_DEF_DAMAGED},
        {"value cut short", file_with(1, Bytes(k_int.begin(), k_int.end() - 1)), 0, VAR_DEF_DAMAGED},
        {"expression past the end", file_with(1, long_string), 0, VAR_DEF_DAMAGED},
        {"nine dimensions", file_with(2, cat({k_int, nine_dims})), 1, VAR_DEF_TOO_MANY_DIMS},
        {"eight dimensions", file_with(1, eight_dims), 1, VAR_DEF_END},
    };
    for (const Case& c : cases) {
        VarDefStep last;
        EXPECT_EQ(read_all(c.file, &last).size(), c.records) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

}  // namespace
