// Dragging a window by a layer: a left click on a coloured pixel of the drag layer asks
// the input update to start a caption drag of that window.
//
// The drag layer is kept as a node pointer, but it is used only after it has been found
// again in the live layer tree: a layer freed without telling us is then simply absent,
// never read.
#include "core/input.h"
#include "core/tree.h"
#include "core/window.h"

namespace {

uint8_t g_drag_layer_set;
ObjNode* g_drag_layer_node;

bool in_tree(const ObjNode* root, const ObjNode* wanted) {
    if (!root) return false;
    // Depth first without recursion: trees can be deep.
    const ObjNode* n = root;
    while (n) {
        if (n == wanted) return true;
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n && n != root && !n->next) n = n->parent;
        if (!n || n == root) return false;
        n = n->next;
    }
    return false;
}

}  // namespace

void wnd_drag_layer_set(ObjNode* node) {
    g_drag_layer_node = node;
    g_drag_layer_set = node ? 1 : 0;
}

void wnd_drag_layer_forget(const ObjNode* node) {
    if (!node || node == g_drag_layer_node) {
        g_drag_layer_node = nullptr;
        g_drag_layer_set = 0;
    }
}

ObjNode* wnd_drag_layer() { return g_drag_layer_set ? g_drag_layer_node : nullptr; }

int wnd_drag_check(WindowRec* w, int64_t lparam) {
    if (!g_drag_layer_set || !in_tree(g_layer_root, g_drag_layer_node)) return 0;
    int32_t gx = 0, gy = 0;
    input_client_to_game(w, static_cast<int16_t>(lparam & 0xFFFF), static_cast<int16_t>((lparam >> 16) & 0xFFFF), &gx,
                         &gy);
    if (!g_tree_payload_ops.layer_hit(g_drag_layer_node, w->root_node, w->width, w->height, gx, gy)) return 0;
    g_drag_lparam.store(lparam);
    g_drag_request.store(w->number + 1);
    return 1;
}
