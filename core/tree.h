// Named object trees: layers, tasks, sounds and menu items.
//
// A node keeps its children twice: a list ordered by a signed 64-bit priority (drawing
// and running order; a new child goes after its equals) and an index sorted by key in
// 256 buckets (bucket = key >> 24; 0-127 leaves, 128-255 groups) for lookups by name.
// Nodes, names and index arrays come from the C allocator (calloc/malloc): release
// them with tree_free_node.
#pragma once
#include <cstdint>
#include <string>

constexpr int TREE_INDEX_CAP = 4096;   // indexed children per node
constexpr int TREE_BUCKETS = 256;
constexpr uint32_t TREE_GROUP_BIT = 0x80000000u;
constexpr int TREE_PATH_MAX = 256;     // a resolved path and a current directory, NUL included
constexpr int32_t TREE_CANVAS_MAX = 8192;  // widest and tallest root canvas
// Upper bound on one pixel buffer (layer pixels, the back buffer): keeps every byte
// offset inside a buffer within int32 range for the code that walks rows with 32-bit
// widths and heights.
constexpr uint64_t PIXBUF_MAX_BYTES = uint64_t(1) << 30;

struct ObjNode {
    ObjNode* first_child;  // lowest priority first
    ObjNode* last_child;
    ObjNode* prev;
    ObjNode* next;
    ObjNode* parent;
    char* name;  // exactly name_len + 1 bytes; null on a root
    int32_t name_len;
    uint32_t key;                // group bit | low 31 bits of hash_murmur2(name)
    uint32_t* index_keys;        // TREE_INDEX_CAP entries, ascending
    ObjNode** index_nodes;       // parallel to index_keys
    uint16_t* bucket_start;      // 257 entries; entry 256 = index_count
    uint16_t* bucket_count;      // 257 entries, 256 used
    int32_t index_count;
    int32_t child_count;
    int64_t priority;
    uint8_t is_group;
    void* payload;
};

extern ObjNode* g_layer_root;
extern ObjNode* g_task_root;
extern ObjNode* g_sound_root;
extern ObjNode* g_menu_root;
extern char g_layer_cwd[TREE_PATH_MAX];
extern char g_task_cwd[TREE_PATH_MAX];
extern char g_sound_cwd[TREE_PATH_MAX];
extern char g_menu_cwd[TREE_PATH_MAX];

// Window 0's logical size, read by tree_make_roots for the root canvas (640 x 480 until
// start-up sets it from the window record).
extern int32_t g_tree_canvas_w;
extern int32_t g_tree_canvas_h;

// Code of the last error this module reported (0 before any), so that callers and tests
// can tell one refusal from another.
extern uint32_t g_tree_last_error;
// A name joined from a command's arguments is longer than a path may be: reported
// (TREE_ERR_PATH_TOO_LONG, naming it) as the module's own refusal.
void tree_report_too_long(const char* name);

// A report the module held back. A caller that holds an engine lock another thread
// needs must not report under it (the error dialog waits for the user): it holds the
// module's reports while it works under the lock, leaves the lock, then reports.
struct TreeHeldReport {
    uint32_t code = 0;  // 0: nothing held
    bool has_arg = false;
    std::string arg;
};
// While `held` is set, this thread's reports from the module are kept there (the
// first one) instead of made; null makes them again.
void tree_hold_reports(TreeHeldReport* held);
// Makes the held report, if there is one.
void tree_report_held(const TreeHeldReport& held);

