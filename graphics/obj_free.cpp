// Releasing layer nodes and forgetting the references the engine holds to them.
#include "graphics/obj_free.h"

#include <cstdlib>

#include "core/window.h"
#include "graphics/comp.h"
#include "graphics/img_decode.h"

namespace {

void none(ObjAttr*) {}

constexpr int k_ref_cap = 16;
ObjNode** g_refs[k_ref_cap];
int g_ref_count;

void forget_refs(const ObjNode* node) {
    for (WindowRec* w : g_windows)
        if (w && w->root_node == node) w->root_node = nullptr;
    wnd_drag_layer_forget(node);
    for (int i = 0; i < g_ref_count; ++i)
        if (*g_refs[i] == node) *g_refs[i] = nullptr;
}

void release_record(ObjAttr* a) {
    g_obj_free_ops.tex_release(a);
    obj_free_anim(a);
    if (g_img_emote_ops.present && a->emote_player) {
        g_img_emote_ops.release_player(a);
        a->emote_player = nullptr;
        g_gpu_redraw = 1;
    }
    a->pixels = nullptr;
    a->kind = 0;
    attr_free(a);  // pixel, path and GIF frame buffers, then the record
}

}  // namespace

const ObjFreeOps g_obj_free_defaults = {none, none};
ObjFreeOps g_obj_free_ops = g_obj_free_defaults;

bool obj_track_ref(ObjNode** ref) {
    for (int i = 0; i < g_ref_count; ++i)
        if (g_refs[i] == ref) return true;
    if (!ref || g_ref_count == k_ref_cap) return false;
    g_refs[g_ref_count++] = ref;
    return true;
}

void obj_free_anim(ObjAttr* attr) {
    if (!attr || !attr->anim_seq) return;
    g_obj_free_ops.free_anim(attr);
    attr->anim_seq = nullptr;
}

void obj_free(ObjNode* node) {
    if (!node) return;
    auto* a = attr_of(node);
    if (a) a->window_root = 0;
    forget_refs(node);
    tree_unlink(node);
    // A record shared by several names lives until its last one goes; a count that is
    // not positive was never handed out by the tree and is not ours to free.
    if (a && a->refcount > 0 && --a->refcount == 0) {
        release_record(a);
        node->payload = nullptr;
    }
    tree_free_node(node);
}

void obj_delete_children(ObjNode* node) {
    if (!node) return;
    for (ObjNode* c = node->first_child; c;) {
        ObjNode* next = c->next;  // taken before the child goes
        obj_delete_children(c);
        obj_free(c);
        c = next;
    }
}

void obj_delete_tree(ObjNode* node) {
    if (!node) return;
    obj_delete_children(node);
    obj_free(node);
}

void obj_delete_root(ObjNode* root) {
    if (!root) return;
    ObjAttr* a = attr_of(root);
    const bool counted = a && a->refcount > 0;
    obj_delete_tree(root);
    if (a && !counted) release_record(a);
}
