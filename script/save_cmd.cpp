// The save, discard and load commands: argument handling in front of the staging,
// writing and loading code.
#include <string>

#include "core/tree.h"
#include "graphics/attr.h"
#include "script/args.h"
#include "script/save_internal.h"
#include "script/sched.h"

namespace {
// The range refusal of argument decoding, for the two limits the command checks itself.
bool in_range(uint8_t slot, uint8_t id, int64_t value, int32_t min, int32_t max) {
    // The test runs on the full 64-bit value, so callers may narrow to int once it passes;
    // narrowing first could wrap a huge number into range.
    if (value >= min && value <= max) return true;
    save_report(ERR_VALUE_RANGE, vm_cmd_name(slot), vm_arg_name(slot, id), value, min, max);
    return false;
}

// Ids 4 and 5: the layer path, resolved against the layer tree's current folder.
int find_layer(uint8_t slot, ObjNode** node, char resolved[TREE_PATH_MAX]) {
    std::string path = arg_str(4);
    // With path "a.b" and 3 in id 5, the lookup is for "a.b.3".
    if (arg_has(5)) path += "." + std::to_string(arg_int(5));
    resolved[0] = '\0';
    if (tree_resolve_path(resolved, path.c_str(), g_layer_cwd, 0) < 0) return -1;
    *node = g_layer_root ? tree_find(g_layer_root, resolved, 0) : nullptr;
    // A node without a payload counts as missing, so cmd_save can stage layer->payload without a
    // null check of its own.
    if (!*node || !(*node)->payload) {
        save_report(ERR_PATH_NOT_FOUND, vm_cmd_name(slot), resolved);
        return -1;
    }
    return 0;
}

// Ids 6..17: the highest present row gives the type, the highest column the kind byte.
bool group_switches(int* type, int* kind) {
    *type = *kind = 0;
    for (int id = 6; id <= 17; ++id) {
        if (!arg_has(uint8_t(id))) continue;
        // Id 11 gives row 2, column 2. The two maxima are kept separately: ids 9 (row 1, column 4)
        // and 10 (row 2, column 1) together give type 2, kind 4, the same as id 13 alone.
        const int row = (id - 6) / 4 + 1, col = (id - 6) % 4 + 1;
        if (row > *type) *type = row;
        if (col > *kind) *kind = col;
    }
    return *type != 0;
}
}  // namespace

// Stages at most one block, then writes everything staged if a slot or a name is given. Calls with
// neither only stage, so a script can gather blocks first and write them with a later call.
int32_t cmd_save() {
    constexpr uint8_t slot = SLOT_SAVE;
    if (arg_fetch(slot) != 0) return -1;
    ObjNode* layer = nullptr;
    char resolved[TREE_PATH_MAX];
    if (arg_has(4) && find_layer(slot, &layer, resolved) != 0) return -1;
    std::string name;
    if (arg_has(0) && save_make_name(&name, arg_str(0), slot) != 0) return -1;
    int target_slot = -1;
    if (arg_has(1)) {
        const int64_t s = arg_int(1);
        // Tested before the range check, which would refuse this value. It returns at once: the
        // packed bank is only staged, and any name or data number given alongside is ignored.
        if (s == SAVE_BANK_SLOT_ARG) return save_pack_bank();
        if (!in_range(slot, 1, s, 0, SAVE_SLOT_COUNT - 1)) return -1;
        target_slot = int(s);
    }
    if (arg_has(2)) {
        const int64_t d = arg_int(2);
        if (!in_range(slot, 2, d, 1, SAVE_DATA_COUNT)) return -1;
        if (g_save_staged_size[d - 1]) {
            save_report(SAVE_ERR_STAGED_TWICE, vm_cmd_name(slot), vm_arg_name(slot, 2), int32_t(d));
            return -1;
        }
        int type, kind, r;
        // Group switches win over a layer, and a layer over a variable.
        if (group_switches(&type, &kind)) {
            r = save_stage_group(int(d), type, kind);
        } else if (layer) {
            r = save_stage_layer(int(d), static_cast<const ObjAttr*>(layer->payload));
        } else if (arg_has(3)) {
            const ArgVar v = arg_var(3);
            r = save_stage_var(int(d), v.id, v.index, v.whole);
        } else {
            save_report(ERR_NO_VARIABLE);
            r = -1;
        }
        if (r != 0) return -1;
    }
    if (!arg_has(0) && target_slot < 0) return 0;
    // A slot wins when a name is given too.
    return target_slot >= 0 ? save_write_slot(target_slot) : save_write_file(name.c_str());
}

int32_t cmd_save_discard() {
    if (arg_fetch(SLOT_SAVE_DISCARD) != 0) return -1;
    save_free_blocks(-1);
    return 0;
}

int32_t cmd_load() {
    constexpr uint8_t slot = SLOT_LOAD;
    if (arg_fetch(slot) != 0) return -1;
    SaveLoadArgs a;
    char resolved[TREE_PATH_MAX];
    if (arg_has(4)) {
        if (find_layer(slot, &a.layer, resolved) != 0) return -1;
        // Points into the local buffer, as a.name does into the local string; both are declared at
        // function level so that they outlive the save_load call.
        a.layer_path = resolved;
    }
    std::string name;
    if (arg_has(3)) {
        a.has_var = true;
        const ArgVar v = arg_var(3);
        a.var_id = v.id;
        a.var_index = v.index;
        a.whole = v.whole;
    }
    if (arg_has(1)) {
        const int64_t s = arg_int(1);
        if (!in_range(slot, 1, s, 0, SAVE_SLOT_COUNT - 1)) return -1;
        a.slot = int(s);
    } else if (arg_has(0)) {
        if (save_make_name(&name, arg_str(0), slot) != 0) return -1;
        a.name = name.c_str();
    }
    a.dno = arg_int(2);
    if (!in_range(slot, 2, a.dno, 1, SAVE_DATA_COUNT)) return -1;
    // Passed on unchanged, since -1 also follows a loaded group and not just an error.
    return save_load(a);
}
