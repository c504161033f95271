// An existing save file is untrusted when a save rewrites or extends it: any bytes must
// either be refused with the file left as it was, or give a file whose blocks walk
// cleanly, each data number once, with a table and count that match the walk and every
// staged block loadable. The first input byte picks which data numbers are staged; the
// rest is the old file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/codecs.h"
#include "core/err.h"
#include "core/quit.h"
#include "core/shell.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/bytes.h"
#include "platform/save_file.h"
#include "platform/ui.h"
#include "script/save.h"
#include "script/vars.h"

namespace {

constexpr int k_dnos[8] = {1, 2, 5, 7, 512, 1022, 1023, 1024};
std::string g_dir;

std::string read_all(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

void check_image(const std::string& img, const bool* staged) {
    const auto* p = reinterpret_cast<const uint8_t*>(img.data());
    if (img.size() < SAVE_BLOCKS_AT) __builtin_trap();
    bool seen[SAVE_DATA_COUNT + 1] = {};
    uint32_t count = 0;
    for (uint64_t at = SAVE_BLOCKS_AT; at < img.size();) {
        if (at + 16 > img.size()) __builtin_trap();
        const uint32_t d = le_load32(p + at);
        if (d == 0 || d > uint32_t(SAVE_DATA_COUNT) || seen[d]) __builtin_trap();
        if (le_load32(p + SAVE_TABLE_AT + 4 * (d - 1)) != at) __builtin_trap();
        seen[d] = true;
        ++count;
        at += 16 + uint64_t(le_load32(p + at + 8));
        if (at > img.size()) __builtin_trap();
    }
    if (le_load32(p + 8) != count) __builtin_trap();
    for (int d = 1; d <= SAVE_DATA_COUNT; ++d) {
        if (!seen[d] && le_load32(p + SAVE_TABLE_AT + 4 * (d - 1)) != 0) __builtin_trap();
        if (staged[d] && !seen[d]) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plat_ui_set(&g_fuzz_silent_ui);
    codec_bind_zlib();
    codec_bind_snappy();
    char tmpl[] = "/tmp/kavrin-fuzz-rebuild-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::snprintf(g_project_dir, sizeof g_project_dir, "%s/", g_dir.c_str());
    std::snprintf(g_save_dir, sizeof g_save_dir, "save\\");
    plat_make_dirs(g_dir + "/save", nullptr);
    var_table_make(1010);
    ScriptVar* v = g_vars[1000];
    v->kind = 1;
    var_alloc_int(1000, 0);
    var_set_int(1000, 0, 0x1234);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    g_quit.store(0);
    err_reset_state();
    save_free_blocks(-1);
    const std::string path = g_dir + "/save/f.sd";
    const std::string old(reinterpret_cast<const char*>(data + 1), size - 1);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(old.data(), 1, old.size(), f);
        std::fclose(f);
    }
    bool staged[SAVE_DATA_COUNT + 1] = {};
    for (int bit = 0; bit < 8; ++bit) {
        if (!(pick & (1 << bit))) continue;
        if (save_stage_var(k_dnos[bit], 1000, 0, false) == 0) staged[k_dnos[bit]] = true;
    }
    if (save_write_file("f.sd") != 0) {
        if (read_all(path) != old) __builtin_trap();  // a refused save leaves the file
    } else {
        check_image(read_all(path), staged);
        for (int d = 1; d < SAVE_BANK_DNO; ++d) {
            if (!staged[d]) continue;
            var_set_int(1000, 0, 0);
            SaveLoadArgs a;
            a.name = "f.sd";
            a.dno = d;
            a.has_var = true;
            a.var_id = 1000;
            if (save_load(a) != 0 || var_get_int(1000, 0) != 0x1234) __builtin_trap();
        }
        var_set_int(1000, 0, 0x1234);
    }
    save_free_blocks(-1);
    return 0;
}
