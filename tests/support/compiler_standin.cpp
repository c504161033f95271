#include "tests/support/compiler_standin.h"

#include <filesystem>
#include <fstream>

#include "core/dev_link.h"
#include "platform/clock.h"
#include "platform/shm.h"
#include "tools/writer/kvwriter.h"

bool install_compiler_standin(const std::string& game_folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path to = fs::path(game_folder) / "system" / "VOZod";
    fs::create_directories(to, ec);
    // Overwriting lets the same folder be set up twice. This copy alone decides the answer, as it
    // fails too when the folder could not be made.
    fs::copy_file(fs::path(KAVRIN_BUILD_DIR) / "tools" / "compiler" / "kvcompiler", to / "VOZod.exe",
                  fs::copy_options::overwrite_existing, ec);
    return !ec;
}

std::string write_loose_game(const std::string& game_folder, const std::string& source) {
    std::ofstream(game_folder + "/kscfg.dat", std::ios::binary) << std::string(128, '\xFF');
    const KvResult game = kv_compile(source);
    if (!game.ok) return game.error_text();
    if (kv_write_dir(game, game_folder) != 0) return "the compiled files not written";
    if (!install_compiler_standin(game_folder)) return "no stand-in front-end";
    return "";
}

bool compiler_link_objects_left() {
    const std::string lock_name = plat_shm_user_name(DEV_LINK_LOCK_NAME);
    int lock = -1;
    int r;
    while ((r = plat_shm_lock_take(lock_name, &lock)) == 1) plat_sleep(10);
    const bool left = plat_shm_exists(plat_shm_user_name(DEV_LINK_MAP_NAME)) ||
                      plat_shm_exists(plat_shm_user_name(DEV_LINK_MAP2_NAME));
    // A take that answers 1 is tried again every 10 ms; the lock is dropped only if the take
    // succeeded.
    if (r == 0) plat_shm_lock_drop(lock_name, lock);
    return left;
}
