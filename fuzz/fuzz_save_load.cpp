// Every byte of a save image is untrusted: any image, loaded as any block into any
// kind of target, must load or be refused without reading or writing outside what it
// owns. The first input byte picks the data number, the target and whether the image
// comes from a memory slot or a save file; the rest is the image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/err.h"
#include "core/quit.h"
#include "core/shell.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "core/codecs.h"
#include "graphics/cg_set_pixels.h"
#include "platform/save_file.h"
#include "fuzz/fuzz_silent_ui.h"
#include "platform/ui.h"
#include "script/save.h"
#include "script/vars.h"

namespace {

void def(int id, uint8_t type, std::initializer_list<int32_t> dims, uint8_t kind) {
    ScriptVar* v = g_vars[id];
    v->kind = kind;
    v->dim_count = uint8_t(dims.size());
    int k = 0;
    for (int32_t d : dims) v->dims[k++] = d;
    if (type == VAR_INT) var_alloc_int(id, 0);
    if (type == VAR_REAL) var_alloc_fp(id, 0);
    if (type == VAR_STR) var_alloc_string(id, "", 0);
}

constexpr int k_dnos[8] = {1, 2, 3, 4, 7, 1023, 1024, 512};
std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plat_ui_set(&g_fuzz_silent_ui);
    codec_bind_zlib();
    codec_bind_snappy();
    char tmpl[] = "/tmp/kavrin-fuzz-save-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::snprintf(g_project_dir, sizeof g_project_dir, "%s/", g_dir.c_str());
    std::snprintf(g_save_dir, sizeof g_save_dir, "save\\");
    plat_make_dirs(g_dir + "/save", nullptr);
    var_table_make(1010);
    def(1000, VAR_INT, {}, 1);
    def(1001, VAR_INT, {3, 4}, 2);
    def(1002, VAR_STR, {10}, 2);
    def(1003, VAR_REAL, {5}, 2);
    def(1004, VAR_STR, {}, 2);
    g_layer_root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    g_layer_root->is_group = 1;
    tree_new_attr(g_layer_root);
    tree_new_attr(tree_create(g_layer_root, "W0", 0, 1));
    ObjNode* pic = tree_create(g_layer_root, "W0/pic", 0, 0);
    tree_new_attr(pic);
    cg_set_pixels(static_cast<ObjAttr*>(pic->payload), img_alloc_pixels(nullptr, 2, 2, ""), 2, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    g_quit.store(0);
    err_reset_state();

    SaveLoadArgs a;
    a.dno = k_dnos[pick & 7];
    switch ((pick >> 3) & 7) {
        case 0: a.has_var = true, a.var_id = 1000; break;
        case 1: a.has_var = true, a.var_id = 1001, a.whole = true; break;
        case 2: a.has_var = true, a.var_id = 1002, a.whole = true; break;
        case 3: a.has_var = true, a.var_id = 1002, a.var_index = 4; break;
        case 4: a.has_var = true, a.var_id = 1003, a.whole = true; break;
        case 5: a.has_var = true, a.var_id = 1009; break;  // never defined
        default:
            a.layer = tree_find(g_layer_root, "W0/pic", 0);
            a.layer_path = "W0/pic";
            break;
    }
    if (pick & 0x40) {
        // Through a save file (the only way to the bank).
        if (FILE* f = std::fopen((g_dir + "/save/f.sd").c_str(), "wb")) {
            std::fwrite(data + 1, 1, size - 1, f);
            std::fclose(f);
        }
        a.name = "f.sd";
        save_load(a);
    } else {
        std::free(g_mem_slot_buf[0]);
        g_mem_slot_buf[0] = static_cast<uint8_t*>(std::malloc(size));
        std::memcpy(g_mem_slot_buf[0], data + 1, size - 1);
        g_mem_slot_cap[0] = g_mem_slot_len[0] = uint32_t(size - 1);
        a.slot = 0;
        save_load(a);
    }
    return 0;
}
