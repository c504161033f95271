// A temporary game folder for the pack fuzz programs, made once per run and removed at
// exit, with the name tables and inflate bound.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/pack.h"
#include "core/scramble.h"
#include "core/shell.h"
#include "core/codecs.h"

// The folder (without a trailing "/"); g_game_dir names it.
inline const std::string& fuzz_pack_game_dir() {
    static const std::string dir = [] {
        app_make_scramble_tables();
        codec_bind_zlib();
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavrin-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        std::snprintf(g_game_dir, sizeof g_game_dir, "%s/", tmpl.c_str());
        return tmpl;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

// Reads back every registered entry (at most 64) by its own name, from the registry's
// own offsets, as lookups do.
inline void fuzz_pack_read_entries() {
    for (size_t i = 0; i < g_pack_hashes.size() && i < 64; ++i) {
        PackHandle h;
        if (pack_file_open(&h, pack_path(g_pack_numbers[i]).c_str()) != 0) continue;
        uint8_t len_byte = 0;
        if (pack_file_seek(&h, uint32_t(g_pack_offsets[i])) != 0 || !pack_file_read_u8(&h, &len_byte)) continue;
        uint8_t len = g_name_len_table[255 - len_byte];
        char name[256];
        if (!pack_file_read(&h, name, len)) continue;
        for (int c = 0; c < len; ++c) name[c] = char(~uint8_t(name[c]) ^ PACK_NAME_KEY);
        name[len] = 0;
        ResFile rec{};
        if (res_find_in_pack(name, &rec) == RES_SRC_PACK && fio_read_pack_entry(name, &rec) == 0) std::free(rec.data);
    }
}
