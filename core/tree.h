// Named object trees: layers, tasks, sounds and menu items.
#pragma once
#include <cstdint>

constexpr int TREE_INDEX_CAP = 4096;
constexpr uint32_t TREE_GROUP_BIT = 0x80000000u;

struct ObjNode {
    ObjNode* first_child;  // lowest priority first
    ObjNode* last_child;
    ObjNode* prev;
    ObjNode* next;
    ObjNode* parent;
    char* name;  // exactly name_len + 1 bytes
    int32_t name_len;
    uint32_t key;                // group bit | low 31 bits of hash_murmur2(name)
    uint32_t* index_keys;        // TREE_INDEX_CAP entries, ascending
    ObjNode** index_nodes;       // parallel to index_keys
    uint16_t* bucket_start;      // 257 entries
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
extern char g_layer_cwd[256];
extern char g_task_cwd[256];
extern char g_sound_cwd[256];
extern char g_menu_cwd[256];

int8_t tree_resolve_path(char* out, const char* path, const char* cwd, uint8_t allow_spaces);
ObjNode* tree_find(ObjNode* node, const char* path, int mode);
ObjNode* tree_find_group(ObjNode* node, const char* name, int32_t length);
ObjNode* tree_find_parent(const char* path, ObjNode* node);
ObjNode* tree_create(ObjNode* node, const char* path, int64_t priority, uint8_t is_group);
void tree_unlink(ObjNode* node);
void tree_index_insert(ObjNode* parent, ObjNode* child);
void tree_index_remove(ObjNode* parent, ObjNode* child);
void tree_list_insert(ObjNode* parent, ObjNode* child, int64_t priority);
void tree_list_unlink(ObjNode* parent, ObjNode* child);
int tree_set_priority(ObjNode* node, int64_t priority);
int tree_swap_priority(ObjNode* a, ObjNode* b);
int tree_swap(ObjNode* a, ObjNode* b, int mode);
void tree_make_roots();
