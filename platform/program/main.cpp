// The Linux program entry: `kavrin [GAME_DIR]`.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "kavrin: engine not assembled yet\n");
    return 0;
}
