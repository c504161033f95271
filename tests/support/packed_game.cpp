/*
 * Compiles first and packs only when that worked, adding the script's files after the caller's. A
 * packing error without text becomes "not packed", since an empty result means success.
 */
#include "tests/support/packed_game.h"

#include "tools/writer/kvwriter.h"

std::string write_packed_game(const std::string& game_folder, const std::string& source,
                              std::vector<KvPackFile> files) {
    const KvResult r = kv_compile(source);
    if (!r.ok) return r.error_text();
    for (const KvFile& f : r.files) files.push_back({f.name, f.bytes});
    std::string err;
    if (kvpack_write_file(game_folder + "/data.kpf", files, {}, &err) != 0) return err.empty() ? "not packed" : err;
    return "";
}
