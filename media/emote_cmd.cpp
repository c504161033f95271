// The character command (slot 12): drives the player of one layer. Every step that
// would call the runtime is skipped when the layer holds no player.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/tree.h"
#include "graphics/attr.h"
#include "media/emote.h"
#include "script/args.h"
#include "script/cmd_list.h"
#include "script/vars.h"

namespace {

enum EmoteParam : uint8_t {
    EMOTE_P_NAME = 0,
    EMOTE_P_NAME_NUM = 1,
    EMOTE_P_F214 = 2,
    EMOTE_P_F218 = 3,
    EMOTE_P_F216 = 4,
    EMOTE_P_SWITCH = 5,
    EMOTE_P_ARG1 = 6,  // to EMOTE_P_ARG5 = 10
    EMOTE_P_CALL253 = 11,
    EMOTE_P_LABEL = 12,
    EMOTE_P_LABEL_MODE = 13,
    EMOTE_P_TIME = 14,
    EMOTE_P_NAMES = 15,
    EMOTE_P_VALUES = 16,
    EMOTE_P_COUNT = 17,
};

constexpr size_t k_path_buf = 1024;

struct Pair {
    const char* name;
    float value;
};
// The name-value list of the last command; an entry without a name ends it, so at most
// EMOTE_PAIR_CAP - 1 entries are sent.
Pair g_emote_pairs[EMOTE_PAIR_CAP];

void send_pairs(void* player) {
    const ScriptVar* names = var_at(arg_var(EMOTE_P_NAMES).id);
    const ScriptVar* values = var_at(arg_var(EMOTE_P_VALUES).id);
    // Names must be texts and values reals: anything else would be read as the wrong
    // kind of element, so nothing is sent.
    if (!names || !values || names->type != VAR_STR || values->type != VAR_REAL || !names->strs || !values->reals)
        return;
    int64_t count = arg_int(EMOTE_P_COUNT);
    if (count > names->count) count = names->count;
    if (count > values->count) count = values->count;
    if (count > EMOTE_PAIR_CAP - 1) count = EMOTE_PAIR_CAP - 1;
    std::memset(g_emote_pairs, 0, sizeof g_emote_pairs);
    for (int64_t i = 0; i < count; ++i) g_emote_pairs[i] = {names->strs[i], float(values->reals[i])};
    const float frames = float(arg_int(EMOTE_P_TIME)) * 0.06f;
    for (const Pair& p : g_emote_pairs) {
        if (!p.name) break;
        if (g_emote_drv.set_variable) g_emote_drv.set_variable(player, p.name, p.value, frames, 0);
    }
}

}  // namespace

int32_t cmd_emote() {
    if (arg_fetch(SLOT_EMOTE) != 0) return -1;
    char path[k_path_buf];
    const char* name = arg_str(EMOTE_P_NAME);
    const int n = arg_has(EMOTE_P_NAME_NUM)
                      ? std::snprintf(path, sizeof path, "%s.%lld", name, static_cast<long long>(arg_int(EMOTE_P_NAME_NUM)))
                      : std::snprintf(path, sizeof path, "%s", name);
    // A longer path names no layer the tree could hold.
    if (n < 0 || size_t(n) >= sizeof path) return 0;
    char full[TREE_PATH_MAX];
    const int8_t mode = tree_resolve_path(full, path, g_layer_cwd, 1);
    if (mode < 0) return -1;
    ObjAttr* a = attr_of(tree_find(g_layer_root, full, mode));
    if (!a || !a->emote_player) return 0;
    void* p = a->emote_player;
    const EmoteRuntime& d = g_emote_drv;

    if (arg_has(EMOTE_P_LABEL) && arg_has(EMOTE_P_LABEL_MODE)) {
        char text[k_path_buf];
        std::snprintf(text, sizeof text, "%s", arg_str(EMOTE_P_LABEL));
        if (char* utf8 = emote_utf8_from_cp932(text, int32_t(std::strlen(text)))) {
            if (arg_int(EMOTE_P_LABEL_MODE) == 1) {
                if (d.label245) d.label245(p, utf8, 1);
            } else if (d.label247) {
                d.label247(p, utf8);
            }
            std::free(utf8);
        }
    }
    if (arg_has(EMOTE_P_CALL253) && arg_int(EMOTE_P_CALL253) == 1 && d.call253) d.call253(p);
    const struct {
        uint8_t id;
        void (*entry)(void*, float);
    } values[] = {{EMOTE_P_F214, d.value214}, {EMOTE_P_F218, d.value218}, {EMOTE_P_F216, d.value216}};
    for (const auto& v : values)
        if (arg_has(v.id) && v.entry) v.entry(p, float(arg_int(v.id)) / 10000.0f);
    if (arg_has(EMOTE_P_SWITCH)) {
        if (arg_int(EMOTE_P_SWITCH) != 0) {
            float f[5];
            for (int i = 0; i < 5; ++i) {
                const uint8_t id = uint8_t(EMOTE_P_ARG1 + i);
                f[i] = arg_has(id) ? float(arg_int(id)) : (i == 0 ? 0.0f : 1.0f);
            }
            if (d.values235) d.values235(p, f[0], f[1], f[2], f[3], f[4]);
        } else if (d.call236) {
            d.call236(p);
        }
    }
    if (arg_has(EMOTE_P_NAMES) && arg_has(EMOTE_P_VALUES)) send_pairs(p);
    return 0;
}
