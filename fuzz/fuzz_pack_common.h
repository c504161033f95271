// A temporary game folder for the pack fuzz programs, made once per run and removed at
// exit, with the name tables and inflate bound.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
