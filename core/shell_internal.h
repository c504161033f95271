// Shared inside the shell module.
#pragma once
#include <string>
#include <string_view>

// The save subpath's brand and title key, fixed in the program.
inline constexpr const char* SAVE_BRAND = "Orvanta";
inline constexpr const char* SAVE_TITLE_KEY = "vostel3_ec";

// The real path of a file in the game folder (g_game_dir + name).
std::string shell_game_file(std::string_view name);
// A real (UTF-8) path in the engine's form: CP932, "\" separators.
std::string shell_engine_path(std::string_view real_path);
// Copies text into a PATH_BUF buffer; false (and the buffer emptied) when it does not fit.
bool shell_copy_path(char* dst, std::string_view text);
// The game arguments (those after GAME_DIR) and the program name as started.
int shell_game_arg_count();
const char* shell_game_arg(int i);  // 0: the program name
// The GAME_DIR argument given on the command line, or nullptr.
const char* shell_game_dir_arg();
