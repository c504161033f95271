// Writer-built games for the script benchmarks: compiled in memory, read by the
// loader from memory, started with a SYSTEM task.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_wiring.h"
#include "core/scramble.h"
#include "core/tree.h"
#include "script/sched.h"
#include "script/task.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

inline const KvResult* g_bench_game;

inline int bench_read_game(ResFile* out, const char* name, int) {
    *out = ResFile{};
    const std::vector<uint8_t>* b = g_bench_game->file(name);
    if (!b) return -1;
    out->size = static_cast<uint32_t>(b->size());
    out->data = static_cast<uint8_t*>(std::malloc(b->size() + 1));
    std::memcpy(out->data, b->data(), b->size());
    return 0;
}

// A benchmark cannot run a game that does not compile: say why and stop.
inline KvResult bench_compile(const std::string& src) {
    KvResult r = kv_compile(src);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error_text().c_str());
        std::abort();
    }
    return r;
}

// Starts `game`; `install` registers the statements it uses before the command table
// loads. Returns the SYSTEM task.
inline TaskCtx* bench_start_game(const KvResult& game, void (*install)()) {
    app_make_scramble_tables();
    g_bench_game = &game;
    vm_read_file = bench_read_game;
    vm_reset_scheduler();
    install();
    app_wire_task_payloads();
    g_task_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_task_root->payload = std::calloc(1, sizeof(TaskCtx));
    ObjNode* system = tree_create(g_task_root, "SYSTEM", 100, 0);
    tree_attach_task(system);
    if (vm_start_system() != 0) std::abort();
    return static_cast<TaskCtx*>(system->payload);
}
