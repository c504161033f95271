/*
 * Builds the scramble tables, checks that name lengths survive the round trip, then rebuilds and
 * expects the same script key.
 */
#include <gtest/gtest.h>

#include "core/scramble.h"

TEST(Scramble, NameTableIsAPermutationAndInvertible) {
    ASSERT_EQ(app_make_scramble_tables(), 0);
    bool seen[256] = {};
    // 256 writes set all 256 flags only if no value repeats.
    for (int i = 0; i < 256; ++i) seen[g_name_len_table[i]] = true;
    for (bool s : seen) EXPECT_TRUE(s);
    for (int len = 0; len < 256; ++len)
        EXPECT_EQ(g_name_len_table[255 - scramble_name_len_byte(uint8_t(len))], len);
    uint8_t key[4];
    std::copy(g_script_key, g_script_key + 4, key);
    ASSERT_EQ(app_make_scramble_tables(), 0);  // a second build gives the same tables
    EXPECT_TRUE(std::equal(key, key + 4, g_script_key));
}
