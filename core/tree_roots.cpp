// The four tree roots, their current directories, and the default payload makers that
// stand in until the payload owners register their own.
#include <cstdlib>
#include <cstring>

#include "core/err.h"
#include "core/tree.h"
#include "core/tree_internal.h"

// Builds the layer, task, sound and menu trees at start-up and frees them again. Payload records
// are made and freed through g_tree_payload_ops, which starts out with defaults that hand out
// zeroed blocks. An owner's entries and the canvas size therefore have to be in place before
// tree_make_roots runs. The free entries installed when tree_free_roots runs must suit the records
// that were made.
ObjNode* g_layer_root = nullptr;
ObjNode* g_task_root = nullptr;
ObjNode* g_sound_root = nullptr;
ObjNode* g_menu_root = nullptr;
char g_layer_cwd[TREE_PATH_MAX] = {};
char g_task_cwd[TREE_PATH_MAX] = {};
char g_sound_cwd[TREE_PATH_MAX] = {};
char g_menu_cwd[TREE_PATH_MAX] = {};
int32_t g_tree_canvas_w = 640;
int32_t g_tree_canvas_h = 480;

namespace {

void* zero_block() {
    void* p = std::calloc(1, TREE_DEFAULT_PAYLOAD_BYTES);
    if (!p) tree_report(ERR_OUT_OF_MEMORY);
    return p;
}

// The node's payload changes only on success; after a failed allocation it is left as it was.
void* attach_block(ObjNode* node) {
    if (!node) return nullptr;
    void* p = zero_block();
    if (p) node->payload = p;
    return p;
}

void* default_layer_root(int32_t, int32_t) { return zero_block(); }
void* default_root() { return zero_block(); }
int default_layer_canvas(ObjNode*, int32_t, int32_t, uint8_t) { return 0; }
void default_layer_swap(void*, void*, int) {}
void default_mark_dirty(ObjNode*) {}
void default_task_protect(void*) {}
uint8_t default_layer_hit(const ObjNode*, const ObjNode*, int64_t, int64_t, int32_t, int32_t) { return 0; }
void* default_menu_new(ObjNode* node, const char*) { return attach_block(node); }
void free_blocks(ObjNode* root) { tree_free_subtree(root, std::free); }

// Takes over `payload`: if the root cannot be allocated, the record is released with std::free, so
// a root maker must use the C allocator. A null payload still gives a root. The index stays null
// until tree_create adds the first child.
ObjNode* make_root(void* payload) {
    auto* root = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    if (!root) {
        std::free(payload);
        tree_report(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    root->payload = payload;
    return root;
}

// strncpy writes no NUL when the text fills all 255 bytes, hence the explicit one.
void set_cwd(char* cwd, const char* text) {
    std::strncpy(cwd, text, TREE_PATH_MAX - 1);
    cwd[TREE_PATH_MAX - 1] = '\0';
}

}  // namespace

// The makers and free_blocks belong together: free_blocks releases just the one block per node, so
// records that own more memory need their own free entry too.
const TreePayloadOps g_tree_payload_defaults = {
    .layer_root = default_layer_root,
    .task_root = default_root,
    .sound_root = default_root,
    .menu_root = default_root,
    .layer_new = attach_block,
    .layer_canvas = default_layer_canvas,
    .layer_swap = default_layer_swap,
    .layer_mark_dirty = default_mark_dirty,
    .task_new = attach_block,
    .task_protect = default_task_protect,
    .sound_new = attach_block,
    .menu_new = default_menu_new,
    .layer_hit = default_layer_hit,
    .layer_free_tree = free_blocks,
    .task_free_tree = free_blocks,
    .sound_free_tree = free_blocks,
    .menu_free_tree = free_blocks,
};
TreePayloadOps g_tree_payload_ops = g_tree_payload_defaults;

// The trees are built independently: if one root or first node fails, the others are still
// attempted.
void tree_make_roots() {
    const TreePayloadOps& ops = g_tree_payload_ops;
    const int32_t w = g_tree_canvas_w;
    const int32_t h = g_tree_canvas_h;

    set_cwd(g_layer_cwd, "W0");
    g_layer_root = make_root(ops.layer_root(w, h));
    if (g_layer_root) {
        ObjNode* w0 = tree_create(g_layer_root, "W0", 1, 1);
        if (w0 && ops.layer_new(w0)) {
            // Both sides are bounded: the buffer size grows with the height as well.
            const bool fits = w >= 1 && h >= 1 && w <= TREE_CANVAS_MAX && h <= TREE_CANVAS_MAX;
            if (!fits) {
                err_msgbox("", "ＣＧサイズが大きすぎます。X=%d, Y=%d", w, h);
                tree_report(ERR_OUT_OF_MEMORY);
            }
            // An unfit size is still passed on, but without pixels. At the largest fit, 8192 x
            // 8192, the buffer takes 8192 x 4 x 8193 + 4 = 268468228 bytes, below
            // PIXBUF_MAX_BYTES.
            ops.layer_canvas(w0, w, h, fits ? 1 : 0);
        }
    }

    set_cwd(g_task_cwd, "");
    g_task_root = make_root(ops.task_root());
    if (g_task_root) {
        // This group's name is empty, so tree_walk_folders enters it for a path that starts with
        // "/". SYSTEM is its sibling, not its child, and follows it in the list because equal
        // priorities keep creation order.
        ObjNode* group = tree_create(g_task_root, "", 100, 1);
        if (group) ops.task_new(group);
        ObjNode* system = tree_create(g_task_root, "SYSTEM", 100, 0);
        // The protect call needs the record that task_new has just attached, so it is skipped when
        // that failed.
        if (system && ops.task_new(system)) ops.task_protect(system->payload);
    }

    set_cwd(g_sound_cwd, "S0");
    g_sound_root = make_root(ops.sound_root());
    if (g_sound_root) {
        ObjNode* s0 = tree_create(g_sound_root, "S0", 1, 1);
        if (s0) ops.sound_new(s0);
    }

    set_cwd(g_menu_cwd, "M0");
    g_menu_root = make_root(ops.menu_root());
    if (g_menu_root) {
        ObjNode* m0 = tree_create(g_menu_root, "M0", 0, 1);
        if (m0) ops.menu_new(m0, "M0");
    }
}

void tree_free_roots() {
    const TreePayloadOps& ops = g_tree_payload_ops;
    ops.layer_free_tree(g_layer_root);
    ops.task_free_tree(g_task_root);
    ops.sound_free_tree(g_sound_root);
    ops.menu_free_tree(g_menu_root);
    // Cleared so that a second call passes null, for which the free entries do nothing.
    g_layer_root = g_task_root = g_sound_root = g_menu_root = nullptr;
}
