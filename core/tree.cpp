// Tree nodes: the key index, the priority list, creation, unlinking, priorities and
// the exchange of two nodes.
#include "core/tree.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/err.h"
#include "core/tree_internal.h"

namespace {

struct IndexArrays {
    uint32_t* keys = nullptr;
    ObjNode** nodes = nullptr;
    uint16_t* starts = nullptr;
    uint16_t* counts = nullptr;

    bool alloc() {
        keys = static_cast<uint32_t*>(std::calloc(TREE_INDEX_CAP, sizeof(uint32_t)));
        nodes = static_cast<ObjNode**>(std::calloc(TREE_INDEX_CAP, sizeof(ObjNode*)));
        starts = static_cast<uint16_t*>(std::calloc(TREE_BUCKETS + 1, sizeof(uint16_t)));
        counts = static_cast<uint16_t*>(std::calloc(TREE_BUCKETS + 1, sizeof(uint16_t)));
        return keys && nodes && starts && counts;
    }
    void release() {
        std::free(keys);
        std::free(nodes);
        std::free(starts);
        std::free(counts);
    }
};

// Position of the child's entry in the parent's index, or -1.
int index_find(const ObjNode* parent, const ObjNode* child) {
    if (!parent->index_keys || parent->index_count <= 0) return -1;
    const int b = int(child->key >> 24);
    const int start = parent->bucket_start[b];
    const int end = start + parent->bucket_count[b];
    for (int i = start; i < end; ++i)
        if (parent->index_keys[i] == child->key && parent->index_nodes[i] == child) return i;
    return -1;
}

// Still in its parent's index and list (an unlinked node keeps its `parent`).
bool linked(const ObjNode* node) {
    return node && node->parent && index_find(node->parent, node) >= 0;
}

}  // namespace

int tree_index_insert(ObjNode* parent, ObjNode* child) {
    if (!parent || !child || !parent->index_keys || parent->index_count >= TREE_INDEX_CAP)
        return 0;
    const uint32_t key = child->key;
    const int b = int(key >> 24);
    const int start = parent->bucket_start[b];
    const int end = start + parent->bucket_count[b];
    // Before every equal key: of two equal names the newer one is found first.
    int pos = start;
    while (pos < end && parent->index_keys[pos] < key) ++pos;
    for (int j = b + 1; j <= TREE_BUCKETS; ++j) ++parent->bucket_start[j];
    ++parent->bucket_count[b];
    const size_t tail = size_t(parent->index_count - pos);
    std::memmove(parent->index_keys + pos + 1, parent->index_keys + pos, tail * sizeof(uint32_t));
    std::memmove(parent->index_nodes + pos + 1, parent->index_nodes + pos, tail * sizeof(ObjNode*));
    parent->index_keys[pos] = key;
    parent->index_nodes[pos] = child;
    ++parent->index_count;
    // The buckets partition the index: the last one ends where the entries end.
    assert(parent->bucket_start[TREE_BUCKETS] == parent->index_count);
    return 1;
}

int tree_index_remove(ObjNode* parent, ObjNode* child) {
    if (!parent || !child) return 0;
    const int pos = index_find(parent, child);
    if (pos < 0) return 0;
    const int b = int(child->key >> 24);
    for (int j = b + 1; j <= TREE_BUCKETS; ++j) --parent->bucket_start[j];
    --parent->bucket_count[b];
    const size_t tail = size_t(parent->index_count - pos - 1);
    std::memmove(parent->index_keys + pos, parent->index_keys + pos + 1, tail * sizeof(uint32_t));
    std::memmove(parent->index_nodes + pos, parent->index_nodes + pos + 1, tail * sizeof(ObjNode*));
    --parent->index_count;
    parent->index_keys[parent->index_count] = 0;
    parent->index_nodes[parent->index_count] = nullptr;
    assert(parent->bucket_start[TREE_BUCKETS] == parent->index_count && parent->bucket_count[b] >= 0);
    return 1;
}

void tree_list_insert(ObjNode* parent, ObjNode* child, int64_t priority) {
    if (!parent || !child) return;
    child->parent = parent;
    child->priority = priority;
    ObjNode* after = parent->first_child;
    while (after && after->priority <= priority) after = after->next;
    if (after) {
        child->prev = after->prev;
        child->next = after;
        if (after->prev)
            after->prev->next = child;
        else
            parent->first_child = child;
        after->prev = child;
    } else {
        child->prev = parent->last_child;
        child->next = nullptr;
        if (parent->last_child)
            parent->last_child->next = child;
        else
            parent->first_child = child;
        parent->last_child = child;
    }
    ++parent->child_count;
}

