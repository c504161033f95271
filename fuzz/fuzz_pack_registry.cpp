// The pack registry's whole walk over a game folder: "data.kpf", update packs 1-9 that
// override it, packs under "pac", or one pack appended to the program file behind its
// trailer. The input is a list of files, each a u16 length and its bytes; the first
// byte picks the folder walk or the appended pack. Every entry registered is then read
// back by its own name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/pack.h"
#include "core/quit.h"
#include "core/shell.h"
#include "fuzz/fuzz_pack_common.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/bytes.h"
#include "platform/ui.h"

namespace {

// Where the folder walk's files go, in input order.
constexpr const char* k_files[] = {"data.kpf",    "update1.kpf", "update2.kpf", "update3.kpf",
                                   "update4.kpf", "update5.kpf", "update6.kpf", "update7.kpf",
                                   "update8.kpf", "UPDATE9.KPF", "pac/a.kpf",   "pac/update1.kpf"};
// The program file's size before its trailer in the appended case.
constexpr uint32_t k_plain = 64;

void put(const std::string& path, const uint8_t* p, size_t n) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (n) std::fwrite(p, 1, n, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    plat_ui_set(&g_fuzz_silent_ui);
    const std::string& dir = fuzz_pack_game_dir();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
    std::filesystem::create_directory(dir + "/pac", ec);
    const bool appended = data[0] & 1;
    ByteReader r(data + 1, size - 1);
    std::string exe(k_plain, '\0');
    for (size_t i = 0; i < std::size(k_files) && r.remaining() >= 2; ++i) {
        const uint16_t n = r.u16();
        const uint8_t* bytes = r.take(n);
        if (!bytes) break;
        if (appended)
            exe.append(reinterpret_cast<const char*>(bytes), n);  // the trailer, then the pack
        else
            put(dir + "/" + k_files[i], bytes, n);
    }

    g_release_mode = 0;
    g_embedded_data = 0;
    g_data_base = 0;
    if (appended) {
        const std::string path = dir + "/game.exe";
        put(path, reinterpret_cast<const uint8_t*>(exe.data()), exe.size());
        std::snprintf(g_exe_path, sizeof g_exe_path, "%s", path.c_str());
        // As start-up reads it: the trailer at the plain size, the pack at its base.
        g_exe_plain_size = k_plain;
        g_exe_total_size = app_read_trailer();
        if (app_trailer_present() && uint64_t(g_data_base) < g_exe_total_size - k_plain) {
            g_release_mode = 1;
            g_embedded_data = 1;
        }
    }
    if (pack_registry_build() == 0) fuzz_pack_read_entries();
    pack_registry_reset();
    g_release_mode = 0;
    g_embedded_data = 0;
    g_data_base = 0;
    g_quit.store(0);
    return 0;
}
