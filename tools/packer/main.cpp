// kvpack: packs a game folder, or a list of files, into a ".kpf", or appended to a copy
// of the program, which then runs the game as one file.
//   kvpack [-z] [--no-repair] [--program KAVRIN] OUT FOLDER
//   kvpack [-z] [--no-repair] [--program KAVRIN] OUT -C BASE FILE...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/packer/kvpack.h"

static int usage() {
    std::fprintf(stderr,
                 "usage: kvpack [-z] [--no-repair] [--program KAVRIN] OUT FOLDER\n"
                 "       kvpack [-z] [--no-repair] [--program KAVRIN] OUT -C BASE FILE...\n"
                 "  -z                deflate every entry (zlib)\n"
                 "  --no-repair       write no parity records\n"
                 "  --program KAVRIN  OUT is a copy of the program KAVRIN with the pack appended\n");
    return 2;
}

int main(int argc, char** argv) {
    KvPackOptions opt;
    std::string program;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && std::strcmp(argv[i], "-C") != 0; ++i) {
        if (std::strcmp(argv[i], "-z") == 0)
            opt.compress = true;
        else if (std::strcmp(argv[i], "--no-repair") == 0)
            opt.repair = false;
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc)
            program = argv[++i];
        else
            return usage();
    }
    if (argc - i < 2) return usage();
    std::string out = argv[i++];
    std::vector<KvPackFile> files;
    std::string err;
    int r;
    if (std::strcmp(argv[i], "-C") == 0) {
        if (argc - i < 3) return usage();
        std::string base = argv[i + 1];
        std::vector<std::string> list(argv + i + 2, argv + argc);
        r = kvpack_collect_list(base, list, &files, &err);
    } else {
        if (argc - i != 1) return usage();
        r = kvpack_collect_folder(argv[i], &files, &err);
    }
    if (r == 0)
        r = program.empty() ? kvpack_write_file(out, files, opt, &err)
                            : kvpack_write_program(program, out, files, opt, &err);
    if (r != 0) {
        std::fprintf(stderr, "kvpack: %s\n", err.c_str());
        return 1;
    }
    std::printf("kvpack: %zu entries -> %s\n", files.size(), out.c_str());
    return 0;
}
