// The sequence commands: attach a sequence file to a layer and show a frame, detach it,
// read its frame count and information words.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/err.h"
#include "core/res.h"
#include "core/tree.h"
#include "graphics/attr.h"
#include "imaging/anim.h"
#include "imaging/cg.h"
#include "script/args.h"
#include "script/sched.h"
#include "script/vars.h"

namespace {

enum : uint8_t { ANIM_P_NAME = 0, ANIM_P_NAME_NUM = 1, ANIM_P_FILE = 2, ANIM_P_FRAME = 3 };
enum : uint8_t { ANIMQ_OUT = 2, ANIMQ_COUNT = 3, ANIMQ_INFO1 = 4, ANIMQ_INFO2 = 5, ANIMQ_INFO3 = 6 };

// The leaf the name and number arguments name, or null after fatal error 101250 (or a
// path error) naming the command.
ObjNode* find_leaf(uint8_t slot) {
    char joined[1024];
    char path[TREE_PATH_MAX];
    const int n = arg_has(ANIM_P_NAME_NUM) ? std::snprintf(joined, sizeof joined, "%s.%lld", arg_str(ANIM_P_NAME),
                                                           static_cast<long long>(arg_int(ANIM_P_NAME_NUM)))
                                           : std::snprintf(joined, sizeof joined, "%s", arg_str(ANIM_P_NAME));
    if (n < 0 || size_t(n) >= sizeof joined) {
        tree_report_too_long(arg_str(ANIM_P_NAME));
        return nullptr;
    }
    if (tree_resolve_path(path, joined, g_layer_cwd, 0) < 0) return nullptr;
    ObjNode* node = tree_find(g_layer_root, path, 0);
    if (!node || node->is_group || !attr_of(node)) {
        err_report_fmt(ERR_PATH_NOT_FOUND, 1, vm_cmd_name(slot), path);
        return nullptr;
    }
    return node;
}

// Lower-cased, with "\" separators, as resources are named; a name too long for any
// resource is refused as unreadable rather than cut into another file's name.
void load_named(ObjNode* node, const char* given) {
    char name[RES_NAME_CAP];
    const size_t len = std::strlen(given);
    if (len >= sizeof name) {
        err_report_fmt(ERR_FILE_READ, 1, given);
        return;
    }
    std::memcpy(name, given, len + 1);
    util_path_lower(name);
    // A trail byte is never "/" (0x2F), so a plain byte walk is safe here.
    for (char* p = name; *p; ++p)
        if (*p == '/') *p = '\\';
    anim_load(node, name);
}

}  // namespace

int32_t cmd_anim() {
    if (arg_fetch(SLOT_ANIM) != 0) return -1;
    // A file or frame without a layer has nothing to work on.
    if (!arg_has(ANIM_P_NAME)) return 0;
    ObjNode* node = find_leaf(SLOT_ANIM);
    if (!node) return -1;
    // A file that cannot be read is reported as fatal; the command itself goes on.
    if (arg_has(ANIM_P_FILE)) load_named(node, arg_str(ANIM_P_FILE));
    if (arg_has(ANIM_P_FRAME)) {
        const int64_t f = arg_int(ANIM_P_FRAME);
        anim_show_frame(node, f < INT32_MIN ? INT32_MIN : f > INT32_MAX ? INT32_MAX : int32_t(f));
    }
    return 0;
}

int32_t cmd_anim_free() {
    if (arg_fetch(SLOT_ANIM_FREE) != 0) return -1;
    if (!arg_has(ANIM_P_NAME)) return 0;
    ObjNode* node = find_leaf(SLOT_ANIM_FREE);
    if (!node) return -1;
    anim_free_record(attr_of(node));
    return 0;
}

int32_t cmd_anim_query() {
    if (arg_fetch(SLOT_ANIM_QUERY) != 0) return -1;
    ObjNode* node = find_leaf(SLOT_ANIM_QUERY);
    if (!node) return -1;
    const ArgVar out = arg_var(ANIMQ_OUT);
    if (!arg_has(ANIMQ_OUT) || out.index < INT32_MIN || out.index > INT32_MAX) return 0;
    const int32_t element = int32_t(out.index);
    const auto* seq = static_cast<const AnimSeq*>(attr_of(node)->anim_seq);
    // var_set_int leaves an element outside the variable alone.
    if (!seq)
        var_set_int(out.id, element, 0);
    else if (arg_has(ANIMQ_COUNT))
        var_set_int(out.id, element, seq->count);
    else if (arg_has(ANIMQ_INFO1))
        var_set_int(out.id, element, seq->info1);
    else if (arg_has(ANIMQ_INFO2))
        var_set_int(out.id, element, seq->info2);
    else if (arg_has(ANIMQ_INFO3))
        var_set_int(out.id, element, seq->info3);
    return 0;
}