// What the trees need from the owners of the payload records. Every maker makes its
// record the node's payload and returns it, or returns null after reporting. The
// defaults make zero-filled blocks of TREE_DEFAULT_PAYLOAD_BYTES and change nothing else,
// so the trees work before the owners register their own entries.
struct TreePayloadOps {
    // Root records (zero-filled; the layer root carries window 0's size at 0, 0).
    void* (*layer_root)(int32_t width, int32_t height);
    void* (*task_root)();
    void* (*sound_root)();
    void* (*menu_root)();
    // A layer record with its defaults (the layer command's tree_attach_attr).
    void* (*layer_new)(ObjNode* node);
    // Sizes a layer node's record to width x height; with `pixels` 1 also gives it zeroed
    // pixels (width x 4 x (height + 1) + 4 bytes, computed in 64 bits; both sides are
    // 1..TREE_CANVAS_MAX then), the whole frame rectangle, and propagates the dirty
    // rectangle. 0, or nonzero after reporting.
    int (*layer_canvas)(ObjNode* node, int32_t width, int32_t height, uint8_t pixels);
    // Exchanges layer attributes for tree_swap: mode 1 x, y; mode 2 also visible,
    // opacity, mask_level, mask_soft and blend_mode. Both records are non-null.
    void (*layer_swap)(void* a, void* b, int mode);
    // Marks the node's whole rectangle dirty up to the root.
    void (*layer_mark_dirty)(ObjNode* node);
    void* (*task_new)(ObjNode* node);
    // Sets the task's protected byte (the task that cannot be ended).
    void (*task_protect)(void* task);
    void* (*sound_new)(ObjNode* node);
    void* (*menu_new)(ObjNode* node, const char* text);
    // 1 when the game point (gx, gy) lies inside the picture of the window whose root is
    // `root` (area_w x area_h when it has none) and on a coloured pixel of `layer`,
    // placed at its position plus its ancestors'.
    uint8_t (*layer_hit)(const ObjNode* layer, const ObjNode* root, int64_t area_w, int64_t area_h, int32_t gx,
                         int32_t gy);
    // Free a whole tree of its kind: every node below `root`, the root, and the records
    // they carry with what those own. Nothing for null.
    void (*layer_free_tree)(ObjNode* root);
    void (*task_free_tree)(ObjNode* root);
    void (*sound_free_tree)(ObjNode* root);
    void (*menu_free_tree)(ObjNode* root);
};
constexpr int TREE_DEFAULT_PAYLOAD_BYTES = 512;
extern TreePayloadOps g_tree_payload_ops;
extern const TreePayloadOps g_tree_payload_defaults;

// Joins `path` to `cwd` and normalises it into `out` (TREE_PATH_MAX bytes; it may be `cwd`
// itself). 1 when it names a folder (it ended with a "/", removed), 0 for a leaf, -1 after
// reporting, with `out` left as it was. The empty path names the current directory itself
// (a folder, or the empty leaf when `cwd` is empty). Joined paths longer than 255 bytes
// are refused with TREE_ERR_PATH_TOO_LONG.
int8_t tree_resolve_path(char* out, const char* path, const char* cwd, uint8_t allow_spaces);
// The node `path` names below `node`; every part but the last must be a group. Mode 0
// finds a leaf through the index, 1 a group, any other value either kind (list order).
ObjNode* tree_find(ObjNode* node, const char* path, int mode);
ObjNode* tree_find_group(ObjNode* node, const char* name, int32_t length);
// The group holding the last part of `path`; a missing folder reports TREE_ERR_NO_FOLDER.
ObjNode* tree_find_parent(const char* path, ObjNode* node);
// A new child named by the last part of `path`. Nothing is allocated or linked when it is
// refused (no path, missing folder, TREE_INDEX_CAP children already, no memory).
ObjNode* tree_create(ObjNode* node, const char* path, int64_t priority, uint8_t is_group);
// Removes a node from its parent's index and list; it keeps its storage, payload and
// `parent`. A node that is not linked is left alone.
void tree_unlink(ObjNode* node);
// Frees a node's name, index arrays and the node itself (not its payload or children).
void tree_free_node(ObjNode* node);
// The four link primitives. tree_index_insert answers 0 when the parent has no index or
// no room left, 1 otherwise; tree_index_remove answers 0 when the child is not indexed.
int tree_index_insert(ObjNode* parent, ObjNode* child);
int tree_index_remove(ObjNode* parent, ObjNode* child);
void tree_list_insert(ObjNode* parent, ObjNode* child, int64_t priority);
void tree_list_unlink(ObjNode* parent, ObjNode* child);
// 1, or 0 (nothing changed) for a null node or one that is not linked under a parent.
int tree_set_priority(ObjNode* node, int64_t priority);
// 1, or 0 when either is null.
int tree_swap_priority(ObjNode* a, ObjNode* b);
// Exchanges two nodes' names and priorities (and with modes 1 and 2 layer attributes);
// both the old and the new rectangles are marked dirty. Each node keeps its own group
// bit, so a group stays a group under its new name. Nodes that are not both linked are
// left alone. Always 0.
int tree_swap(ObjNode* a, ObjNode* b, int mode);
// The n-th child in list order, 1-based (n of 1 or less gives the first); null past the
// end or without children.
ObjNode* tree_child_at(const ObjNode* node, int64_t n);
// Frees `node` and every node below it, children before their folder, siblings in list
// order, handing each node's payload to `free_payload` first (none when it is null).
void tree_free_subtree(ObjNode* node, void (*free_payload)(void*));
// Builds the four trees and their current directories (once, at start-up).
void tree_make_roots();
// Frees the four trees by the installed payload operations and clears their roots.
void tree_free_roots();
