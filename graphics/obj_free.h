// Releasing layer nodes: the one place a layer node and its record are freed, and the
// one list of layer pointers the engine keeps outside the tree.
#pragma once
#include "core/tree.h"
#include "graphics/attr.h"

// What other modules own inside a record. Each entry defaults to doing nothing.
struct ObjFreeOps {
    void (*tex_release)(ObjAttr* attr);  // the record's texture tiles
    void (*free_anim)(ObjAttr* attr);    // the record's animation sequence
};
extern ObjFreeOps g_obj_free_ops;
extern const ObjFreeOps g_obj_free_defaults;

// Adds a pointer the engine keeps to a layer node (a capture target, a movie target):
// obj_free sets it to null when its node goes, so no one reads a freed node or a new one
// that took its address. Adding the same pointer twice keeps one entry. False when the
// list is full.
bool obj_track_ref(ObjNode** ref);

// Frees one node: forgets every engine reference to it (window roots, the drag layer,
// the tracked pointers), unlinks it and drops one reference to its record, which is
// released with everything it owns when that was the last. Its children must be gone.
void obj_free(ObjNode* node);
// Frees every node below `node`, depth first: a folder's children before the folder,
// siblings in list order.
void obj_delete_children(ObjNode* node);
// obj_delete_children, then obj_free of the node itself.
void obj_delete_tree(ObjNode* node);
// obj_delete_tree of a whole layer tree, which also frees the root's record when the
// root maker handed it out outside the shared-record count. Nothing for null.
void obj_delete_root(ObjNode* root);
// Frees the record's animation sequence and clears its pointer; nothing without one.
void obj_free_anim(ObjAttr* attr);
