// Dragging a window by a layer: a left click on a coloured pixel of the drag layer asks
// the input update to start a caption drag of that window.
//
// The drag layer is kept as a node pointer, but it is used only after it has been found
// again in the live layer tree: a layer freed without telling us is then simply absent,
// never read.
#include "core/input.h"
#include "core/tree.h"
#include "core/window.h"
#include "graphics/attr.h"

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

const ObjAttr* attr_of(const ObjNode* node) { return node ? static_cast<const ObjAttr*>(node->payload) : nullptr; }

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
    const ObjAttr* layer = attr_of(g_drag_layer_node);
    if (!layer || !layer->pixels) return 0;
    int32_t gx = 0, gy = 0;
    input_client_to_game(w, static_cast<int16_t>(lparam & 0xFFFF), static_cast<int16_t>((lparam >> 16) & 0xFFFF), &gx,
                         &gy);
    // Inside the picture the window shows.
    int64_t area_w = w->width, area_h = w->height;
    if (const ObjAttr* root = attr_of(w->root_node)) {
        area_w = root->width;
        area_h = root->height;
    }
    if (gx < 0 || gy < 0 || gx >= area_w || gy >= area_h) return 0;
    // The layer's place on the picture: its position and its ancestors' summed.
    int64_t ox = 0, oy = 0;
    for (const ObjNode* n = g_drag_layer_node; n; n = n->parent)
        if (const ObjAttr* a = attr_of(n)) {
            // Script positions are any 64-bit value: sums wrap instead of overflowing.
            ox = static_cast<int64_t>(static_cast<uint64_t>(ox) + static_cast<uint64_t>(a->x));
            oy = static_cast<int64_t>(static_cast<uint64_t>(oy) + static_cast<uint64_t>(a->y));
        }
    const int64_t lx = static_cast<int64_t>(static_cast<uint64_t>(gx) - static_cast<uint64_t>(ox));
    const int64_t ly = static_cast<int64_t>(static_cast<uint64_t>(gy) - static_cast<uint64_t>(oy));
    if (lx < 0 || ly < 0 || lx >= layer->width || ly >= layer->height) return 0;
    // The pixels are read only where the buffer was made for them.
    if (int64_t(layer->width) * layer->height > int64_t(layer->alloc_width) * layer->alloc_height) return 0;
    const uint8_t* px = layer->pixels + (ly * layer->width + lx) * 4;
    if ((px[0] | px[1] | px[2]) == 0) return 0;
    g_drag_lparam.store(lparam);
    g_drag_request.store(w->number + 1);
    return 1;
}
