// kvwrite: writes the compiled files of a game ("ksbin/...") from its source.
//   kvwrite [-o GAME_DIR] [--cp932] SOURCE
// The source is UTF-8 unless --cp932 says it already holds the engine's own bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text.h"
#include "tools/writer/kvwriter.h"

int main(int argc, char** argv) {
    std::string out_dir = ".", source_path;
    bool cp932 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--cp932") == 0) {
            cp932 = true;
        } else if (argv[i][0] != '-' && source_path.empty()) {
            source_path = argv[i];
        } else {
            source_path.clear();
            break;
        }
    }
    if (source_path.empty()) {
        std::fprintf(stderr, "usage: kvwrite [-o GAME_DIR] [--cp932] SOURCE\n");
        return 2;
    }
    std::ifstream in(source_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kvwrite: cannot read %s\n", source_path.c_str());
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!cp932) text = plat_utf8_to_cp932(text);
    std::string name = source_path.substr(source_path.find_last_of('/') + 1);
    KvResult r = kv_compile(text, name);
    if (!r.ok) {
        std::fputs(plat_cp932_to_utf8(r.error_text()).c_str(), stderr);
        return 1;
    }
    if (kv_write_dir(r, out_dir) != 0) {
        std::fprintf(stderr, "kvwrite: cannot write under %s\n", out_dir.c_str());
        return 1;
    }
    return 0;
}
