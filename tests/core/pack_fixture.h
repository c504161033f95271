// Game folders with packs made by the packer, for the pack tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/err.h"
#include "core/pack.h"
#include "core/quit.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/codecs.h"
#include "tests/support/temp_dir.h"
#include "tools/packer/kvpack.h"

inline std::vector<uint8_t> pack_bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bytes that do not repeat within a block, so one damaged block is visible in the data.
inline std::vector<uint8_t> pack_pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}

struct PackBuilt {
    std::vector<uint8_t> bytes;
    std::vector<KvPackEntryLayout> layout;
};

// A game folder set as g_game_dir; the registry and the flags it touches are put back.
class PackGame : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        app_make_scramble_tables();
        if (!g_zlib_dll) codec_bind_zlib();  // start-up binds it before the registry
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", dir.path.c_str());
        shell_reset_state();
        pack_reset_state();
    }
    void TearDown() override {
        pack_reset_state();
        shell_reset_state();
        g_quit.store(0);
    }

    static PackBuilt build(const std::vector<KvPackFile>& files, KvPackOptions opt = {}) {
        PackBuilt b;
        std::string err;
        EXPECT_EQ(kvpack_build(files, opt, &b.bytes, &b.layout, &err), 0) << err;
        return b;
    }
    std::string put(const std::string& rel, const std::vector<uint8_t>& bytes) const {
        return dir.write(rel, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    PackBuilt write_pack(const std::string& rel, const std::vector<KvPackFile>& files, KvPackOptions opt = {}) const {
        PackBuilt b = build(files, opt);
        put(rel, b.bytes);
        return b;
    }

    // Looks a name up and reads it: the bytes, or the read's failure code as text.
    struct Read {
        int find = 0;
        int read = 0;
        std::vector<uint8_t> data;
        ResFile rec{};
    };
    static Read read_entry(const char* name) {
        Read r;
        r.find = res_find_in_pack(name, &r.rec);
        if (r.find != RES_SRC_PACK) return r;
        r.read = fio_read_pack_entry(name, &r.rec);
        if (r.read == 0) {
            r.data.assign(r.rec.data, r.rec.data + r.rec.size);
            std::free(r.rec.data);
        } else {
            EXPECT_EQ(r.rec.data, nullptr);
        }
        return r;
    }
};
