// A writer-built game held in memory for the script fuzz programs: the loader reads its
// files from here, with one of them replaced by the fuzz input.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/resfile.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/vm.h"
#include "tools/writer/kvwriter.h"

inline std::vector<KvFile> g_fuzz_files;
inline std::string g_fuzz_replaced_name;
inline std::vector<uint8_t> g_fuzz_input;

inline int fuzz_read_from_memory(ResFile* out, const char* name, int) {
    *out = ResFile{};
    const std::vector<uint8_t>* bytes = nullptr;
    if (g_fuzz_replaced_name == name) {
        bytes = &g_fuzz_input;
    } else {
        for (const KvFile& f : g_fuzz_files)
            if (f.name == name) bytes = &f.bytes;
    }
    if (!bytes) return -1;
    out->size = static_cast<uint32_t>(bytes->size());
    out->data = static_cast<uint8_t*>(std::malloc(bytes->size() + 1));
    if (!bytes->empty()) std::memcpy(out->data, bytes->data(), bytes->size());
    return 0;
}

// Stands in for statements of other subsystems: decodes the running instruction's
// arguments, which is the part of them that reads the script's bytes.
inline int32_t fuzz_decode_only() {
    const LoadedScript* s = g_scripts[g_cur_task->script];
    return arg_fetch(s->slots[g_cur_instr]) == 0 ? 0 : -1;
}