// The child's own prev, next and parent stay as they were, so a walk that unlinks the
// node it stands on can still step to the next one.
void tree_list_unlink(ObjNode* parent, ObjNode* child) {
    if (!parent || !child) return;
    if (parent->first_child == child && parent->last_child == child) {
        parent->first_child = nullptr;
        parent->last_child = nullptr;
    } else {
        if (parent->first_child == child) parent->first_child = child->next;
        if (parent->last_child == child) parent->last_child = child->prev;
        if (child->prev) child->prev->next = child->next;
        if (child->next) child->next->prev = child->prev;
    }
    --parent->child_count;
}

ObjNode* tree_create(ObjNode* node, const char* path, int64_t priority, uint8_t is_group) {
    if (!path) {
        tree_report(TREE_ERR_NO_PATH);
        return nullptr;
    }
    ObjNode* parent = tree_find_parent(path, node);
    if (!parent) return nullptr;
    // Refused before anything is allocated: a full index must not leave a half-made child.
    if (parent->index_count >= TREE_INDEX_CAP) {
        tree_report(TREE_ERR_TOO_MANY_CHILDREN, path);
        return nullptr;
    }
    const char* last = tree_last_part(path);
    const size_t len = std::strlen(last);

    IndexArrays index;
    const bool new_index = parent->index_keys == nullptr;
    auto* child = static_cast<ObjNode*>(std::calloc(1, sizeof(ObjNode)));
    char* name = static_cast<char*>(std::malloc(len + 1));
    if (!child || !name || (new_index && !index.alloc())) {
        std::free(child);
        std::free(name);
        index.release();
        tree_report(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(name, last, len + 1);
    child->name = name;
    child->name_len = int32_t(len);
    child->is_group = is_group ? 1 : 0;
    child->key = tree_key(name, len, child->is_group);
    child->priority = priority;
    if (new_index) {
        parent->index_keys = index.keys;
        parent->index_nodes = index.nodes;
        parent->bucket_start = index.starts;
        parent->bucket_count = index.counts;
        parent->index_count = 0;
    }
    tree_index_insert(parent, child);
    tree_list_insert(parent, child, priority);
    return child;
}

void tree_unlink(ObjNode* node) {
    if (!node || !node->parent) return;
    // Only a node that is still indexed is in the list: a second unlink changes nothing.
    if (tree_index_remove(node->parent, node)) tree_list_unlink(node->parent, node);
}

void tree_free_node(ObjNode* node) {
    if (!node) return;
    std::free(node->name);
    std::free(node->index_keys);
    std::free(node->index_nodes);
    std::free(node->bucket_start);
    std::free(node->bucket_count);
    std::free(node);
}

void tree_free_subtree(ObjNode* node, void (*free_payload)(void*)) {
    if (!node) return;
    for (ObjNode* c = node->first_child; c;) {
        ObjNode* next = c->next;  // taken before the child goes
        tree_free_subtree(c, free_payload);
        c = next;
    }
    if (free_payload) free_payload(node->payload);
    tree_free_node(node);
}

int tree_set_priority(ObjNode* node, int64_t priority) {
    // Relinking a node that was unlinked would splice its stale neighbours.
    if (!linked(node)) return 0;
    tree_list_unlink(node->parent, node);
    tree_list_insert(node->parent, node, priority);
    return 1;
}

int tree_swap_priority(ObjNode* a, ObjNode* b) {
    if (!a || !b) return 0;
    const int64_t old_a = a->priority;
    tree_set_priority(a, b->priority);
    tree_set_priority(b, old_a);
    return 1;
}

int tree_swap(ObjNode* a, ObjNode* b, int mode) {
    if (a == b || !linked(a) || !linked(b)) return 0;
    const TreePayloadOps& ops = g_tree_payload_ops;
    ops.layer_mark_dirty(a);
    ops.layer_mark_dirty(b);
    tree_swap_priority(a, b);
    // Out of the index under the old keys, back in under the new ones.
    tree_index_remove(a->parent, a);
    tree_index_remove(b->parent, b);
    std::swap(a->name, b->name);  // each name keeps its exact-fit storage
    std::swap(a->name_len, b->name_len);
    const uint32_t hash_a = a->key & ~TREE_GROUP_BIT;
    a->key = (a->key & TREE_GROUP_BIT) | (b->key & ~TREE_GROUP_BIT);
    b->key = (b->key & TREE_GROUP_BIT) | hash_a;
    tree_index_insert(a->parent, a);
    tree_index_insert(b->parent, b);
    if ((mode == 1 || mode == 2) && a->payload && b->payload)
        ops.layer_swap(a->payload, b->payload, mode);
    // The areas the layers cover now, which differ from the old ones when sizes differ.
    ops.layer_mark_dirty(a);
    ops.layer_mark_dirty(b);
    return 0;
}

ObjNode* tree_child_at(const ObjNode* node, int64_t n) {
    if (!node) return nullptr;
    ObjNode* c = node->first_child;
    for (int64_t k = 1; c && k < n; ++k) c = c->next;
    return c;
}
